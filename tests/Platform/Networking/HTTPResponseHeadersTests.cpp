/*
 * Feeds raw header text to HTTPResponseHeaders one line at a time and compares the fields it hands
 * back. The helper splits the text, passes the lines on in order, and takes the fields once at the
 * end. A table covers the parsing rules, and a stored fuzz input repeats the Latin-1 case for a
 * folded line.
 */
#include "Platform/Networking/HTTPResponseHeaders.hpp"
#include "support/FuzzRegression.hpp"

#include <gtest/gtest.h>

namespace kolvane::test {
namespace {

using Fields = HTTPResponseHeaders::Fields;

Fields collect(std::string_view lines) {
    HTTPResponseHeaders headers;
    while (!lines.empty()) {
        auto end = lines.find('\n');
        // The line break stays with its line. Text that ends without one is passed on whole, which
        // also empties the view and ends the loop.
        auto length = end == std::string_view::npos ? lines.size() : end + 1;
        headers.receive(lines.substr(0, length));
        lines.remove_prefix(length);
    }
    return headers.takeFields();
}

TEST(HTTPResponseHeaders, CollectsTheFieldsOfTheLatestResponse) {
    struct Case {
        std::string_view name;
        std::string_view lines;
        Fields fields;
    };
    const Case cases[] = {
        {"plain",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-A:  spaced \t\r\n\r\n",
         {{"Content-Type", "text/plain"}, {"X-A", "spaced"}}},
        {"a redirect's fields are dropped",
         "HTTP/1.1 301 Moved\r\nLocation: /b\r\n\r\nHTTP/1.1 200 OK\r\nX-B: 2\r\n\r\n",
         {{"X-B", "2"}}},
        {"repeats join in the first name's spelling",
         "HTTP/1.1 200 OK\r\nSet-Cookie: a\r\nset-cookie: b\r\n\r\n",
         {{"Set-Cookie", "a, b"}}},
        {"a folded line continues its field", "HTTP/1.1 200 OK\r\nX-F: one\r\n\t two \r\n\r\n", {{"X-F", "one two"}}},
        {"trailers are not fields", "HTTP/1.1 200 OK\r\nX-A: 1\r\n\r\nX-Trailer: t\r\n", {{"X-A", "1"}}},
        {"lines without a colon are skipped", "HTTP/1.1 200 OK\r\nnonsense\r\n \r\n", {}},
        {"names and values read as Latin-1",
         "HTTP/1.1 200 OK\r\nX-Caf\xe9: caf\xe9 \xff\r\n\r\n",
         {{"X-Caf\u00e9", "caf\u00e9 \u00ff"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(collect(c.lines), c.fields);
    }
}

TEST(HTTPResponseHeaders, AFoldedLineReadsAsLatin1Too) {
    // The continuation of a folded field was once appended as raw bytes:
    // text that is not UTF-8, which a command's response could not carry.
    const auto input = fuzzRegressionInput("http", "folded-latin1-value");
    // The two length bytes are read next, so a shorter input has to stop the test here.
    ASSERT_GT(input.size(), 2u);
    // The first two bytes hold the length, high byte first: 0x01 0x02 would give 258. Without the
    // unsigned casts, a byte from 0x80 up could turn negative before the shift.
    const auto length =
        static_cast<std::size_t>(static_cast<unsigned char>(input[0]) << 8 | static_cast<unsigned char>(input[1]));
    EXPECT_EQ(collect(std::string_view(input).substr(2, length)), (Fields{{"X-Folded", "caf\u00e9 \u00e9t\u00e9"}}));
}

} // namespace
} // namespace kolvane::test
