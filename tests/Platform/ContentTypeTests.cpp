/*
 * Checks the content type graph: which types conform to which, how extensions and MIME types lead
 * to a type and back, and how items on disk are typed. Table-driven cases name types by identifier
 * and resolve them through the type() helper or compare them in expectLookups. The on-disk case
 * builds a temporary folder in which names and kinds of item contradict each other, to show which
 * of the two decides.
 */
#include "Platform/CoreServices/ContentType.hpp"

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>

namespace kolvane {
namespace {

// An ASSERT cannot be used in a function that returns a value, so an unknown identifier is
// recorded as a failure and the root type stands in, which lets the remaining cases run.
ContentType type(std::string_view identifier) {
    auto found = ContentType::withIdentifier(identifier);
    if (!found) ADD_FAILURE() << "unknown type " << identifier;
    return found.value_or(ContentType::item());
}

// A tag (extension or MIME type) and the identifier of the type it should find, if any.
struct TagCase {
    std::string_view tag;
    std::optional<std::string_view> identifier;
};

// Takes the lookup as a callable so that extensions and MIME types share one loop.
template <typename Lookup> void expectLookups(std::span<const TagCase> cases, Lookup lookup) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        std::optional<ContentType> found = lookup(c.tag);
        // A mismatch leaves this helper at once and skips the cases after it. Past this point
        // found and c.identifier are both set or both empty, so the dereference below is valid.
        ASSERT_EQ(found.has_value(), c.identifier.has_value());
        if (found) {
            EXPECT_EQ(found->identifier(), *c.identifier);
        }
    }
}

TEST(ContentType, ConformanceFollowsTheWholeGraph) {
    struct Case {
        std::string_view type;
        std::string_view other;
        bool conforms;
    };
    // Conformance runs upwards only: plain text is text, but text is not plain text. It also
    // follows several parents, so an SVG image is both an image and XML. JSON is text without
    // being plain text, and a folder is a directory but not data.
    const Case cases[] = {
        {"public.plain-text", "public.text", true},
        {"public.plain-text", "public.content", true},
        {"public.plain-text", "public.data", true},
        {"public.plain-text", "public.item", true},
        {"public.utf8-plain-text", "public.plain-text", true},
        {"public.text", "public.plain-text", false},
        {"public.png", "public.image", true},
        {"public.jpeg", "public.image", true},
        {"public.png", "public.jpeg", false},
        {"public.image", "public.text", false},
        {"public.json", "public.text", true},
        {"public.json", "public.plain-text", false},
        {"public.python-script", "public.source-code", true},
        {"com.netscape.javascript-source", "public.plain-text", true},
        {"public.zip-archive", "public.archive", true},
        {"public.zip-archive", "public.data", true},
        {"public.folder", "public.directory", true},
        {"public.folder", "public.data", false},
        {"com.apple.application-bundle", "public.directory", true},
        {"com.apple.application-bundle", "public.executable", true},
        {"public.svg-image", "public.image", true},
        {"public.svg-image", "public.xml", true},
        {"public.file-url", "public.url", true},
        {"public.item", "public.item", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " -> " + std::string(c.other));
        EXPECT_EQ(type(c.type).conforms(type(c.other)), c.conforms);
        // Asks the same question from the other end, so the two methods cannot drift apart. In the
        // last case a type is compared with itself, and both must say true.
        EXPECT_EQ(type(c.other).isSupertype(type(c.type)), c.conforms);
    }
}

TEST(ContentType, SupertypesAreNearestFirstAndEachOnce) {
    std::vector<std::string> identifiers;
    // Ordered by distance: public.text is one step away, data and content are two, and item comes
    // last.
    for (const auto& supertype : ContentType::plainText().supertypes())
        identifiers.push_back(supertype.identifier());
    // public.text sits in both hierarchies: under data (then item) and under content.
    EXPECT_EQ(identifiers, (std::vector<std::string>{"public.text", "public.data", "public.content", "public.item"}));
    // The root has nothing above it, and a type is not listed among its own supertypes, although
    // it conforms to itself.
    EXPECT_TRUE(ContentType::item().supertypes().empty());
}

