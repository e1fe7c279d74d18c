/*
 * Checks the fields reported for an exception, built either from a description text or from a
 * JSException, and the text form with its stack. The two table tests compare whole maps, so an
 * extra field fails a case just as a missing one does. Their loops add the title, and the first
 * loop the description too, because these follow from the arguments of the call. The last test
 * passes in a map of fields directly.
 */
#include "launcher/ExceptionReport.hpp"

#include <gtest/gtest.h>

namespace kolvane::launcher {
namespace {

TEST(LauncherExceptionReport, ReadsNameMessageAndTranslatedPosition) {
    struct Case {
        std::string description;
        // Just what is read out of the text. It stays empty when no name can be read, which leaves
        // title and description alone.
        ValueMap parsed;
    };
    // In "Error: a: b [x] [index.js 1:2]" the name ends at the first colon and only the last
    // bracket is the position, so the message is "a: b [x]". A file name may contain spaces. A
    // line number too large for an integer stays a text, while the column beside it is still a
    // number.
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

TEST(LauncherExceptionReport, ReadsTheExceptionItselfWithItsStack) {
    using Location = JSException::Location;
    struct Case {
        JSException exception;
        ValueMap fields;
    };
    JSException withFrames{"Error", "not a count: x", Location{"src/lib/parse.ts", 4, 50, Location::End{4, 66}}, "raw"};
    // The second frame has no function name, so its stack line loses the parentheses too: "at
    // src/main.ts:9:0".
    withFrames.frames = {{"parseCount", "src/lib/parse.ts", 4, 50}, {"", "src/main.ts", 9, 0}};
    // The description is joined from name, message and position. An empty message takes its ": "
    // with it, leaving "RangeError", and without frames there is no "stack" key at all.
    const Case cases[] = {
        {withFrames,
         {{"description", "Error: not a count: x [src/lib/parse.ts 4:50 to 4:66]"},
          {"name", "Error"},
          {"message", "not a count: x"},
          {"file", "src/lib/parse.ts"},
          {"line", 4},
          {"column", 50},
          {"endLine", 4},
          {"endColumn", 66},
          {"stack", ValueList{"at parseCount (src/lib/parse.ts:4:50)", "at src/main.ts:9:0"}}}},
        // A message that looks like a position stays the message.
        {JSException{"Error", "see [a.ts 1:2]", {}, {}},
         {{"description", "Error: see [a.ts 1:2]"}, {"name", "Error"}, {"message", "see [a.ts 1:2]"}}},
        {JSException{"Uncaught", "no luck", {}, {}},
         {{"description", "Uncaught: no luck"}, {"name", "Uncaught"}, {"message", "no luck"}}},
        {JSException{"RangeError", "", {}, {}}, {{"description", "RangeError"}, {"name", "RangeError"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exception.debugDescription());
        ValueMap expected = c.fields;
        expected["title"] = "Exception";
        EXPECT_EQ(Value(exceptionFields("Exception", c.exception)), Value(expected));
    }
}

TEST(LauncherExceptionReport, TheTextWithTheStackShowsOneFrameALine) {
    const ValueMap fields{{"stack", ValueList{"at f (src/a.ts:1:2)", "at src/\x1b]0;b.ts:3:4"}}};
    // The escape character in the path comes out as the four visible characters \x1b, so the raw
    // control character does not reach the shown text.
    EXPECT_EQ(exceptionTextWithStack(fields, "exception: Error: x"),
              "exception: Error: x\n    at f (src/a.ts:1:2)\n    at src/\\x1b]0;b.ts:3:4");
    // Without a "stack" field the text comes back unchanged, with no line break added.
    EXPECT_EQ(exceptionTextWithStack({}, "exception: Error: x"), "exception: Error: x");
}

} // namespace
} // namespace kolvane::launcher
