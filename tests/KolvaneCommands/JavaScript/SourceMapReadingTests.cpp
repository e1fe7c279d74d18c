/*
 * Runs SourceMap::make over small scripts and follows its stages in order: finding the comment
 * that carries the map, undoing the Base64, decoding the JSON and unpacking the mapping segments.
 * The shared fixtures build the scripts, so a test can spoil one layer and leave the others well
 * formed. Accepted input is compared through the stored mappings, refused input through its error
 * text. Stored lines count from 1 and columns from 0, while the lines and segments quoted in
 * errors count from 0.
 */
#include "KolvaneCommands/JavaScript/SourceMap/SourceMap.hpp"
#include "Platform/Foundation/DecodingError.hpp"
#include "SourceMapFixtures.hpp"

#include <gtest/gtest.h>

namespace kolvane {
namespace {

using test::scriptWithInlineMap;
using test::scriptWithMappings;
using test::sourceMapJSON;

using Mapping = SourceMap::Mapping;

// Takes the values as they are stored, after all deltas are summed: both lines count from 1, both
// columns from 0, and file is an index into the map's sources.
Mapping mapping(std::int32_t line, std::int32_t column, std::int32_t originalLine, std::int32_t originalColumn,
                std::int16_t file = 0) {
    return Mapping{{line, column}, {originalLine, originalColumn, file}};
}

// Folds both outcomes into one string, so a table of cases can mix scripts that read with scripts
// that fail.
std::string failure(const std::string& script) {
    auto map = SourceMap::make(script);
    if (map) return "<read>";
    return map.error().errorDescription();
}

// MARK: Finding the map

TEST(SourceMapReadingTest, ReadsTheMapAndKeepsTheCodeBeforeTheComment) {
    nlohmann::json json = {{"version", 3},
                           {"file", "out.js"},
                           {"sources", {"src/index.ts", "webpack:///./lib/util.ts"}},
                           {"sourcesContent", {"let a = 1;", nullptr}},
                           {"names", {"a"}},
                           {"mappings", "AAAA,CCAC"},
                           {"x_google_ignoreList", {1}}};
    auto map = SourceMap::make(scriptWithInlineMap(json.dump(), "var a = 1;\n"));
    ASSERT_TRUE(map) << map.error().debugDescription();
    EXPECT_EQ(map->generatedCode(), "var a = 1;\n");
    ASSERT_EQ(map->originalCode().size(), 2u);
    EXPECT_EQ(map->originalCode()[0].url.absoluteString(), "src/index.ts");
    EXPECT_EQ(map->originalCode()[0].code, "let a = 1;");
    EXPECT_EQ(map->originalCode()[1].url.absoluteString(), "webpack:///./lib/util.ts");
    EXPECT_EQ(map->originalCode()[1].code, std::nullopt);
    EXPECT_EQ(map->mappings(), (std::vector{mapping(1, 0, 1, 0), mapping(1, 1, 1, 1, 1)}));
}

TEST(SourceMapReadingTest, UsesTheFirstCommentEvenInsideAStringLiteral) {
    // The reference after the first marker still holds the data URL further on.
    auto script = scriptWithInlineMap(sourceMapJSON("AAAA"), "var s = \"//# sourceMappingURL=app.js.map\";\n");
    auto map = SourceMap::make(script);
    ASSERT_TRUE(map) << map.error().debugDescription();
    // The code is cut at the first marker, so it ends inside the string literal, just after the
    // opening quote. The text between that marker and the data URL is passed over.
    EXPECT_EQ(map->generatedCode(), "var s = \"");
}

TEST(SourceMapReadingTest, RefusesWhatIsNoInlineMap) {
    const std::string base64 = base64Encoded(sourceMapJSON("AAAA"));
    const std::string marker = "var a;\n//# sourceMappingURL=";
    struct Case {
        std::string script;
        std::string message;
    };
    // Without the # sign there is no marker and so no map. What follows a marker but lacks the
    // inline prefix is judged as a URL: app.js.map alone reads as one and is refused as not
    // inline, while an empty rest, or one with a line feed in it, gets the unknown type message.
    // Trailing line feeds are therefore not dropped on this path.
    const std::vector<Case> cases = {
        {"var a = 1;\n", "The given generated code doesn't contain source map data"},
        {"var a;\n// sourceMappingURL=data:application/json;base64," + base64,
         "The given generated code doesn't contain source map data"},
        {marker + "app.js.map", "Only inline source maps are supported"},
        {marker + "https://example.com/maps/app.js.map", "Only inline source maps are supported"},
        {marker + "app.js.map\n", "Unknown source map type"},
        {marker + "app.js.map\nvar b;", "Unknown source map type"},
        {marker, "Unknown source map type"},
        // Only the exact prefix marks an inline map; this one reads as a URL.
        {marker + "data:application/json;charset=utf-8;base64," + base64, "Only inline source maps are supported"},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(failure(testCase.script), testCase.message) << testCase.script;
}

TEST(SourceMapReadingTest, DropsOnlyTrailingLineFeedsBeforeDecoding) {
    const auto json = sourceMapJSON("AAAA");
    struct Case {
        std::string trailer;
        bool reads;
    };
    // Trimming works from the end and stops at the first character that is no line feed. For
    // "\r\n" the carriage return stays behind, and for a line feed followed by a space nothing is
    // removed, so what is left is not valid Base64.
    const std::vector<Case> cases = {
        {"", true}, {"\n", true}, {"\n\n\n", true}, {"\r\n", false}, {" ", false}, {"\n ", false}, {"\nvar b;", false},
    };
    for (const auto& testCase : cases) {
        auto script = scriptWithInlineMap(json, "var a;\n", testCase.trailer);
        EXPECT_EQ(failure(script), testCase.reads ? "<read>" : "The source map Base64 data is invalid")
            << testCase.trailer;
    }
    // Base64 without its padding, or with a character outside the alphabet.
    auto padded = json;
    // Base64 needs padding unless the length divides by 3. Spaces after the JSON are legal
    // whitespace, so going from 99 to 100 bytes, for example, forces padding and keeps the JSON
    // valid.
    while (padded.size() % 3 == 0)
        padded += " ";
    auto encoded = base64Encoded(padded);
    // Without a padding sign the cut below would remove nothing, as find would return npos, and an
    // intact script would be tested.
    ASSERT_TRUE(encoded.ends_with("="));
    auto prefix = std::string("var a;\n//# sourceMappingURL=data:application/json;base64,");
    EXPECT_EQ(failure(prefix + encoded.substr(0, encoded.find('='))), "The source map Base64 data is invalid");
    // The minus sign replaces the first digit, so length and padding stay right and the character
    // alone is at fault.
    EXPECT_EQ(failure(prefix + "-" + encoded.substr(1)), "The source map Base64 data is invalid");
}

// MARK: The JSON

TEST(SourceMapReadingTest, RefusesInvalidJSONWithTheDecodingError) {
    auto valid = nlohmann::json::parse(sourceMapJSON("AAAA"));
    // Works on a copy of valid, so the cases do not build on one another. A discarded value stands
    // for taking the key out, which keeps a missing key apart from a JSON null: for "sources" the
    // first is keyNotFound, the second valueNotFound.
    auto changed = [&](const std::string& key, nlohmann::json value) {
        auto json = valid;
        if (value.is_discarded())
            json.erase(key);
        else
            json[key] = std::move(value);
        return json.dump();
    };
    const auto removed = nlohmann::json(nlohmann::json::value_t::discarded);
    struct Case {
        std::string json;
        DecodingError::Kind kind;
    };
    const std::vector<Case> cases = {
        {"not json", DecodingError::Kind::dataCorrupted},
        {"[1, 2]", DecodingError::Kind::typeMismatch},
        {changed("version", removed), DecodingError::Kind::keyNotFound},
        {changed("version", "3"), DecodingError::Kind::typeMismatch},
        {changed("file", 5), DecodingError::Kind::typeMismatch},
        {changed("sources", removed), DecodingError::Kind::keyNotFound},
        {changed("sources", nullptr), DecodingError::Kind::valueNotFound},
        {changed("sources", nlohmann::json::array({"src/my file.ts"})), DecodingError::Kind::dataCorrupted},
        {changed("sources", nlohmann::json::array({3})), DecodingError::Kind::typeMismatch},
        {changed("sourcesContent", removed), DecodingError::Kind::keyNotFound},
        {changed("sourcesContent", nlohmann::json::array({1})), DecodingError::Kind::typeMismatch},
        {changed("names", removed), DecodingError::Kind::keyNotFound},
        {changed("names", nlohmann::json::array({nullptr})), DecodingError::Kind::valueNotFound},
        {changed("mappings", removed), DecodingError::Kind::keyNotFound},
        {changed("mappings", nlohmann::json::array({"AAAA"})), DecodingError::Kind::typeMismatch},
    };
    for (const auto& testCase : cases) {
        auto map = SourceMap::make(scriptWithInlineMap(testCase.json));
        ASSERT_FALSE(map) << testCase.json;
        EXPECT_EQ(map.error().errorDescription(), "The source map JSON is invalid") << testCase.json;
        // The outer message is the same in each case, so the wrapped error has to show what went
        // wrong.
        auto decoding = map.error().underlyingAs<DecodingError>();
        ASSERT_TRUE(decoding) << testCase.json;
        EXPECT_EQ(decoding->kind(), testCase.kind) << testCase.json << ": " << decoding->description();
    }

    // An optional "file" may be null or missing; unknown keys are ignored.
    EXPECT_EQ(failure(scriptWithInlineMap(changed("file", nullptr))), "<read>");
    EXPECT_EQ(failure(scriptWithInlineMap(changed("file", removed))), "<read>");
}

TEST(SourceMapReadingTest, NeedsOriginalSourcesWithOneContentEach) {
    auto json = nlohmann::json::parse(sourceMapJSON("AAAA"));
    // Both lists are emptied so that their lengths agree; otherwise the mismatch tested further
    // down could cause the refusal.
    json["sources"] = nlohmann::json::array();
    json["sourcesContent"] = nlohmann::json::array();
    EXPECT_EQ(failure(scriptWithInlineMap(json.dump())),
              "The source map doesn't have any associated original source file");

    json["sources"] = {"a.ts", "b.ts"};
    json["sourcesContent"] = {"a"};
    auto map = SourceMap::make(scriptWithInlineMap(json.dump()));
    ASSERT_FALSE(map);
    EXPECT_EQ(map.error().errorDescription(), "The source map JSON is invalid");
    // Two sources with one content still decode as JSON, so there is no decoding error to wrap.
    // Code that looks for the cause behind this message has to cope with null.
    EXPECT_EQ(map.error().wrappedError(), nullptr);
}

// MARK: Mappings

TEST(SourceMapReadingTest, DecodesSegmentsIntoAbsolutePositions) {
    struct Case {
        std::string mappings;
        std::vector<Mapping> expected;
    };
    // Each digit holds five bits and a flag that more digits follow; the lowest bit of the whole
    // field is its sign. K is 10, which halves to 5, and D is 3, which is 1 with the sign set, so
    // -1. In gB the g adds 0 and the flag, and B adds 1 shifted by 5, so 32 halves to 16.
    const std::vector<Case> cases = {
        {"AAAA", {mapping(1, 0, 1, 0)}},
        {";;AAAA", {mapping(3, 0, 1, 0)}},
        {"AAAA,CAAC", {mapping(1, 0, 1, 0), mapping(1, 1, 1, 1)}},
        // The generated column starts again on each line; the original line runs on.
        {"AAAA;AACA", {mapping(1, 0, 1, 0), mapping(2, 0, 2, 0)}},
        {"A,C", {mapping(1, 0, 1, 0), mapping(1, 1, 1, 0)}},
        {"AAAA,C", {mapping(1, 0, 1, 0), mapping(1, 1, 1, 0)}},
        // Negative deltas (D is -1) and multi-digit fields (gB is 16, 3B is -27).
        {"UAAK,DAAD", {mapping(1, 10, 1, 5), mapping(1, 9, 1, 4)}},
        {"gBAgBA,AA3BA", {mapping(1, 16, 17, 0), mapping(1, 16, -10, 0)}},
        // Source, original line and original column run on across lines, also past empty ones.
        {"ACIE;;CCCC;AAAD", {mapping(1, 0, 5, 2, 1), mapping(3, 1, 6, 3, 2), mapping(4, 0, 6, 2, 2)}},
        {"AAAA;;", {mapping(1, 0, 1, 0)}},
    };
    for (const auto& testCase : cases) {
        auto map = SourceMap::make(scriptWithMappings(testCase.mappings, {"a.ts", "b.ts", "c.ts"}));
        ASSERT_TRUE(map) << testCase.mappings << ": " << map.error().debugDescription();
        EXPECT_EQ(map->mappings(), testCase.expected) << testCase.mappings;
    }
}

TEST(SourceMapReadingTest, FieldsAndSumsWrapAroundAt32Bits) {
    struct Case {
        std::string mappings;
        std::vector<Mapping> expected;
    };
    // The expected 1 for //////D fits a signed reading: all 32 bits set are -1, an arithmetic
    // shift keeps -1, and the set sign bit negates it. Ending in B leaves the top bit clear, so
    // 0x7FFFFFFF halves to 1073741823 and becomes negative. Sums wrap likewise: three times
    // 1073741823 is 3221225469, and less 4294967296 that is -1073741827.
    const std::vector<Case> cases = {
        // Seven digits: at the last shift of 30 only two bits of "D" fit, giving 0xFFFFFFFF.
        {"//////D", {mapping(1, 1, 1, 0)}},
        {"//////B", {mapping(1, -1073741823, 1, 0)}},
        // Digits past the 32nd bit add nothing; the field is read on to its end.
        {"////////A", {mapping(1, 1, 1, 0)}},
        {"//////////////////A", {mapping(1, 1, 1, 0)}},
        // 1073741823 three times: the generated column wraps past 2^31 - 1.
        {"+/////B,+/////B,+/////B",
         {mapping(1, 1073741823, 1, 0), mapping(1, 2147483646, 1, 0), mapping(1, -1073741827, 1, 0)}},
        // The stored original line (zero-based plus one) wraps too.
        {"AA+/////BA,AA+/////BA,AACA",
         {mapping(1, 0, 1073741824, 0), mapping(1, 0, 2147483647, 0), mapping(1, 0, -2147483648, 0)}},
    };
    for (const auto& testCase : cases) {
        auto map = SourceMap::make(scriptWithMappings(testCase.mappings));
        ASSERT_TRUE(map) << testCase.mappings << ": " << map.error().debugDescription();
        EXPECT_EQ(map->mappings(), testCase.expected) << testCase.mappings;
    }
}

TEST(SourceMapReadingTest, RefusesBrokenMappingsWithTheirPlace) {
    struct Case {
        std::string mappings;
        std::string message;
    };
    // Empty lines between semicolons are fine, but a comma needs a segment on both sides, so
    // "AAA," fails at index 1. In AgggCAA the three g digits add 0 and C adds 2 shifted by 15;
    // 65536 halves to 32768, one more than 16 bits can hold.
    const std::vector<Case> cases = {
        {"AAAAAA", "A VLQ segment has at most 5 fields. Unsupported segment at line 0 and segment 0. Segment: "
                   "AAAAAA"},
        {"AAAA;AAAA,AAAAAAA", "A VLQ segment has at most 5 fields. Unsupported segment at line 1 and segment 1. "
                              "Segment: AAAAAAA"},
        // A sixth field that is cut off is malformed first.
        {"AAAAAg", "The VLQ field in the line 0 and segment 0 is malformed. Segment: AAAAAg"},
        {"AAAAg", "The VLQ field in the line 0 and segment 0 is malformed. Segment: AAAAg"},
        {"AAA,", "A VLQ empty segment was encountered at segment index '1' and line index '0'"},
        {",AAAA", "A VLQ empty segment was encountered at segment index '0' and line index '0'"},
        {"AAAA;;AAAA,,AAAA", "A VLQ empty segment was encountered at segment index '1' and line index '2'"},
        {"AAAg", "The VLQ field in the line 0 and segment 0 is malformed. Segment: AAAg"},
        {"AAAA,/", "The VLQ field in the line 0 and segment 1 is malformed. Segment: /"},
        {"AA=A", "A source map decoded mapping character '=' is invalid at line 0 and segment 0. Segment: AA=A"},
        {"AAAA;A,AA-A", "A source map decoded mapping character '-' is invalid at line 1 and segment 1. Segment: AA-A"},
        {"AA A", "A source map decoded mapping character ' ' is invalid at line 0 and segment 0. Segment: AA A"},
        // A character beyond ASCII, and "\r\n", are quoted whole.
        {"AA\u00e9A",
         "A source map decoded mapping character '\u00e9' is invalid at line 0 and segment 0. Segment: AA\u00e9A"},
        {"AAAA\r\n", "A source map decoded mapping character '\r\n' is invalid at line 0 and segment 0. Segment: "
                     "AAAA\r\n"},
        {"", "The source map JSON doesn't define any mappings"},
        {";;;", "The source map JSON doesn't define any mappings"},
        // Source index 32768 cannot be stored in 16 bits.
        {"AAAA;AgggCAA", "The source index '32768' at line 1 and segment 0 is out of the supported range. Segment: "
                         "AgggCAA"},
    };
    // These maps have no names, so a fifth field of any value would be out of range. AAAAAA is
    // still refused for its field count, so that check comes before the one on the name index.
    for (const auto& testCase : cases)
        EXPECT_EQ(failure(scriptWithMappings(testCase.mappings)), testCase.message) << testCase.mappings;

    // The lowest 16-bit index is stored; translating it fails later.
    auto map = SourceMap::make(scriptWithMappings("AhggCAA"));
    ASSERT_TRUE(map) << map.error().debugDescription();
    // The digit h is g with the sign bit set, which turns the 32768 refused above into -32768.
    // Reading does not hold the index against the list of sources.
    EXPECT_EQ(map->mappings().front().originalCode.file, -32768);
}

// A fifth field is an index into "names", relative to the last segment that had
// one; the mappings it is read with are those of the first four fields.
TEST(SourceMapReadingTest, ReadsNameIndexesAndChecksTheirRange) {
    const std::vector<std::string> names = {"view", "state", "value"};
    struct Case {
        std::string mappings;
        std::vector<Mapping> expected;
    };
    // Name indexes do not show in the mappings, so the running sum is tested by whether the map
    // reads at all. In the second case F is -2: added to the earlier 2 it gives 0, while a sum
    // started afresh would be -2 and out of range.
    const std::vector<Case> read = {
        {"AAAAA", {mapping(1, 0, 1, 0)}},
        // 2, then 2 - 2: runs on across lines and past segments without one.
        {"AAAAE;CAAC,CAAAF", {mapping(1, 0, 1, 0), mapping(2, 1, 1, 1), mapping(2, 2, 1, 1)}},
        {"AAAAE,CAACF,C;AACAC", {mapping(1, 0, 1, 0), mapping(1, 1, 1, 1), mapping(1, 2, 1, 1), mapping(2, 0, 2, 1)}},
        // Segments of one to four fields are read as before; missing fields are 0.
        {"A,CC,CAC,CAAC",
         {mapping(1, 0, 1, 0), mapping(1, 1, 1, 0, 1), mapping(1, 2, 2, 0, 1), mapping(1, 3, 2, 1, 1)}},
    };
    for (const auto& testCase : read) {
        auto map = SourceMap::make(scriptWithMappings(testCase.mappings, {"a.ts", "b.ts"}, names));
        ASSERT_TRUE(map) << testCase.mappings << ": " << map.error().debugDescription();
        EXPECT_EQ(map->mappings(), testCase.expected) << testCase.mappings;
    }

    struct Refused {
        std::string mappings;
        std::vector<std::string> names;
        std::string message;
    };
    // The message quotes the summed index, not the field. In the third case the sum starts at 2,
    // stays there with A and falls to -1 with H, which is -3. With an empty list even index 0 is
    // refused.
    const std::vector<Refused> refused = {
        {"AAAAG", names,
         "The name index '3' at line 0 and segment 0 is out of the range of the 3 names. Segment: AAAAG"},
        {"AAAAD", names,
         "The name index '-1' at line 0 and segment 0 is out of the range of the 3 names. Segment: AAAAD"},
        {"AAAAE;AAAAA,AAAAH", names,
         "The name index '-1' at line 1 and segment 1 is out of the range of the 3 names. Segment: AAAAH"},
        {"AAAA,AAAAA",
         {},
         "The name index '0' at line 0 and segment 1 is out of the range of the 0 names. Segment: AAAAA"},
    };
    for (const auto& testCase : refused) {
        EXPECT_EQ(failure(scriptWithMappings(testCase.mappings, {"a.ts"}, testCase.names)), testCase.message)
            << testCase.mappings;
    }
}

TEST(SourceMapReadingTest, DescribesAMapping) {
    // The text leaves out the file index, here 2, so mappings that differ in it alone look the
    // same; the fixtures' PrintTo adds it for test failures.
    EXPECT_EQ(mapping(1, 10, 3, 5, 2).debugDescription(), "1, 10 \t| 3, 5");
    EXPECT_EQ(mapping(7, -1, -2, 0).debugDescription(), "7, -1 \t| -2, 0");
}

} // namespace
} // namespace kolvane
