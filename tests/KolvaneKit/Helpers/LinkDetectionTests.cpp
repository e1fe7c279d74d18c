/*
 * Tests finding links inside free text and checking single email addresses. Detection returns
 * links as they were written, in order, leaving out surrounding brackets, quotes and closing
 * punctuation. The two yes-or-no questions about links are tested against the same kind of input,
 * one asking for a link anywhere and the other for a text that is exactly one link. Email
 * validation looks at the whole text, and the random placeholder addresses have to pass it.
 */
#include "KolvaneKit/Helpers/Email.hpp"
#include "KolvaneKit/Helpers/LinkDetection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

namespace kolvane {
namespace {

// Reduces the URLs to text, so that a table can list them and a failure prints them readably.
std::vector<std::string> linkTexts(std::string_view text) {
    std::vector<std::string> result;
    for (const auto& url : LinkDetection::detectLinks(text))
        result.push_back(url.absoluteString());
    return result;
}

TEST(LinkDetection, FindsLinksAsWritten) {
    struct Case {
        std::string text;
        std::vector<std::string> links;
    };
    // A closing bracket belongs to the link only if it was opened inside it: the wiki row keeps
    // the pair around bar and drops the outer one. Links without a scheme are not given one, and
    // capitals stay as typed. Email addresses count as links, with or without the mailto prefix.
    const Case cases[] = {
        {"", {}},
        {"no links here, just words.", {}},
        {"see https://example.com/a?b=1#c for more", {"https://example.com/a?b=1#c"}},
        {"Visit www.example.com.", {"www.example.com"}},
        {"docs at example.org/guide, or HTTP://EXAMPLE.NET:8080/x!",
         {"example.org/guide", "HTTP://EXAMPLE.NET:8080/x"}},
        {"(https://en.example.org/wiki/Foo_(bar)) and [example.io]",
         {"https://en.example.org/wiki/Foo_(bar)", "example.io"}},
        {"\"https://example.com/quoted\"", {"https://example.com/quoted"}},
        {"<https://example.com/angle>", {"https://example.com/angle"}},
        {"mail someone@example.com or mailto:other@example.org", {"someone@example.com", "mailto:other@example.org"}},
        {"prefix:https://example.com", {"https://example.com"}},
        {"myapp://open/item", {"myapp://open/item"}},
        // File names and version numbers are not hosts: their endings are no top-level domain.
        {"open index.js, notes.txt and v1.2.3", {}},
        {"e.g. this, i.e. that", {}},
        {"a@b", {}},
        {"https://", {}},
        // Parsed strictly: a link with a space-like or non-ASCII host does not become a URL.
        {"bücher.de", {}},
        {"tabs\thttps://example.com/a\nnext", {"https://example.com/a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(linkTexts(c.text), c.links);
        // Must agree with the full search in every row, including those where a candidate is found
        // but does not become a URL.
        EXPECT_EQ(LinkDetection::containsLink(c.text), !c.links.empty());
    }
}

TEST(LinkDetection, IsLinkOnlyForExactlyOneWholeLink) {
    struct Case {
        std::string text;
        bool isLink;
    };
    // Nothing may be trimmed here. A final dot or a leading space, which the search would skip,
    // makes the answer false.
    const Case cases[] = {
        {"https://example.com/path?q=1", true},
        {"example.com", true},
        {"https://example.com more", false},
        {"https://example.com.", false},
        {" https://example.com", false},
        {"https://a.example.com https://b.example.com", false},
        {"", false},
        {"word", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LinkDetection::isLink(c.text), c.isLink);
    }
}

TEST(LinkDetection, SafeFromManyThreads) {
    std::vector<std::thread> threads;
    // Atomic because all threads add to it. Each of the 8 threads runs 50 searches that find one
    // link, so the sum must be 400.
    std::atomic<int> found = 0;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&found] {
            for (int k = 0; k < 50; ++k)
                found += static_cast<int>(LinkDetection::detectLinks("a example.com b").size());
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(found, 8 * 50);
}

TEST(Email, ValidatesWholeAddresses) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The last part of the host needs 2 to 64 letters: 64 pass, while 65, a single letter or a
    // digit fail. Repeated dots are accepted, but the host may not begin with one. The row ending
    // in a line break guards against a pattern whose end also matches before a final newline.
    const Case cases[] = {
        {"jane.doe+tag@mail.example.com", true},
        {"J_D%1-x@EXAMPLE.ORG", true},
        {"a..b@c..example.io", true},
        {"x@example.co", true},
        {"x@example." + std::string(64, 'a'), true},
        {"x@example." + std::string(65, 'a'), false},
        {"x@example.c", false},
        {"x@example.com ", false},
        {" x@example.com", false},
        {"x@example.com\n", false},
        {"x@example.c0m", false},
        {"@example.com", false},
        {"x@.com", false},
        {"x@example", false},
        {"x y@example.com", false},
        {"x@exa_mple.com", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Email::isValid(c.text), c.valid);
    }
}

TEST(Email, RandomPicksValidPlaceholders) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        auto address = Email::random();
        EXPECT_TRUE(Email::isValid(address)) << address;
        // The set drops repeats, so its size is the number of different addresses picked.
        seen.insert(address);
    }
    // Nine entries, and 2000 picks reach every one of them unless the pick is broken.
    EXPECT_EQ(seen.size(), 9u);
}

} // namespace
} // namespace kolvane
