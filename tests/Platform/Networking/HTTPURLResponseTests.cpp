/*
 * Checks how a response derives its MIME type, text encoding and expected length from its header
 * fields, including how it treats values it cannot use.
 */
#include "Platform/Foundation/HTTPURLResponse.hpp"

#include <gtest/gtest.h>

namespace kolvane {
namespace {

TEST(HTTPURLResponse, ReadsTypeEncodingAndLengthFromItsFields) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> fields;
        std::optional<std::string> mimeType;
        std::optional<std::string> encoding;
        std::int64_t length;
    };
    // A length of -1 means unknown: no field, a negative "-3" and a half-numeric "12x" all give
    // it. The type and charset are independent, so "; charset=utf-8" has an encoding but no type.
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt, -1},
        {{{"content-type", "application/JSON"}, {"content-length", "12"}}, "application/json", std::nullopt, 12},
        {{{"Content-Type", " text/plain ; format=flowed; CharSet = UTF-8 "}}, "text/plain", "utf-8", -1},
        {{{"Content-Type", "text/plain; charset=\"\""}, {"Content-Length", "-3"}}, "text/plain", std::nullopt, -1},
        {{{"Content-Type", "; charset=utf-8"}, {"Content-Length", "12x"}}, std::nullopt, "utf-8", -1},
    };
    for (const auto& c : cases) {
        HTTPURLResponse response{std::nullopt, 200, c.fields};
        EXPECT_EQ(response.mimeType(), c.mimeType);
        EXPECT_EQ(response.textEncodingName(), c.encoding);
        EXPECT_EQ(response.expectedContentLength(), c.length);
    }
}

} // namespace
} // namespace kolvane
