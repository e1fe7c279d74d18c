#include "Platform/Foundation/UTF8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kolvane {
namespace {

// Every kind of sequence, valid and not, after ASCII runs of every length around
// the eight-byte steps of the ASCII scan, and with ASCII after it.
TEST(UTF8, ValidatesSequencesWhereverTheyStand) {
    struct Case {
        std::string_view name;
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"two bytes", "\xc3\xa9", true},
        {"three bytes", "\xe2\x82\xac", true},
        {"four bytes", "\xf0\x9f\x98\x80", true},
        {"lone continuation", "\x80", false},
        {"cut short", "\xe2\x82", false},
        {"bad continuation", "\xc3\x28", false},
        {"overlong", "\xc0\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false},
        {"invalid lead", "\xff", false},
    };
    for (const auto& c : cases) {
        for (std::size_t before = 0; before <= 17; ++before) {
            for (std::size_t after : {0, 1, 8, 9}) {
                SCOPED_TRACE(testing::Message() << c.name << ", " << before << " before, " << after << " after");
                const std::string text = std::string(before, 'a') + c.bytes + std::string(after, 'z');
                EXPECT_EQ(isValidUTF8(text), c.valid);
            }
        }
    }
    EXPECT_TRUE(isValidUTF8(""));
    EXPECT_TRUE(isValidUTF8(std::string(1000, 'x')));
}

} // namespace
} // namespace kolvane
