#include "KolvaneCommands/JavaScript/SourceMap/SourceMap.hpp"
#include "SourceMapFixtures.hpp"

#include <gtest/gtest.h>

namespace kolvane {
namespace {

using test::scriptWithMappings;
using Target = SourceMap::Target;
using End = SourceMap::Target::End;

SourceMap read(std::string_view mappings, std::vector<std::string> sources = {"src/index.ts"}) {
    auto map = SourceMap::make(scriptWithMappings(mappings, std::move(sources)));
    EXPECT_TRUE(map) << mappings << ": " << map.error().debugDescription();
    return std::move(*map);
}

std::string outcome(const SourceMap& map, std::int64_t line, std::int64_t column) {
    auto target = map.translate(line, column);
    return target ? target->debugDescription() : "error: " + target.error().errorDescription();
}

// One source; generated (1, 0) -> (1, 0), (1, 10) -> (1, 5), (2, 0) -> (3, 0).
constexpr std::string_view kThreeMappings = "AAAA,UAAK;AAEL";

TEST(SourceMapTranslationTest, FindsTheStartAndTheEndOfTheSpan) {
    auto map = read(kThreeMappings);
    ASSERT_EQ(map.mappings().size(), 3u);
    struct Case {
        std::int64_t line;
        std::int64_t column;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {1, 0, "src/index.ts\t1:0 -> 1:5"},
        {1, 5, "src/index.ts\t1:0 -> 1:5"},
        // A mapping exactly at the position is its start.
        {1, 10, "src/index.ts\t1:5 -> 3:0"},
        {1, 999, "src/index.ts\t1:5 -> 3:0"},
        {2, 0, "src/index.ts\t3:0"},
        // Past the last mapping: its start and no end.
        {5, 0, "src/index.ts\t3:0"},
        {2147483647, 2147483647, "src/index.ts\t3:0"},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(outcome(map, testCase.line, testCase.column), testCase.expected)
            << testCase.line << ":" << testCase.column;

    auto target = map.translate(1, 5);
    ASSERT_TRUE(target);
    EXPECT_EQ(*target, (Target{"src/index.ts", 1, 0, End{1, 5}}));
}

TEST(SourceMapTranslationTest, APositionBeforeEveryMappingStartsAtTheFileStart) {
    // The first mapping moved to generated (1, 4).
    auto map = read("IAAA,MAAK;AAEL");
    EXPECT_EQ(outcome(map, 1, 2), "src/index.ts\t0:0 -> 1:0");
    EXPECT_EQ(outcome(map, 1, 4), "src/index.ts\t1:0 -> 1:5");
}

TEST(SourceMapTranslationTest, TheEndNeedsOneGreaterCoordinateInTheSameFile) {
    // Start (5, 2) followed by (4, 9): a greater column is enough, and that end lies before the start.
    EXPECT_EQ(
        outcome(read("AAIE,CADO"), 1, 0),
        "error: The location for the original source file 'src/index.ts' with line '5' and column '2' is invalid");
    // Neither coordinate greater: the search goes on to a later mapping.
    EXPECT_EQ(outcome(read("AAIE,CADD,CAEE"), 1, 0), "src/index.ts\t5:2 -> 6:3");
    // Mappings of another file never end the span.
    EXPECT_EQ(outcome(read("AAAA,CCCC", {"src/index.ts", "src/other.ts"}), 1, 0), "src/index.ts\t1:0");
    EXPECT_EQ(outcome(read("AAAA,CCCC,CDAC", {"src/index.ts", "src/other.ts"}), 1, 0), "src/index.ts\t1:0 -> 2:2");
}

TEST(SourceMapTranslationTest, RefusesInvalidPositionsBeforeLookingAtTheMappings) {
    auto map = read(kThreeMappings);
    struct Case {
        std::int64_t line;
        std::int64_t column;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {0, 0, "error: The generated line '0' and/or column number '0' are invalid"},
        {1, -1, "error: The generated line '1' and/or column number '-1' are invalid"},
        {2147483648, 0, "error: The generated line '2147483648' and/or column number '0' are invalid"},
        {1, 2147483648, "error: The generated line '1' and/or column number '2147483648' are invalid"},
        {-5, 3, "error: The generated line '-5' and/or column number '3' are invalid"},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(outcome(map, testCase.line, testCase.column), testCase.expected)
            << testCase.line << ":" << testCase.column;
}

TEST(SourceMapTranslationTest, RefusesNegativeOriginalPositions) {
    // Original line -1 (zero-based -2).
    EXPECT_EQ(
        outcome(read("AAFA"), 1, 0),
        "error: The location for the original source file 'src/index.ts' with line '-1' and column '0' is invalid");
    // A negative end prints the start that was fine.
    EXPECT_EQ(
        outcome(read("IAAD"), 1, 0),
        "error: The location for the original source file 'src/index.ts' with line '0' and column '0' is invalid");
}

TEST(SourceMapTranslationTest, AFileIndexOutsideTheSourcesIsAnError) {
    const std::vector<std::string> two = {"a.ts", "b.ts"};
    EXPECT_EQ(outcome(read("AGAA", two), 1, 0), "error: The source map has no original source file with index '3'");
    EXPECT_EQ(outcome(read("AAAA,CGAA", two), 1, 1),
              "error: The source map has no original source file with index '3'");
    EXPECT_EQ(outcome(read("ADAA", two), 1, 0), "error: The source map has no original source file with index '-1'");
    EXPECT_EQ(outcome(read("AhggCAA", two), 1, 0),
              "error: The source map has no original source file with index '-32768'");
    // Only the chosen mapping's index matters.
    EXPECT_EQ(outcome(read("AAAA,CGAA", two), 1, 0), "a.ts\t1:0");
}

TEST(SourceMapTranslationTest, NamesTheSourceAsTheMapWritesIt) {
    // Relative to the map's source root, as written: a file name alone would not
    // tell two files of the same name apart.
    for (const std::string source : {"index.ts", "src/lib/parse.ts", "../../src/components/List.tsx",
                                     "webpack:///./src/deep/app.ts", "file:///home/me/ext/src/main.ts"}) {
        auto target = read("AAAA", {source}).translate(1, 0);
        ASSERT_TRUE(target) << source;
        EXPECT_EQ(target->source, source);
    }
}

} // namespace
} // namespace kolvane
