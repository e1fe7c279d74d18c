/*
 * Checks the helpers that read, rewrite and compare URLs, copy files, and turn requests into curl
 * commands or JSON and back. Pure URL functions are compared by their absolute string, so
 * encoding, slashes and fragments count as well. Tests that need real files make them in a
 * temporary directory of their own. The request tests build a URLRequest through its setters,
 * render it, and for JSON decode it again to see that nothing is lost. Status code and header
 * rules come last.
 */
#include "KolvaneKit/Extensions/HTTPURLResponse+Additions.hpp"
#include "KolvaneKit/Extensions/URL+Additions.hpp"
#include "KolvaneKit/Extensions/URLRequest+Additions.hpp"
#include "Platform/Crypto/SHA256.hpp"

#include "support/TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kolvane {
namespace {

using ::testing::MatchesRegex;

// The parse result is dereferenced unchecked, so pass only text that is known to parse.
URL url(std::string_view text) {
    return *URL::parse(text);
}

// The empty braces become the end iterator. Only direct children are counted, not the contents of
// subfolders.
std::size_t entryCount(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(URLAdditions, LiteralsParseOrStopTheProcess) {
    EXPECT_EQ(urlLiteral("https://example.com/a").absoluteString(), "https://example.com/a");
    // The death test runs the call in a child process. The pattern expects this file's name, so
    // the message must point at the caller and not at the helper.
    EXPECT_DEATH(urlLiteral("not a url"), "Optional value was nil in .*URLAdditionsTests.cpp, at line [0-9]+");
}

TEST(URLAdditions, ReplacesAndReadsQueryItems) {
    auto base = url("https://h.example/p?x=1#top");
    // An empty list changes nothing, so "x=1" survives here. The next call replaces the whole
    // query, dropping "x=1" but keeping the fragment.
    EXPECT_EQ(appendingQueryParams(base, {}), base);
    EXPECT_EQ(appendingQueryParams(base, {{"q", "a b&c"}})->absoluteString(), "https://h.example/p?q=a%20b%26c#top");
    // The output is ordered by name, not in the order given: b, d, i.
    EXPECT_EQ(appendingQueryParams(url("https://h/"), {{"b", true}, {"i", 5}, {"d", 1.5}})->absoluteString(),
              "https://h/?b=true&d=1.5&i=5");

    EXPECT_TRUE(queryItems(url("https://h/")).empty());
    EXPECT_EQ(queryItem(url("https://h/"), "a"), std::nullopt);
    auto twice = url("https://h/?a=1&A=2&a=3&flag");
    // Names are matched with regard to case and the first of several equal ones wins. A name
    // without "=" has no value at all, which differs from an empty value.
    EXPECT_EQ(queryItem(twice, "a"), (URLQueryItem{"a", "1"}));
    EXPECT_EQ(queryItem(twice, "A"), (URLQueryItem{"A", "2"}));
    EXPECT_EQ(queryItem(twice, "flag"), (URLQueryItem{"flag", std::nullopt}));
    EXPECT_EQ(queryItems(twice).size(), 4u);
}

TEST(URLAdditions, KnowsTypesFoldersAndSizes) {
    // The case of the extension does not matter, and in the next check the query is not taken as
    // part of it.
    EXPECT_EQ(uti(url("file:///a/b.PNG")), "public.png");
    EXPECT_TRUE(isImageURL(url("https://h/i.jpeg?x")));
    EXPECT_EQ(uti(url("file:///a/b.txt")), "public.plain-text");
    EXPECT_FALSE(isImageURL(url("file:///a/b.txt")));
    EXPECT_EQ(uti(url("file:///a/b.unknownext")), std::nullopt);
    EXPECT_FALSE(isImageURL(url("file:///a/b")));
    struct TypeCase {
        std::string_view extension;
        std::string_view identifier;
        bool isImage;
    };
    const TypeCase typeCases[] = {
        {"gif", "com.compuserve.gif", true},
        {"tif", "public.tiff", true},
        {"bmp", "com.microsoft.bmp", true},
        {"ico", "com.microsoft.ico", true},
        {"icns", "com.apple.icns", true},
        {"heic", "public.heic", true},
        {"heif", "public.heif", true},
        {"webp", "org.webmproject.webp", true},
        {"svg", "public.svg-image", true},
        {"md", "net.daringfireball.markdown", false},
        {"json", "public.json", false},
        {"js", "com.netscape.javascript-source", false},
        {"htm", "public.html", false},
        {"xml", "public.xml", false},
        {"csv", "public.comma-separated-values-text", false},
        {"pdf", "com.adobe.pdf", false},
        {"zip", "public.zip-archive", false},
        {"mp3", "public.mp3", false},
        {"mp4", "public.mpeg-4", false},
        {"mov", "com.apple.quicktime-movie", false},
    };
    for (const auto& c : typeCases) {
        SCOPED_TRACE(c.extension);
        const auto file = url("file:///a/b." + std::string(c.extension));
        EXPECT_EQ(uti(file), std::string(c.identifier));
        EXPECT_EQ(isImageURL(file), c.isImage);
    }

    test::TemporaryDirectory folder;
    // resize_file sets the length without writing contents, so the 5 TB row takes almost no space
    // on file systems with sparse files. Each call rewrites the file first, which lets the size
    // loop reuse one name.
    auto file = [&](std::string_view name, std::uintmax_t size) {
        auto path = folder.path() / name;
        test::writeFile(path, "");
        std::filesystem::resize_file(path, size);
        return URL::fileURL(path);
    };
    EXPECT_TRUE(isDirectory(URL::fileURL(folder.path())));
    EXPECT_FALSE(isDirectory(file("plain", 1)));
    EXPECT_FALSE(isDirectory(URL::fileURL(folder.path() / "missing", false)));
    EXPECT_FALSE(isDirectory(url("https://h/")));

    struct Case {
        std::uintmax_t size;
        std::string_view formatted;
    };
    // Units step by 1000, with no decimals for KB, up to one for MB and two for GB. Rounding comes
    // before the choice of unit: 999'499 gives 999 KB, but 999'500 would round to 1000 KB and is
    // shown as 1 MB.
    const Case cases[] = {
        {0, "Zero KB"},        {1, "1 byte"},       {999, "999 bytes"},         {1000, "1 KB"},
        {1499, "1 KB"},        {1500, "2 KB"},      {999'499, "999 KB"},        {999'500, "1 MB"},
        {1'500'000, "1.5 MB"}, {2'000'000, "2 MB"}, {1'234'567'890, "1.23 GB"}, {5'000'000'000'000, "5 TB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(fileSizeFormatted(file("sized", c.size)), c.formatted);
    }
    EXPECT_EQ(fileSizeFormatted(URL::fileURL(folder.path() / "missing", false)), std::nullopt);
    EXPECT_EQ(fileSizeFormatted(url("https://h/a.txt")), std::nullopt);
}

TEST(URLAdditions, AddsAndRemovesSchemes) {
    const std::pair<std::string_view, std::string_view> opened[] = {
        {"example.com", "http://example.com"},
        {"example.com/a?b", "http://example.com/a?b"},
        {"https://x.example", "https://x.example"},
        {"mailto:a@b.c", "mailto:a@b.c"},
    };
    for (const auto& [text, expected] : opened)
        EXPECT_EQ(openURL(url(text)).absoluteString(), expected) << text;

    const std::pair<std::string_view, std::string_view> stripped[] = {
        {"https://example.com/a?b#c", "example.com/a?b#c"},
        {"//example.com/a", "example.com/a"},
        {"mailto:a@b.c", "a@b.c"},
        {"file:///tmp/a", "/tmp/a"},
        {"relative/path", "relative/path"},
        {"https://", "https://"},
    };
    for (const auto& [text, expected] : stripped)
        EXPECT_EQ(withoutScheme(url(text)).absoluteString(), expected) << text;
}

TEST(URLAdditions, DerivesFileNames) {
    // The suffix goes before the last extension only, and "%20" is not decoded or encoded again. A
    // folder keeps its trailing slash.
    EXPECT_EQ(appendingFilenameSuffix(url("file:///tmp/a%20b.tar.gz"), [] { return "-x"; }).absoluteString(),
              "file:///tmp/a%20b.tar-x.gz");
    EXPECT_EQ(appendingFilenameSuffix(url("file:///tmp/folder/"), [] { return "-1"; }).absoluteString(),
              "file:///tmp/folder-1/");
    EXPECT_THAT(timestamped(url("file:///tmp/a.txt")).absoluteString(),
                MatchesRegex("file:///tmp/a-[0-9]+\\.[0-9]+\\.txt"));
    EXPECT_THAT(timestamped(url("file:///tmp/noext")).absoluteString(), MatchesRegex("file:///tmp/noext-[0-9.]+"));
    // The pattern above would also accept a trailing dot, so its absence is checked separately.
    EXPECT_THAT(timestamped(url("file:///tmp/noext")).absoluteString(), ::testing::Not(::testing::EndsWith(".")));

    // The hash is taken over the URL's text, not the file's contents, so no such file has to
    // exist.
    auto digest = SHA256::hexString(SHA256::hash(std::string_view("file:///tmp/a.txt")));
    EXPECT_EQ(hashed(url("file:///tmp/a.txt"))->absoluteString(), "file:///tmp/a-" + digest + ".txt");
}

TEST(URLAdditions, CopiesSafely) {
    test::TemporaryDirectory folder;
    auto source = URL::fileURL(folder.path() / "source.txt", false);
    test::writeFile(source.filePath(), "contents");
    auto destination = URL::fileURL(folder.path() / "copy.txt", false);

    auto first = copySafelyIfNeeded(source, destination);
    ASSERT_TRUE(first) << first.error().debugDescription();
    EXPECT_EQ(*first, destination);
    EXPECT_EQ(test::readFile(destination.filePath()), "contents");

    // The destination already holds the same contents, so it is returned and no third entry
    // appears.
    auto same = copySafelyIfNeeded(source, destination);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, destination);
    EXPECT_EQ(entryCount(folder.path()), 2u);

    // With different contents at the destination, the copy goes to a timestamped name in the same
    // folder and the existing file is left as it was.
    test::writeFile(destination.filePath(), "different");
    auto beside = copySafelyIfNeeded(source, destination);
    ASSERT_TRUE(beside);
    EXPECT_NE(*beside, destination);
    EXPECT_THAT(beside->lastPathComponent(), MatchesRegex("copy-[0-9.]+\\.txt"));
    EXPECT_EQ(beside->deletingLastPathComponent(), destination.deletingLastPathComponent());
    EXPECT_EQ(test::readFile(beside->filePath()), "contents");
    EXPECT_EQ(test::readFile(destination.filePath()), "different");

    auto missing = copySafelyIfNeeded(URL::fileURL(folder.path() / "missing", false),
                                      URL::fileURL(folder.path() / "elsewhere", false));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().underlyingIs<POSIXError>());
}

TEST(URLAdditions, ComparesFileURLsAcrossTheDataVolume) {
    // The data volume prefix is ignored only at the start of a path, and a trailing slash makes no
    // difference. Both URLs must have the file scheme: a bare "/Users/al/a" does not equal its
    // file URL.
    EXPECT_TRUE(isEqual(url("file:///System/Volumes/Data/Users/al/a"), url("file:///Users/al/a")));
    EXPECT_TRUE(isEqual(url("file:///Users/al/a/"), url("file:///Users/al/a")));
    EXPECT_FALSE(isEqual(url("file:///Users/al/a"), url("file:///Users/al/b")));
    EXPECT_FALSE(isEqual(url("file:///Users/System/Volumes/Data"), url("file:///Users")));
    EXPECT_FALSE(isEqual(url("https://h/Users/al/a"), url("file:///Users/al/a")));
    EXPECT_FALSE(isEqual(url("file:///Users/al/a"), url("/Users/al/a")));
}

TEST(URLRequestAdditions, RendersACurlCommandSafeToPaste) {
    URLRequest request(url("https://h.example/a'b?c=d"));
    request.setHTTPMethod("POST");
    request.setValue("application/json", "Content-Type");
    // This header is absent from the command below. The omission goes by this exact spelling, as
    // the lower-case "cookie" further down is printed.
    request.setValue("secret=1", "Cookie");
    request.setValue("it's", "X-Note");
    std::string body = "{\"a\": \"'; rm -rf ~; '\"}";
    request.setHTTPBody(Bytes(body.begin(), body.end()));
    // A shell cannot escape a quote inside single quotes, so each one closes the string, adds \'
    // and opens it again: a'b becomes 'a'\''b'. Without this the body would end its quotes early
    // and "rm" would run as a command.
    EXPECT_EQ(cURLString(request), "curl --location --request POST 'https://h.example/a'\\''b?c=d' \\\n"
                                   "-H 'Content-Type: application/json' \\\n"
                                   "-H 'X-Note: it'\\''s' \\\n"
                                   "-d '{\"a\": \"'\\''; rm -rf ~; '\\''\"}'");

    URLRequest lowerCase(url("https://h/"));
    lowerCase.setValue("kept=1", "cookie");
    EXPECT_EQ(cURLString(lowerCase), "curl --location --request GET 'https://h/' \\\n-H 'cookie: kept=1'");

    URLRequest plain(url("https://h/"));
    // These bytes are not valid UTF-8 and cannot be shown as text, so the command has no -d part.
    plain.setHTTPBody(Bytes{0xff, 0xfe});
    EXPECT_EQ(cURLString(plain), "curl --location --request GET 'https://h/'");
    // A plain method is printed bare, but one with shell characters is quoted so that "$(id)" is
    // not executed.
    plain.setHTTPMethod("GET $(id)");
    EXPECT_EQ(cURLString(plain), "curl --location --request 'GET $(id)' 'https://h/'");
    EXPECT_EQ(cURLString(URLRequest()), "");
}

TEST(URLRequestAdditions, EncodesAndDecodesItsJSONForm) {
    URLRequest request(url("https://h/x"));
    request.setHTTPMethod("PUT");
    request.setValue("1", "A");
    request.setHTTPBody(Bytes{'h', 'i'});
    auto encoded = encodeURLRequest(request);
    // The body is stored as base64, "hi" being "aGk=". Fields that are not set are written as
    // null, not left out.
    EXPECT_EQ(encoded.toJSON(), R"({"body":"aGk=","headers":{"A":"1"},"method":"PUT","url":"https://h/x"})");
    EXPECT_EQ(encodeURLRequest(URLRequest()).toJSON(), R"({"body":null,"headers":null,"method":"GET","url":null})");

    auto decoded = decodeURLRequest(ValueReader(encoded));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, request);
    // Timeout and cache policy are not part of the JSON, so a decoded request has the defaults.
    EXPECT_EQ(decoded->timeoutInterval(), 60);
    EXPECT_EQ(decoded->cachePolicy(), URLRequest::CachePolicy::useProtocolCachePolicy);

    // Only the URL is required. A method, headers or body of the wrong form is dropped and the
    // default takes its place.
    auto lenient =
        decodeJSON(R"({"url": "https://h/", "method": 5, "headers": {"A": 1}, "body": "%%"})", decodeURLRequest);
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->httpMethod(), "GET");
    EXPECT_TRUE(lenient->allHTTPHeaderFields().empty());
    EXPECT_EQ(lenient->httpBody(), std::nullopt);

    struct Case {
        std::string_view json;
        DecodingError::Kind kind;
    };
    // Each way for the URL to fail has its own kind: key absent, null, text that does not parse,
    // wrong type. The last row fails earlier, as the top level is not an object.
    const Case failures[] = {
        {R"({"method": "GET"})", DecodingError::Kind::keyNotFound},
        {R"({"url": null})", DecodingError::Kind::valueNotFound},
        {R"({"url": "not a url"})", DecodingError::Kind::dataCorrupted},
        {R"({"url": 1})", DecodingError::Kind::typeMismatch},
        {R"([])", DecodingError::Kind::typeMismatch},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.json);
        auto failed = decodeJSON(c.json, decodeURLRequest);
        ASSERT_FALSE(failed);
        auto error = std::dynamic_pointer_cast<const DecodingError>(failed.error());
        // The cast yields null for another error type, so this must stop the test before kind() is
        // read.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), c.kind);
    }
}