TEST(ContentType, FilenameExtensionsMapToTypesAndBack) {
    // Case is ignored and one leading dot is dropped, so ".json" finds the same type as "json". A
    // lone "." leaves nothing to look up and finds no type, as does "".
    const TagCase cases[] = {
        {"txt", "public.plain-text"},
        {"PNG", "public.png"},
        {"jpg", "public.jpeg"},
        {"JPEG", "public.jpeg"},
        {".json", "public.json"},
        {"zip", "public.zip-archive"},
        {"md", "net.daringfireball.markdown"},
        {"ts", "com.microsoft.typescript"},
        {"app", "com.apple.application-bundle"},
        {"", std::nullopt},
        {"no-such-extension", std::nullopt},
        {".", std::nullopt},
    };
    expectLookups(cases, [](std::string_view tag) { return ContentType::withFilenameExtension(tag); });
    EXPECT_EQ(ContentType::jpeg().preferredFilenameExtension(), "jpg");
    // The preferred extension is the first of this list, so the order is part of what is checked.
    EXPECT_EQ(ContentType::jpeg().filenameExtensions(), (std::vector<std::string>{"jpg", "jpeg", "jpe"}));
    // An abstract type such as image has no extension of its own; it does not borrow one from png
    // or jpeg.
    EXPECT_EQ(ContentType::image().preferredFilenameExtension(), std::nullopt);
}

TEST(ContentType, AConstraintRejectsTypesOutsideIt) {
    EXPECT_EQ(ContentType::withFilenameExtension("png", ContentType::image()), ContentType::png());
    // A known extension outside the constraint gives no type at all, rather than falling back to
    // the constraint. SVG passes because it conforms to image as well as XML.
    EXPECT_EQ(ContentType::withFilenameExtension("xml", ContentType::image()), std::nullopt);
    EXPECT_EQ(ContentType::withFilenameExtension("svg", ContentType::image())->identifier(), "public.svg-image");
    EXPECT_EQ(ContentType::withMIMEType("text/plain", ContentType::image()), std::nullopt);
}

TEST(ContentType, MIMETypesMapToTypesAndBack) {
    // Case and parameters such as "; charset=UTF-8" do not affect the match. Several MIME types
    // may lead to one type, as both JavaScript spellings do.
    const TagCase cases[] = {
        {"text/plain", "public.plain-text"},
        {"Text/Plain; charset=UTF-8", "public.plain-text"},
        {"image/png", "public.png"},
        {"application/json", "public.json"},
        {"application/zip", "public.zip-archive"},
        {"inode/directory", "public.folder"},
        {"text/javascript", "com.netscape.javascript-source"},
        {"application/javascript", "com.netscape.javascript-source"},
        {"application/x-unknown-thing", std::nullopt},
        {"", std::nullopt},
    };
    expectLookups(cases, [](std::string_view tag) { return ContentType::withMIMEType(tag); });
    EXPECT_EQ(ContentType::plainText().preferredMIMEType(), "text/plain");
    EXPECT_EQ(ContentType::jpeg().preferredMIMEType(), "image/jpeg");
    EXPECT_EQ(ContentType::sourceCode().preferredMIMEType(), std::nullopt);
}

TEST(ContentType, UnknownIdentifiersHaveNoType) {
    EXPECT_EQ(ContentType::withIdentifier("public.no-such-type"), std::nullopt);
    EXPECT_EQ(ContentType::withIdentifier(""), std::nullopt);
    EXPECT_EQ(ContentType::withIdentifier("public.png"), ContentType::png());
}

TEST(ContentType, ItemsOnDiskAreTypedByKindThenExtension) {
    test::TemporaryDirectory folder;
    const auto root = folder.path();
    test::writeFile(root / "notes.TXT", "hello");
    test::writeFile(root / "photo.png", "not really a png");
    test::writeFile(root / "blob.unknownext", "x");
    // A regular file with a bundle's extension: app names a directory type, so the file is typed
    // as plain data.
    test::writeFile(root / "Fake.app", "a file, not a bundle");
    // The reverse conflict: a directory with a file type's extension stays a folder.
    std::filesystem::create_directories(root / "plain folder.json");
    std::filesystem::create_directories(root / "Tool.app");
    std::filesystem::create_directory_symlink(root / "Tool.app", root / "link");

    EXPECT_EQ(ContentType::ofItem(root / "notes.TXT"), ContentType::plainText());
    EXPECT_EQ(ContentType::ofItem(root / "photo.png"), ContentType::png());
    EXPECT_EQ(ContentType::ofItem(root / "blob.unknownext"), ContentType::data());
    EXPECT_EQ(ContentType::ofItem(root / "Fake.app"), ContentType::data());
    EXPECT_EQ(ContentType::ofItem(root / "plain folder.json"), ContentType::folder());
    EXPECT_EQ(ContentType::ofItem(root / "Tool.app"), ContentType::applicationBundle());
    EXPECT_EQ(ContentType::ofItem(root / "link"), ContentType::folder()); // a link is followed, its own name typed
    // A missing item has no type, even though its extension is a known one.
    EXPECT_EQ(ContentType::ofItem(root / "missing.txt"), std::nullopt);
}

} // namespace
} // namespace kolvane
