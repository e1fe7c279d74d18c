/*
 * Stores a script in a SourceMapTable under its URL, passes exceptions to translated() and
 * compares the location and stack frames that come back. The map is read by the first translation
 * that needs it and dropped when new code is stored. A failure to read or translate does not reach
 * the caller: the exception comes back unchanged and the error goes to the Reporting handler. The
 * fixture installs its own handler, which collects those errors for reportTexts().
 */
#include "KolvaneCommands/JavaScript/SourceMap/SourceMapTable.hpp"
#include "KolvaneKit/Helpers/ErrorReporting.hpp"
#include "SourceMapFixtures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kolvane {
namespace {

using test::scriptWithMappings;
using Location = JSException::Location;
using End = JSException::Location::End;
using Frame = JSException::Frame;

// The stack texts in the tests spell this URL out and have to match it, as frames of other URLs
// are left out of the result.
constexpr std::string_view kEntry = "file:///ext/index.js";
// Generated (1, 0) -> (1, 0), (1, 10) -> (1, 5), (2, 0) -> (3, 0) of src/index.ts.
constexpr std::string_view kThreeMappings = "AAAA,UAAK;AAEL";

// An exception as the engine reports it, with line and column counted from 1 and no end. The stack
// "at f" yields no frames; a test that needs some sets its own.
JSException thrownAt(std::string_view source, std::int64_t line, std::int64_t column) {
    return JSException{"TypeError", "x is not a function", Location{std::string(source), line, column, {}}, "at f"};
}

class SourceMapTableTest : public testing::Test {
  protected:
    void SetUp() override {
        // The handler may run on any thread that translates. Its call back into the table would
        // hang on a plain mutex if the report were made under the table's lock. It takes
        // reportsMutex after that call, so it does not wait for the table while holding it.
        Reporting::setHandler([this](const Reporting::Kind& kind) {
            auto* report = std::get_if<Reporting::ErrorReport>(&kind);
            ASSERT_TRUE(report);
            // Reporting happens outside the table's lock.
            table.hasSourceMap(kEntry);
            std::lock_guard lock(reportsMutex);
            reports.push_back(report->error);
        });
    }
    // The handler is global and captures this fixture, so it has to go before the fixture is
    // destroyed.
    void TearDown() override { Reporting::setHandler(nullptr); }

    // Gives each report as its own text and that of its cause, in order of arrival. A dash stands
    // for a cause that is missing or is no KolvaneError.
    std::vector<std::string> reportTexts() {
        std::lock_guard lock(reportsMutex);
        std::vector<std::string> texts;
        for (const auto& error : reports) {
            auto wrapped = std::dynamic_pointer_cast<const KolvaneError>(error.wrappedError());
            texts.push_back(error.errorDescription() + " / " + (wrapped ? wrapped->errorDescription() : "-"));
        }
        return texts;
    }

