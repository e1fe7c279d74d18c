/*
 * Feeds tables of URL texts through parsing, part access, file URL building, path editing and
 * reference resolution, and compares the results with exact text. The helper url() turns literals
 * into values, so a literal that fails to parse is recorded and the test goes on. Path accessors
 * give decoded text while absoluteString() keeps the encoded form, and many expectations rest on
 * that difference. The URLComponents tests take a URL apart and build others from single parts,
 * where url() gives no value if the parts do not fit together.
 */
#include "Platform/Foundation/URL.hpp"
#include "Platform/Foundation/URLComponents.hpp"

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>
#include <unordered_set>

namespace kolvane {
namespace {

// A failed parse does not stop the test, so the caller gets a stand-by URL to go on with.
// value_or() evaluates its argument even when the parse succeeded, so the fallback text must
// itself be valid.
URL url(std::string_view text) {
    auto parsed = URL::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(*URL::parse("invalid:"));
}

TEST(URL, ParsesReferencesAndRefusesInvalidText) {
    const std::string_view valid[] = {
        "https://example.com",
        "https://user:pw@example.com:8080/a/b?c=d&e#f",
        "mailto:a@b.c",
        "file:///tmp/a%20b/",
        "relative/path",
        "/absolute",
        "//host/path",
        "?query",
        "#fragment",
        "http://[::1]:80/",
        "urn:isbn:0451450523",
        "http://a/b;c=d/!$&'()*+,",
        "data:application/json;base64,eyJ9",
        "http://a/b?c=/?:@#/?",
        "HTTP://A.COM",
        "http://a:/",
    };
    for (auto text : valid) {
        SCOPED_TRACE(text);
        auto parsed = URL::parse(text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->absoluteString(), text);
    }
    // A percent sign needs two hex digits after it, which refuses %, a%2 and a%zz. 1a:b fails
    // because a scheme starts with a letter, and :x because its scheme is empty. Bytes outside
    // ASCII have to be percent-encoded before they are parsed.
    const std::string_view invalid[] = {
        "",     "a b",          "http://exa mple.com", "ht tp://x",    "%",    "a%zz",
        "a%2",  "http://a/<b>", "http://a/\"x\"",      "http://a/{x}", "a|b",  "x#y#z",
        "1a:b", "caf\xc3\xa9",  "http://[::1/",        "http://a:8o/", "a\\b", "[x]",
        "a\nb", "http://a/b^",  "http://a/`b`",        "http://[zz]/", "a\tb", ":x",
    };
    for (auto text : invalid) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(URL::parse(text));
    }
}

TEST(URL, SplitsIntoItsParts) {
    struct Case {
        std::string_view text;
        std::optional<std::string> scheme;
        std::optional<std::string> host;
        std::optional<int> port;
        std::string path;
        std::optional<std::string> query;
        std::optional<std::string> fragment;
        std::string last;
        std::string extension;
        bool directory;
    };
    // path() decodes %20 but query() keeps it, host() drops the brackets of [::1], and a
    // directory's trailing slash is left out of path() except at the root. A dot at the start or
    // end of a name makes no extension, so .hidden and x. have none.
    const Case cases[] = {
        {"https://user@Example.com:8080/a/b%20c.tar.gz?x=%20#top", "https", "Example.com", 8080, "/a/b c.tar.gz",
         "x=%20", "top", "b c.tar.gz", "gz", false},
        {"file:///Users/al/Folder/", "file", std::nullopt, std::nullopt, "/Users/al/Folder", std::nullopt, std::nullopt,
         "Folder", "", true},
        {"file:///", "file", std::nullopt, std::nullopt, "/", std::nullopt, std::nullopt, "/", "", true},
        {"https://example.com", "https", "example.com", std::nullopt, "", std::nullopt, std::nullopt, "", "", false},
        {"mailto:a@b.c", "mailto", std::nullopt, std::nullopt, "a@b.c", std::nullopt, std::nullopt, "a@b.c", "c",
         false},
        {"//host.example/p", std::nullopt, "host.example", std::nullopt, "/p", std::nullopt, std::nullopt, "p", "",
         false},
        {"docs/.hidden", std::nullopt, std::nullopt, std::nullopt, "docs/.hidden", std::nullopt, std::nullopt,
         ".hidden", "", false},
        {"http://[::1]:9/x.", "http", "::1", 9, "/x.", std::nullopt, std::nullopt, "x.", "", false},
        {"a?", std::nullopt, std::nullopt, std::nullopt, "a", "", std::nullopt, "a", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = url(c.text);
        EXPECT_EQ(parsed.scheme(), c.scheme);
        EXPECT_EQ(parsed.host(), c.host);
        EXPECT_EQ(parsed.port(), c.port);
        EXPECT_EQ(parsed.path(), c.path);
        EXPECT_EQ(parsed.query(), c.query);
        EXPECT_EQ(parsed.fragment(), c.fragment);
        EXPECT_EQ(parsed.lastPathComponent(), c.last);
        EXPECT_EQ(parsed.pathExtension(), c.extension);
        EXPECT_EQ(parsed.hasDirectoryPath(), c.directory);
    }
    // b%2Fc comes out as the single component b/c, so the path has to be split before it is
    // decoded. Doubled and trailing slashes add no empty component.
    EXPECT_EQ(url("file:///a/b%2Fc//d/").pathComponents(), (std::vector<std::string>{"/", "a", "b/c", "d"}));
    EXPECT_EQ(url("a/b").pathComponents(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(url("https://example.com").pathComponents().empty());
    EXPECT_EQ(url("https://al:pw@h/").user(), "al");
    EXPECT_TRUE(url("FILE:///a").isFileURL());
    EXPECT_FALSE(url("/a").isFileURL());
}

TEST(URL, MakesFileURLsWithEncodedPaths) {
    struct Case {
        std::string path;
        // Decides the trailing slash whatever the path says: /tmp/folder gains one with true,
        // /tmp/file/ loses it with false.
        std::optional<bool> directory;
        std::string_view absolute;
    };
    // Left as they are, # and ? would start a fragment or a query, and the % of 100% would be
    // taken for an escape, hence %23, %3F and %25.
    const Case cases[] = {
        {"/tmp/a b/c#d?.txt", false, "file:///tmp/a%20b/c%23d%3F.txt"},
        {"/tmp/100%/caf\xc3\xa9", false, "file:///tmp/100%25/caf%C3%A9"},
        {"/tmp/folder", true, "file:///tmp/folder/"},
        {"/tmp/folder/", true, "file:///tmp/folder/"},
        {"/tmp/file/", false, "file:///tmp/file"},
        {"/", true, "file:///"},
        {"/a;b=c@d:e", false, "file:///a;b=c@d:e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto file = URL::fileURL(c.path, c.directory);
        EXPECT_EQ(file.absoluteString(), c.absolute);
        EXPECT_TRUE(file.isFileURL());
        EXPECT_EQ(URL::parse(file.absoluteString()), file);
        // filePath() has no trailing slash, so the expected path loses it too. For the root that
        // would leave an empty path, so it is skipped.
        if (c.path.size() > 1) {
            EXPECT_EQ(file.filePath(),
                      std::filesystem::path(c.path.ends_with('/') ? c.path.substr(0, c.path.size() - 1) : c.path));
        }
    }

    test::TemporaryDirectory folder;
    test::writeFile(folder.path() / "file.txt", "x");
    // Without a hint the disk decides, and a path that does not exist counts as a file.
    EXPECT_TRUE(URL::fileURL(folder.path()).hasDirectoryPath());
    EXPECT_FALSE(URL::fileURL(folder.path() / "file.txt").hasDirectoryPath());
    EXPECT_FALSE(URL::fileURL(folder.path() / "missing").hasDirectoryPath());
    EXPECT_EQ(URL::fileURL("relative/x", false).path(), (std::filesystem::current_path() / "relative/x").string());
}

TEST(URL, AppendsAndRemovesPathComponentsAndExtensions) {
    struct Case {
        std::string_view name;
        URL result;
        // The full text, or just the part after base for results inside the temporary folder.
        std::string_view expected;
    };
    test::TemporaryDirectory folder;
    // Must exist before the table is built: the URLs are computed in its initialiser, and a
    // component appended without a hint is looked up on disk.
    std::filesystem::create_directory(folder.path() / "sub");
    auto base = URL::fileURL(folder.path(), true);
    // Edits change the path and leave query and fragment in place. Appending joins with a single
    // slash and encodes ? and # as data. In a first relative segment a colon becomes %3A, since
    // a:b would read as scheme a. The parent of a relative a is ./ because an empty text is no
    // valid URL. Extension edits work on the last component and keep a folder's slash.
    const Case cases[] = {
        {"file component", url("file:///a/").appendingPathComponent("b", false), "file:///a/b"},
        {"slash added", url("file:///a").appendingPathComponent("b c", false), "file:///a/b%20c"},
        {"directory", url("file:///a").appendingPathComponent("d", true), "file:///a/d/"},
        {"several components", url("file:///a/").appendingPathComponent("/b/c", false), "file:///a/b/c"},
        {"question mark", url("file:///a/").appendingPathComponent("what?#", false), "file:///a/what%3F%23"},
        {"host only", url("https://h.com").appendingPathComponent("x"), "https://h.com/x"},
        {"query and fragment stay", url("https://h.com/a?q=1#f").appendingPathComponent("b"),
         "https://h.com/a/b?q=1#f"},
        {"colon without scheme", url("?q").appendingPathComponent("a:b"), "a%3Ab?q"},
        {"empty component", url("https://h/a").appendingPathComponent(""), "https://h/a/"},
        {"folder on disk", base.appendingPathComponent("sub"), "sub/"},
        {"file on disk", base.appendingPathComponent("none"), "none"},
        {"parent of a file", url("file:///a/b/c.txt").deletingLastPathComponent(), "file:///a/b/"},
        {"parent of a folder", url("file:///a/b/").deletingLastPathComponent(), "file:///a/"},
        {"parent at the top", url("file:///a").deletingLastPathComponent(), "file:///"},
        {"root stays", url("file:///").deletingLastPathComponent(), "file:///"},
        {"parent keeps query", url("https://h/a?q").deletingLastPathComponent(), "https://h/?q"},
        {"relative single", url("a").deletingLastPathComponent(), "./"},
        {"relative pair", url("a/b").deletingLastPathComponent(), "a/"},
        {"extension added", url("file:///a/b").appendingPathExtension("txt"), "file:///a/b.txt"},
        {"extension on folder", url("file:///a/b/").appendingPathExtension("d"), "file:///a/b.d/"},
        {"empty extension", url("file:///a/b").appendingPathExtension(""), "file:///a/b"},
        {"extension on root", url("file:///").appendingPathExtension("x"), "file:///"},
        {"extension removed", url("file:///a/b.tar.gz").deletingPathExtension(), "file:///a/b.tar"},
        {"dot file kept", url("file:///a/.bashrc").deletingPathExtension(), "file:///a/.bashrc"},
        {"folder extension removed", url("file:///a/b.d/").deletingPathExtension(), "file:///a/b/"},
        {"only the last component", url("file:///a.b/c").deletingPathExtension(), "file:///a.b/c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.result.isFileURL() && c.result.absoluteString().starts_with(base.absoluteString()))
            EXPECT_EQ(c.result.absoluteString().substr(base.absoluteString().size()), c.expected);
        else
            EXPECT_EQ(c.result.absoluteString(), c.expected);
    }
}

TEST(URL, ResolvesReferencesAgainstABase) {
    auto base = url("http://a/b/c/d;p?q");
    // A relative path replaces what follows the last slash of the base, so g drops d;p?q. ?y
    // replaces the query alone, and #s keeps path and query. Dot segments go after the merge: ../g
    // turns /b/c/ into /b/g, and ../../../g stops at the root and gives /g.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {";x", "http://a/b/c/;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/../y", "http://a/b/c/y"},
    };
    for (const auto& [reference, expected] : cases) {
        SCOPED_TRACE(reference);
        auto resolved = base.resolving(reference);
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->absoluteString(), expected);
    }
    EXPECT_FALSE(base.resolving("a b"));
    // The trailing slash makes dist the current folder, so .. leads to /pkg/.
    EXPECT_EQ(url("file:///pkg/dist/").resolving("../src/index.ts")->absoluteString(), "file:///pkg/src/index.ts");
}

TEST(URL, ComparesByItsExactText) {
    EXPECT_NE(url("HTTP://a"), url("http://a"));
    EXPECT_NE(url("http://a/"), url("http://a"));
    EXPECT_EQ(url("file:///a%20b"), URL::fileURL("/a b", false));
    // Equal URLs must hash alike, or both copies of a could stay in the set.
    std::unordered_set<URL> set{url("a"), url("a"), url("b")};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_LT(url("a"), url("b"));
}

TEST(URLComponents, ReadsQueryItemsAndParts) {
    // b keeps its plus sign while %20 is decoded, c has a name but no value, the bare = has an
    // empty name and an empty value, d=e=f splits at its first =, and the & at the end adds an
    // item with an empty name and no value.
    auto components = URLComponents::parse("https://al@h.example:8080/p%20q?a=1&b=x%20y+z&c&=&d=e=f&#frag");
    ASSERT_TRUE(components);
    EXPECT_EQ(components->scheme(), "https");
    EXPECT_EQ(components->user(), "al");
    EXPECT_EQ(components->host(), "h.example");
    EXPECT_EQ(components->port(), 8080);
    EXPECT_EQ(components->path(), "/p q");
    EXPECT_EQ(components->percentEncodedPath(), "/p%20q");
    EXPECT_EQ(components->fragment(), "frag");
    EXPECT_EQ(components->queryItems(),
              (std::vector<URLQueryItem>{
                  {"a", "1"}, {"b", "x y+z"}, {"c", std::nullopt}, {"", ""}, {"d", "e=f"}, {"", std::nullopt}}));
    EXPECT_EQ(components->url()->absoluteString(), "https://al@h.example:8080/p%20q?a=1&b=x%20y+z&c&=&d=e=f&#frag");

    // Without a ? there is no list; with a bare ? there is a list without items.
    EXPECT_EQ(URLComponents(url("https://h/")).queryItems(), std::nullopt);
    EXPECT_EQ(URLComponents(url("https://h/?")).queryItems(), std::vector<URLQueryItem>{});
    EXPECT_FALSE(URLComponents::parse("a b"));
}

TEST(URLComponents, EncodesWhatItIsGiven) {
    URLComponents components;
    components.setScheme("HTTPS");
    components.setHost("example.com");
    components.setPath("/search/a b");
    // An & or # inside an item is encoded because it would end the item or the query. An = is
    // encoded in a name but stays in a value, since reading splits at the first one. An item
    // without a value, such as flag, is written without =.
    components.setQueryItems(
        std::vector<URLQueryItem>{{"q", "a b&c=d+e#\xc3\xa9/?"}, {"flag", std::nullopt}, {"k=&", "v"}, {"", ""}});
    components.setFragment("part two");
    EXPECT_EQ(components.string(),
              "https://example.com/search/a%20b?q=a%20b%26c=d+e%23%C3%A9/?&flag&k%3D%26=v&=#part%20two");
    auto built = components.url();
    ASSERT_TRUE(built);
    EXPECT_EQ(
        URLComponents(*built).queryItems(),
        (std::vector<URLQueryItem>{{"q", "a b&c=d+e#\xc3\xa9/?"}, {"flag", std::nullopt}, {"k=&", "v"}, {"", ""}}));

    components.setQueryItems(std::nullopt);
    components.setFragment(std::nullopt);
    EXPECT_EQ(components.url()->absoluteString(), "https://example.com/search/a%20b");
    components.setQueryItems(std::vector<URLQueryItem>{});
    EXPECT_EQ(components.url()->absoluteString(), "https://example.com/search/a%20b?");

    // The host is given without brackets and gets them in the text, which keeps its colons apart
    // from the one before the port.
    components.setHost("::1");
    components.setPort(8080);
    components.setQueryItems(std::nullopt);
    EXPECT_EQ(components.url()->absoluteString(), "https://[::1]:8080/search/a%20b");

    URLComponents broken;
    broken.setHost("h");
    // After a host a path must start with a slash, or the two would run together as hrelative.
    broken.setPercentEncodedPath("relative");
    EXPECT_FALSE(broken.url());
    URLComponents noHost;
    // Without a host, //x would be read back as the host x and not as a path.
    noHost.setPercentEncodedPath("//x");
    EXPECT_FALSE(noHost.url());
    URLComponents badScheme;
    // A scheme cannot start with a digit; the failure shows when url() is called.
    badScheme.setScheme("1x");
    badScheme.setPath("/a");
    EXPECT_FALSE(badScheme.url());
}

} // namespace
} // namespace kolvane
