#include "launcher/ExceptionReport.hpp"

#include <gtest/gtest.h>

namespace kolvane::launcher {
namespace {

TEST(LauncherExceptionReport, ReadsNameMessageAndTranslatedPosition) {
    struct Case {
        std::string description;
        ValueMap parsed;
    };
    const Case cases[] = {
        {"Error: refused early [broken.ts 6:11]",
         {{"name", "Error"}, {"message", "refused early"}, {"file", "broken.ts"}, {"line", 6}, {"column", 11}}},
        {"TypeError: x is not a function [src/my file.ts 12:4 to 12:9]",
         {{"name", "TypeError"},
          {"message", "x is not a function"},
          {"file", "src/my file.ts"},
          {"line", 12},
          {"column", 4},
          {"endLine", 12},
          {"endColumn", 9}}},
        {"Error: a: b [x] [index.js 1:2]",
         {{"name", "Error"}, {"message", "a: b [x]"}, {"file", "index.js"}, {"line", 1}, {"column", 2}}},
        {"RangeError [index.js 3:1]", {{"name", "RangeError"}, {"file", "index.js"}, {"line", 3}, {"column", 1}}},
        {"Error: no position", {{"name", "Error"}, {"message", "no position"}}},
        {"Error: huge [a.js 99999999999999999999:1]",
         {{"name", "Error"}, {"message", "huge"}, {"file", "a.js"}, {"line", "99999999999999999999"}, {"column", 1}}},
        {"something odd happened", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        ValueMap expected = c.parsed;
        expected["title"] = "Exception";
        expected["description"] = c.description;
        EXPECT_EQ(Value(exceptionFields("Exception", c.description)), Value(expected));
    }
}

} // namespace
} // namespace kolvane::launcher