TEST(HTTPURLResponseAdditions, AcceptsOnlyTwoHundreds) {
    // The codes sit on both edges of the range: 200 and 299 are in, 199 and 300 are out. isValid
    // and acceptableStatusCodes must agree on each.
    const std::pair<int, bool> cases[] = {{199, false}, {200, true}, {204, true}, {299, true}, {300, false}};
    for (auto [code, valid] : cases) {
        EXPECT_EQ(isValid(HTTPURLResponse{std::nullopt, code, {}}), valid) << code;
        EXPECT_EQ(acceptableStatusCodes.contains(code), valid) << code;
    }
}

TEST(URLRequest, KeepsHeaderFieldsWithoutRegardToCase) {
    URLRequest request(url("https://h/"));
    request.setValue("1", "Accept");
    request.addValue("2", "accept");
    request.setValue("x", "B");
    // Adding to an existing field joins the values with a comma and no space. The field keeps its
    // first spelling, "Accept", and setting nullopt removes "B" even when asked for as "b".
    EXPECT_EQ(request.value("ACCEPT"), "1,2");
    request.setValue(std::nullopt, "b");
    EXPECT_EQ(request.allHTTPHeaderFields(), (std::vector<std::pair<std::string, std::string>>{{"Accept", "1,2"}}));
}

} // namespace
} // namespace kolvane
