/*
 * Feeds broken, odd and oversized JSON to the image resource decoder. Each row of the table says
 * whether its text gives a resource, and the loop decodes it twice to see that the answer does not
 * change. A resource that was read must also encode again, and an error must come with a text.
 * Reports go to an empty handler while the loop runs.
 */
#include "KolvaneKit/Helpers/ErrorReporting.hpp"
#include "KolvaneKit/Images/ImageResource.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kolvane {
namespace {

std::string repeated(std::string_view text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

// A themed resource nested `depth` levels deep around a URL resource.
std::string themedNest(int depth) {
    // Each level opens one object with a whole dark side and leaves its light side open for the
    // next. The plain URL resource ends the chain, followed by one brace per level: depth 2 gives
    // two openings and "}}".
    return repeated(R"({"type": "themed", "darkResource": {"type": "url", "link": "https://a.com", "transforms": []},
        "lightResource": )",
                    depth) +
           R"({"type": "url", "link": "https://a.com", "transforms": []})" + std::string(depth, '}');
}

// Resource JSON from storage or another process may be anything: every input
// gives a resource or an error, never a crash, and the same answer each time.
TEST(ImageResourceRobustness, MalformedJSONGivesAResourceOrAnError) {
    Reporting::setHandler([](const Reporting::Kind&) {});
    struct Case {
        const char* name;
        std::string json;
        bool reads;
    };
    // Odd values read if their shape is right: a size of 1e308 or a list of 5001 transforms
    // passes. The themed nest reads at 100 levels and fails at 400, and the 100000 open brackets
    // must be refused without using up the stack.
    const Case cases[] = {
        {"empty", "", false},
        {"not JSON", "{type: url}", false},
        {"truncated", R"({"type": "url", "link": "https://a.com", "transforms": [)", false},
        {"null", "null", false},
        {"number", "12", false},
        {"empty object", "{}", false},
        {"bad UTF-8 in type", "{\"type\": \"u\xffrl\"}", false},
        {"NUL in type", std::string("{\"type\": \"url\\u0000\"}"), false},
        {"link not a URL", R"({"type": "url", "link": "", "transforms": []})", false},
        {"link a number", R"({"type": "url", "link": 5, "transforms": []})", false},
        {"transforms an object", R"({"type": "url", "link": "https://a.com", "transforms": {}})", false},
        {"transform not an object", R"({"type": "url", "link": "https://a.com", "transforms": [1]})", false},
        {"radius a text",
         R"({"type": "url", "link": "https://a.com", "transforms": [{"type": "roundCorners", "cornerRadius": "4"}]})",
         false},
        {"size of texts",
         R"({"type": "url", "link": "https://a.com", "transforms": [{"type": "resize", "size": ["1", "2"]}]})", false},
        {"huge numbers",
         R"({"type": "url", "link": "https://a.com", "transforms": [{"type": "resize", "size": [1e308, -1e308]}]})",
         true},
        {"many transforms",
         R"({"type": "url", "link": "https://a.com", "transforms": [)" + repeated(R"({"type": "makeCircle"},)", 5000) +
             R"({"type": "makeCircle"}]})",
         true},
        {"request a text", R"({"type": "urlRequest", "request": "GET", "transforms": []})", false},
        {"request without url", R"({"type": "urlRequest", "request": {}, "transforms": []})", false},
        {"request with a bad body",
         R"({"type": "urlRequest", "request": {"url": "https://a.com", "body": "%%%"}, "transforms": []})", true},
        {"image data not Base64", R"({"type": "image", "data": "@@@@"})", false},
        {"image data a PNG signature only", R"({"type": "image", "data": "iVBORw0KGgo="})", false},
        {"provider a list", R"({"type": "provider", "provider": []})", false},
        {"provider class empty", R"({"type": "provider", "provider": {"className": "", "data": ""}})", false},
        {"provider class of bad UTF-8",
         "{\"type\": \"provider\", \"provider\": {\"className\": \"\xc3\", \"data\": \"\"}}", false},
        {"themed sides not objects", R"({"type": "themed", "lightResource": 1, "darkResource": 2})", false},
        {"themed nested deeply", themedNest(100), true},
        {"themed nested past the reader's limit", themedNest(400), false},
        {"deep arrays", std::string(100000, '[') + std::string(100000, ']'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data(c.json.begin(), c.json.end());
        auto first = decodeImageResource(data);
        // A second run on the same bytes would show up state left by the first.
        auto second = decodeImageResource(data);
        EXPECT_EQ(first.has_value(), c.reads) << (first ? "" : first.error()->localizedDescription());
        EXPECT_EQ(second.has_value(), first.has_value());
        if (first) {
            // Resources that read with extreme values are included, so the encoder has to take
            // 1e308 as well.
            EXPECT_TRUE(encodeJSON(*first).has_value()) << "what was read can be written";
        } else {
            EXPECT_FALSE(first.error()->localizedDescription().empty());
        }
    }
    // The handler is global, so it is taken away for later tests. The loop uses no ASSERT, so a
    // failed check does not return before this line.
    Reporting::setHandler(nullptr);
}

} // namespace
} // namespace kolvane
