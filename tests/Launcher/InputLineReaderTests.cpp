/*
 * Checks that input is cut into the same lines wherever its pieces happen to end. One helper feeds
 * the pieces to a reader, signals the end of input and returns the lines the reader's callback
 * gathered. The tests differ in the pieces: a table of edge cases, single bytes, and one very long
 * line.
 */
#include "launcher/InputLineReader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kolvane::launcher {
namespace {

// The lines of the pieces, fed one after the other, then the end of input.
std::vector<std::string> linesOf(const std::vector<std::string_view>& pieces) {
    std::vector<std::string> lines;
    // The callback refers to lines, which is declared first and so outlives the reader.
    InputLineReader reader([&](std::string line) { lines.push_back(std::move(line)); });
    for (const auto piece : pieces)
        reader.append(piece);
    // Hands over a last line without a line break, such as "bc" from "a\nb" and "c". When nothing
    // is pending it adds no empty line.
    reader.finish();
    return lines;
}

TEST(InputLineReader, CutsLinesWhereverTheInputWasSplit) {
    struct Case {
        std::string name;
        std::vector<std::string_view> pieces;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"one piece", {"a\nbc\n"}, {"a", "bc"}},
        {"a line over three pieces", {"ab", "cd", "e\nf\n"}, {"abcde", "f"}},
        {"the end alone", {"abc", "\n", "\n"}, {"abc", ""}},
        {"empty lines", {"\n\na\n"}, {"", "", "a"}},
        {"a last line without its end", {"a\nb", "c"}, {"a", "bc"}},
        {"empty pieces", {"", "a", "", "\n", ""}, {"a"}},
        {"nothing", {}, {}},
        {"carriage returns stay", {"a\r\n"}, {"a\r"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(linesOf(c.pieces), c.lines);
    }
}

TEST(InputLineReader, ALineFedByteByByteIsWhole) {
    const std::string text = "{\"event\": \"search\", \"text\": \"x\"}\n{\"event\": \"quit\"}";
    std::vector<std::string_view> bytes;
    // The substr of a string_view is a view into text; that of the string itself would be a
    // temporary, gone before the pieces are read.
    for (std::size_t at = 0; at < text.size(); ++at)
        bytes.push_back(std::string_view(text).substr(at, 1));
    EXPECT_EQ(linesOf(bytes),
              (std::vector<std::string>{"{\"event\": \"search\", \"text\": \"x\"}", "{\"event\": \"quit\"}"}));
}

// A long line arrives in many reads: every piece is added once (the reader once
// searched the whole line again at every read).
TEST(InputLineReader, ALongLineInManyReadsIsOneLine) {
    // 24 MiB in pieces of 4096 bytes makes 6144 appends before the first line break arrives.
    const std::string line(24 * 1024 * 1024, 'x');
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < line.size(); at += 4096)
        pieces.push_back(std::string_view(line).substr(at, 4096));
    pieces.push_back("\nnext\n");
    const auto lines = linesOf(pieces);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), line.size());
    EXPECT_EQ(lines[0], line);
    EXPECT_EQ(lines[1], "next");
}

} // namespace
} // namespace kolvane::launcher
