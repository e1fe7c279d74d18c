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

constexpr std::string_view kEntry = "file:///ext/index.js";
// Generated (1, 0) -> (1, 0), (1, 10) -> (1, 5), (2, 0) -> (3, 0) of src/index.ts.
constexpr std::string_view kThreeMappings = "AAAA,UAAK;AAEL";

JSException thrownAt(std::string_view source, std::int64_t line, std::int64_t column) {
    return JSException{"TypeError", "x is not a function", Location{std::string(source), line, column, {}}, "at f"};
}

class SourceMapTableTest : public testing::Test {
  protected:
    void SetUp() override {
        Reporting::setHandler([this](const Reporting::Kind& kind) {
            auto* report = std::get_if<Reporting::ErrorReport>(&kind);
            ASSERT_TRUE(report);
            // Reporting happens outside the table's lock.
            table.hasSourceMap(kEntry);
            std::lock_guard lock(reportsMutex);
            reports.push_back(report->error);
        });
    }
    void TearDown() override { Reporting::setHandler(nullptr); }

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
    EXPECT_FALSE(table.hasSourceMap(kEntry));

    auto translated = table.translated(thrownAt(kEntry, 1, 5));
    EXPECT_EQ(translated,
              (JSException{"TypeError", "x is not a function", Location{"index.ts", 1, 0, End{1, 5}}, "at f"}));
    EXPECT_TRUE(table.hasSourceMap(kEntry));
    // Past the last mapping there is no end; an end from before never lingers.
    EXPECT_EQ(table.translated(thrownAt(kEntry, 9, 0)).location, (Location{"index.ts", 3, 0, {}}));
    EXPECT_TRUE(reportTexts().empty());
}

TEST_F(SourceMapTableTest, LeavesOtherExceptionsAlone) {
    table.setGeneratedCode(std::string(kEntry), scriptWithMappings(kThreeMappings));
    auto fromAPI = thrownAt("file:///bundle/api/index.js", 1, 5);
    EXPECT_EQ(table.translated(fromAPI), fromAPI);
    JSException withoutLocation{"Error", "boom", {}, "at main"};
    EXPECT_EQ(table.translated(withoutLocation), withoutLocation);
    // Neither reads the entry's map.
    EXPECT_FALSE(table.hasSourceMap(kEntry));
    EXPECT_TRUE(reportTexts().empty());
}

TEST_F(SourceMapTableTest, AMapThatCannotBeReadIsReportedAndTriedAgain) {
    table.setGeneratedCode(std::string(kEntry), "var a = 1;\nthrow new Error();\n");
    auto exception = thrownAt(kEntry, 2, 6);
    EXPECT_EQ(table.translated(exception), exception);
    EXPECT_EQ(table.translated(exception), exception);
    EXPECT_FALSE(table.hasSourceMap(kEntry));
    const std::string expected = "Source map data couldn't be extracted from generated code / The given generated "
                                 "code doesn't contain source map data";
    EXPECT_EQ(reportTexts(), (std::vector{expected, expected}));
}

TEST_F(SourceMapTableTest, AFailedTranslationIsReportedAndKeepsTheReportedLocation) {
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
    EXPECT_EQ(table.translated(thrownAt(kEntry, 2, 0)).location, (Location{"old.ts", 3, 0, {}}));
    table.setGeneratedCode(std::string(kEntry), scriptWithMappings("AAAA", {"src/new.ts"}));
    EXPECT_FALSE(table.hasSourceMap(kEntry));
    EXPECT_EQ(table.translated(thrownAt(kEntry, 2, 0)).location, (Location{"new.ts", 1, 0, {}}));
}

TEST_F(SourceMapTableTest, TranslatesFromSeveralThreadsWhileTheCodeChanges) {
    const auto oldScript = scriptWithMappings(kThreeMappings, {"src/old.ts"});
    const auto newScript = scriptWithMappings(kThreeMappings, {"src/new.ts"});
    table.setGeneratedCode(std::string(kEntry), oldScript);
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread) {
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                auto location = table.translated(thrownAt(kEntry, 1, 10)).location;
                if (!location || (location->source != "old.ts" && location->source != "new.ts") ||
                    location->line != 1 || location->column != 5 || location->end != End{3, 0})
                    ++wrong;
            }
        });
    }
    threads.emplace_back([&] {
        for (int round = 0; round < 200; ++round)
            table.setGeneratedCode(std::string(kEntry), round % 2 ? oldScript : newScript);
    });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(reportTexts().empty());
}

} // namespace
} // namespace kolvane
