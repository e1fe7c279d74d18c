/*
 * Checks which characters bar a text from use as a name: checkedName accepts a text exactly when
 * firstForbiddenNameCharacter finds nothing, and otherwise reports an error.
 */
#include "KolvaneKit/Extensions/String+NameCharacters.hpp"

#include <gtest/gtest.h>

namespace kolvane {
namespace {

TEST(NameCharacters, ControlAndBidirectionalCharactersAreRefusedInNames) {
    struct Case {
        std::string text;
        std::optional<char32_t> forbidden;
    };
    // Tab passes although it is a control character. The explicit length 10 keeps the text after
    // the NUL, and the split literal stops "31" from being read as part of the \x9b escape.
    const Case cases[] = {
        {"my-extension", std::nullopt},
        {"Mein Käse 🧀 – ok", std::nullopt},
        {"tab\there", std::nullopt},
        {"return\rhere", U'\r'},
        {"line\nbreak", U'\n'},
        {"\x1b[31mred", U'\x1b'},
        {std::string("nul\0inside", 10), U'\0'},
        {"del\x7f", U'\x7f'},
        {"c1 \xc2\x9b"
         "31m",
         U'\u009b'},
        {"evil\u202Etxt.exe", U'\u202E'},
        {"isolate\u2066x\u2069", U'\u2066'},
        {"mark\u200F", U'\u200F'},
        {"arabic\u061C", U'\u061C'},
        {"separator\u2028", U'\u2028'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(firstForbiddenNameCharacter(c.text), c.forbidden);
        EXPECT_EQ(checkedName(c.text, "name").has_value(), !c.forbidden);
    }
    // Both forbidden characters are shown as code points, but the reason names only the first.
    auto refused = checkedName("a\x1b[2Jb\u202E", "extension name");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().localizedDescription(),
              "Invalid extension name \"a<U+001B>[2Jb<U+202E>\": a name may not hold control characters (U+001B)");
}

} // namespace
} // namespace kolvane