    SourceMapTable table;
    std::mutex reportsMutex;
    std::vector<KolvaneError> reports;
};

TEST_F(SourceMapTableTest, TranslatesTheEntryScriptAndKeepsItsMap) {
    table.setGeneratedCode(std::string(kEntry), scriptWithMappings(kThreeMappings));
    // Storing the code does not read the map; the translation below does.
    EXPECT_FALSE(table.hasSourceMap(kEntry));

    // The engine's columns count from 1, the map's from 0: column 6 is the map's
    // 5, which lies in the span of the mapping at the map's 0. The original
    // column counts from 1 again. A map does not say where the failing
    // expression ends (the next mapping starts the next token), so there is no end.
    auto translated = table.translated(thrownAt(kEntry, 1, 6));
    EXPECT_EQ(translated,
              (JSException{"TypeError", "x is not a function", Location{"src/index.ts", 1, 1, {}}, "at f"}));
    EXPECT_TRUE(table.hasSourceMap(kEntry));
    // The last character before the mapping at the map's 10, and that mapping's first.
    EXPECT_EQ(table.translated(thrownAt(kEntry, 1, 10)).location, (Location{"src/index.ts", 1, 1, {}}));
    EXPECT_EQ(table.translated(thrownAt(kEntry, 1, 11)).location, (Location{"src/index.ts", 1, 6, {}}));
    EXPECT_EQ(table.translated(thrownAt(kEntry, 9, 1)).location, (Location{"src/index.ts", 3, 1, {}}));
    // An end that came with the exception does not survive translation.
    auto withEnd = thrownAt(kEntry, 1, 1);
    withEnd.location->end = End{1, 4};
    EXPECT_EQ(table.translated(withEnd).location, (Location{"src/index.ts", 1, 1, {}}));
    EXPECT_TRUE(reportTexts().empty());
}

TEST_F(SourceMapTableTest, AnExceptionWithoutALocationIsLeftAlone) {
    table.setGeneratedCode(std::string(kEntry), scriptWithMappings(kThreeMappings));
    JSException withoutLocation{"Error", "boom", {}, "at main"};
    EXPECT_EQ(table.translated(withoutLocation), withoutLocation);
    // It does not read the entry's map.
    EXPECT_FALSE(table.hasSourceMap(kEntry));
    EXPECT_TRUE(reportTexts().empty());
}

TEST_F(SourceMapTableTest, TheStackFramesOfTheCommandsScriptsAreTranslated) {
    table.setGeneratedCode(std::string(kEntry), scriptWithMappings(kThreeMappings, {"src/lib/parse.ts"}));
    // The native and API frames drop out of the result. Position 2:1 is the map's 2:0 and gives
    // 3:1; 1:12 is the map's 1:11, in the span from 1:10, and gives 1:6. The name "global code"
    // becomes an empty one.
    JSException thrown{"Error", "m", Location{std::string(kEntry), 2, 1, {}},
                       "parse@file:///ext/index.js:2:1\n"
                       "map@[native code]\n"
                       "call@file:///bundle/api/index.js:40:9\n"
                       "global code@file:///ext/index.js:1:12"};
    auto translated = table.translated(thrown);
    EXPECT_EQ(translated.location, (Location{"src/lib/parse.ts", 3, 1, {}}));
    EXPECT_EQ(translated.stack, thrown.stack);
    EXPECT_EQ(translated.frames,
              (std::vector<Frame>{{"parse", "src/lib/parse.ts", 3, 1}, {"", "src/lib/parse.ts", 1, 6}}));
    EXPECT_TRUE(reportTexts().empty());
}

TEST_F(SourceMapTableTest, AnExceptionOfAnotherScriptPointsAtTheAuthorsCall) {
    table.setGeneratedCode(std::string(kEntry), scriptWithMappings(kThreeMappings));
    struct Case {
        std::string name;
        JSException thrown;
        std::optional<Location> location;
        std::optional<std::string> stack;
        std::vector<Frame> frames;
    };
    // The first frame in the entry script is main, so its place becomes the location: 2:5 is the
    // map's 2:4, in the span from 2:0, and gives 3:1.
    const std::string fromAPIStack = "requiredText@file:///bundle/api/index.js:201:19\n"
                                     "showToast@file:///bundle/api/index.js:393:37\n"
                                     "main@file:///ext/index.js:2:5\n"
                                     "global code@file:///ext/index.js:1:12";
    // Without a frame of the entry script both the location and the stack are removed, but the
    // name and message still come back.
    const Case cases[] = {
        {"the first frame in the command's script",
         thrownAt("file:///bundle/api/index.js", 201, 19),
         Location{"src/index.ts", 3, 1, {}},
         "at f",
         {}},
        {"no frame of the command's", thrownAt("file:///bundle/api/index.js", 1, 5), std::nullopt, std::nullopt, {}},
        {"a position the engine could not place", thrownAt("undefined", 0, 0), std::nullopt, std::nullopt, {}},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        if (c.location) {
            c.thrown.stack = fromAPIStack;
            c.stack = fromAPIStack;
            c.frames = {{"main", "src/index.ts", 3, 1}, {"", "src/index.ts", 1, 6}};
        }
        auto translated = table.translated(c.thrown);
        EXPECT_EQ(translated.location, c.location);
        EXPECT_EQ(translated.stack, c.stack);
        EXPECT_EQ(translated.frames, c.frames);
        EXPECT_EQ(translated.name, c.thrown.name);
        EXPECT_EQ(translated.message, c.thrown.message);
    }
    EXPECT_TRUE(reportTexts().empty());
}

// A bundler writes helpers ahead of the sources, such as the getters through
// which a namespace import reads the module: no mapping covers them.
TEST_F(SourceMapTableTest, TheBundlersOwnCodeIsNoneOfTheAuthors) {
    // Generated line 1 is the bundler's; line 2 maps to line 1 of src/index.ts.
    table.setGeneratedCode(std::string(kEntry), scriptWithMappings(";AAAA"));
    // The third frame is in the entry script, but 1:30 lies ahead of the first mapping at 2:0, so
    // it is skipped and onAction supplies the location.
    const std::string stack = "requiredText@file:///bundle/api/index.js:201:19\n"
                              "get@file:///bundle/api/index.js:300:9\n"
                              "@file:///ext/index.js:1:30\n"
                              "onAction@file:///ext/index.js:2:5";
    auto read =
        table.translated(JSException{"TypeError", "m", Location{"file:///bundle/api/index.js", 201, 19, {}}, stack});
    EXPECT_EQ(read.location, (Location{"src/index.ts", 1, 1, {}}));
    EXPECT_EQ(read.frames, (std::vector<Frame>{{"onAction", "src/index.ts", 1, 1}}));
    // Thrown in the bundler's code itself: its place in the script, not a line 0.
    auto thrown = thrownAt(kEntry, 1, 30);
    // SourceMap::translate answers a position ahead of all mappings with a start of 0:0, so the
    // table has to tell this case apart and keep the engine's location.
    EXPECT_EQ(table.translated(thrown).location, thrown.location);
    EXPECT_TRUE(reportTexts().empty());
}

TEST_F(SourceMapTableTest, AMapThatCannotBeReadIsReportedAndTriedAgain) {
    table.setGeneratedCode(std::string(kEntry), "var a = 1;\nthrow new Error();\n");
    auto exception = thrownAt(kEntry, 2, 6);
    // A failed read is not remembered: the second call tries again and reports again, hence the
    // two equal reports below.
    EXPECT_EQ(table.translated(exception), exception);
    EXPECT_EQ(table.translated(exception), exception);
    EXPECT_FALSE(table.hasSourceMap(kEntry));
    const std::string expected = "Source map data couldn't be extracted from generated code / The given generated "
                                 "code doesn't contain source map data";
    EXPECT_EQ(reportTexts(), (std::vector{expected, expected}));
}

TEST_F(SourceMapTableTest, AFailedTranslationIsReportedAndKeepsTheReportedLocation) {
    // G is 3, an index the single source does not cover. Reading lets it pass, so the map is kept
    // and the failure comes at translation.
    table.setGeneratedCode(std::string(kEntry), scriptWithMappings("AGAA", {"a.ts"}));
    auto exception = thrownAt(kEntry, 1, 0);
    EXPECT_EQ(table.translated(exception), exception);
    EXPECT_TRUE(table.hasSourceMap(kEntry));
    auto invalid = thrownAt(kEntry, 0, 0);
    EXPECT_EQ(table.translated(invalid), invalid);
    EXPECT_EQ(reportTexts(), (std::vector<std::string>{
                                 "Source map was unable to translate to original source code location / The source "
                                 "map has no original source file with index '3'",
                                 "Source map was unable to translate to original source code location / The "
                                 "generated line '0' and/or column number '0' are invalid"}));
}

TEST_F(SourceMapTableTest, NewCodeReplacesAMapReadEarlier) {
    table.setGeneratedCode(std::string(kEntry), scriptWithMappings(kThreeMappings, {"src/old.ts"}));
    EXPECT_EQ(table.translated(thrownAt(kEntry, 2, 1)).location, (Location{"src/old.ts", 3, 1, {}}));
    table.setGeneratedCode(std::string(kEntry), scriptWithMappings("AAAA", {"src/new.ts"}));
    // The old map goes together with the old code; if it stayed, positions in the new script would
    // be looked up in the wrong map.
    EXPECT_FALSE(table.hasSourceMap(kEntry));
    EXPECT_EQ(table.translated(thrownAt(kEntry, 2, 1)).location, (Location{"src/new.ts", 1, 1, {}}));
}

TEST_F(SourceMapTableTest, TranslatesFromSeveralThreadsWhileTheCodeChanges) {
    const auto oldScript = scriptWithMappings(kThreeMappings, {"src/old.ts"});
    // Both scripts share their mappings and differ in the source name, so 1:11 must give 1:6
    // whichever of them a reader meets.
    const auto newScript = scriptWithMappings(kThreeMappings, {"src/new.ts"});
    // Stored before the threads start, so that no reader finds the table empty.
    table.setGeneratedCode(std::string(kEntry), oldScript);
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread) {
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                auto location = table.translated(thrownAt(kEntry, 1, 11)).location;
                if (!location || (location->source != "src/old.ts" && location->source != "src/new.ts") ||
                    location->line != 1 || location->column != 6 || location->end)
                    ++wrong;
            }
        });
    }
    threads.emplace_back([&] {
        for (int round = 0; round < 200; ++round)
            table.setGeneratedCode(std::string(kEntry), round % 2 ? oldScript : newScript);
    });
    // The threads use locals by reference, and the count in wrong is final once they have ended.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(reportTexts().empty());
}

} // namespace
} // namespace kolvane
