/*
 * Pulls typed records out of JSON and pins down what comes back, both on success and on failure. A
 * decode function gets a reader for the document's root, opens it as a keyed reader and asks for
 * one field after another; each step returns an Expected, and the first error is passed straight
 * up to the caller of decodeJSON. Nested readers and lists extend the coding path on the way down,
 * so an error from deep inside still tells where it arose. The failure tests cast that error back
 * to DecodingError and compare its kind, path and texts; the last test starts from a Value built
 * in memory instead of from JSON.
 */
#include "Platform/Foundation/ValueDecoder.hpp"

#include <gtest/gtest.h>

namespace kolvane {
namespace {

// A small record in the shape of the system's manifests: required and optional
// fields, a nested record and a list of records.
struct Item {
    std::int64_t id;
};

struct Record {
    std::string name;
    // Empty both when the key is missing and when it holds null; the two can't be told apart after
    // decoding.
    std::optional<std::int64_t> version;
    std::optional<URL> homepage;
    std::optional<Bytes> icon;
    std::string authorName;
    std::vector<Item> items;
    // An absent list stays nullopt, which differs from a list that is present but empty.
    std::optional<std::vector<std::string>> tags;
    bool operator==(const Record&) const = default;
};

// Comparing two std::vector<Item> needs this; it is found through the namespace of Item, so it has
// to stay in the same one.
bool operator==(const Item& a, const Item& b) {
    return a.id == b.id;
}

Expected<Item> decodeItem(const ValueReader& reader) {
    auto keyed = reader.keyed();
    if (!keyed) return std::unexpected(keyed.error());
    auto id = keyed->integer("id");
    if (!id) return std::unexpected(id.error());
    return Item{*id};
}

// The order of the reads decides which fault is reported when a document has several: a bad name
// hides a bad version, wherever the two stand in the JSON text. A field added here takes its place
// in that order.
Expected<Record> decodeRecord(const ValueReader& reader) {
    auto keyed = reader.keyed();
    if (!keyed) return std::unexpected(keyed.error());
    Record record;
    auto name = keyed->text("name");
    if (!name) return std::unexpected(name.error());
    record.name = *name;
    // Two layers come back: the outer Expected is false for a failed read, the inner optional is
    // empty for an absent value. The check below therefore lets a null version through, and the
    // dereference copies the optional, not the number.
    auto version = keyed->optionalInteger("version");
    if (!version) return std::unexpected(version.error());
    record.version = *version;
    auto homepage = keyed->optionalURL("homepage");
    if (!homepage) return std::unexpected(homepage.error());
    record.homepage = *homepage;
    auto icon = keyed->optionalData("icon");
    if (!icon) return std::unexpected(icon.error());
    record.icon = *icon;
    // The author is required, and its reader carries "author" in its path. That is why an empty
    // author object fails with the path "author" and not with an empty one.
    auto author = keyed->nested("author");
    if (!author) return std::unexpected(author.error());
    auto authorName = author->text("name");
    if (!authorName) return std::unexpected(authorName.error());
    record.authorName = *authorName;
    // decodeItem runs on the elements in turn and the list adds the index to the path. With
    // [{"id": 1}, {"id": "2"}] the second element fails at items, Index 1, id, and no partial list
    // is returned.
    auto items = keyed->list("items", decodeItem);
    if (!items) return std::unexpected(items.error());
    record.items = *items;
    auto tags = keyed->optionalTextList("tags");
    if (!tags) return std::unexpected(tags.error());
    record.tags = *tags;
    return record;
}

// Joins the string forms of the keys with slashes, so that a path can be compared with a literal:
// items, Index 1 and id give "items/Index 1/id". The path of the root gives an empty text.
std::string pathText(const CodingPath& path) {
    std::string text;
    for (const auto& key : path)
        text += (text.empty() ? "" : "/") + key.stringValue;
    return text;
}

TEST(ValueDecoder, ReadsRecordsIgnoringUnknownKeysAndTreatingNullAsAbsent) {
    auto full = decodeJSON(R"({"name": "ext", "version": 3.0, "homepage": "https://a.example/x", "icon": "aGkh",
                              "author": {"name": "Al", "extra": 1}, "items": [{"id": 1}, {"id": 2}],
                              "tags": ["a"], "unknown": [1, 2]})",
                           decodeRecord);
    // Has to be an ASSERT: the lines below dereference the result, which holds no record after a
    // failure.
    ASSERT_TRUE(full) << full.error()->description();
    EXPECT_EQ(full->name, "ext");
    // Written as 3.0 in the document; a number with an integral value can be read as an integer,
    // whatever its spelling.
    EXPECT_EQ(full->version, 3);
    EXPECT_EQ(full->homepage, URL::parse("https://a.example/x"));
    // Base64 turns four characters into three bytes, here "aGkh" into "hi!".
    EXPECT_EQ(full->icon, (Bytes{'h', 'i', '!'}));
    EXPECT_EQ(full->authorName, "Al");
    EXPECT_EQ(full->items, (std::vector<Item>{{1}, {2}}));
    EXPECT_EQ(full->tags, std::vector<std::string>{"a"});

    auto sparse = decodeJSON(R"({"name": "ext", "version": null, "homepage": null, "author": {"name": "Al"},
                                "items": []})",
                             decodeRecord);
    ASSERT_TRUE(sparse) << sparse.error()->description();
    // The version is an explicit null while the tags are missing altogether; both must end as
    // nullopt.
    EXPECT_EQ(sparse->version, std::nullopt);
    EXPECT_EQ(sparse->homepage, std::nullopt);
    EXPECT_EQ(sparse->tags, std::nullopt);
    EXPECT_TRUE(sparse->items.empty());
}

// The path tells two situations apart. A missing key is reported at the container that lacks it,
// so a missing name gives "" at the root and "author" inside the author; a value that is present
// but wrong is reported at its own key. A value of another kind is a typeMismatch, whereas a
// number that Int can't hold, such as 1.5 or 1e19 (the maximum is about 9.22e18), is
// dataCorrupted.
TEST(ValueDecoder, FailsWithTheKindPathAndTextOfEachFault) {
    using Kind = DecodingError::Kind;
    struct Case {
        std::string_view json;
        Kind kind;
        std::string_view path;
        std::string_view description;
    };
    const Case cases[] = {
        {R"({"author": {"name": "Al"}, "items": []})", Kind::keyNotFound, "",
         R"(No value associated with key CodingKeys(stringValue: "name", intValue: nil) ("name").)"},
        {R"({"name": 5, "author": {"name": "Al"}, "items": []})", Kind::typeMismatch, "name",
         "Expected to decode String but found a number instead."},
        {R"({"name": null, "author": {"name": "Al"}, "items": []})", Kind::valueNotFound, "name",
         "Expected String value but found null instead."},
        {R"({"name": "x", "version": "1", "author": {"name": "Al"}, "items": []})", Kind::typeMismatch, "version",
         "Expected to decode Int but found a string instead."},
        {R"({"name": "x", "version": true, "author": {"name": "Al"}, "items": []})", Kind::typeMismatch, "version",
         "Expected to decode Int but found a boolean instead."},
        {R"({"name": "x", "version": 1.5, "author": {"name": "Al"}, "items": []})", Kind::dataCorrupted, "version",
         "Parsed JSON number <1.5> does not fit in Int."},
        {R"({"name": "x", "version": 1e19, "author": {"name": "Al"}, "items": []})", Kind::dataCorrupted, "version",
         "Parsed JSON number <1e+19> does not fit in Int."},
        {R"({"name": "x", "homepage": "a b", "author": {"name": "Al"}, "items": []})", Kind::dataCorrupted, "homepage",
         "Invalid URL string."},
        {R"({"name": "x", "icon": "a", "author": {"name": "Al"}, "items": []})", Kind::dataCorrupted, "icon",
         "Encountered Data is not valid Base64."},
        {R"({"name": "x", "author": [], "items": []})", Kind::typeMismatch, "author",
         "Expected to decode Dictionary<String, Any> but found an array instead."},
        {R"({"name": "x", "author": {}, "items": []})", Kind::keyNotFound, "author",
         R"(No value associated with key CodingKeys(stringValue: "name", intValue: nil) ("name").)"},
        {R"({"name": "x", "author": {"name": "Al"}, "items": {}})", Kind::typeMismatch, "items",
         "Expected to decode Array<Any> but found a dictionary instead."},
        {R"({"name": "x", "author": {"name": "Al"}, "items": [{"id": 1}, {"id": "2"}]})", Kind::typeMismatch,
         "items/Index 1/id", "Expected to decode Int but found a string instead."},
        {R"({"name": "x", "author": {"name": "Al"}, "items": [{"id": 1}, null]})", Kind::valueNotFound, "items/Index 1",
         "Expected Dictionary<String, Any> value but found null instead."},
        {R"({"name": "x", "author": {"name": "Al"}, "items": [], "tags": [1]})", Kind::typeMismatch, "tags/Index 0",
         "Expected to decode String but found a number instead."},
        {R"(["name"])", Kind::typeMismatch, "",
         "Expected to decode Dictionary<String, Any> but found an array instead."},
        {R"({"name": )", Kind::dataCorrupted, "", "The given data was not valid JSON."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto record = decodeJSON(c.json, decodeRecord);
        ASSERT_FALSE(record);
        // The Expected carries a general error pointer. The cast yields null for an error of
        // another class, which the next line catches before anything is dereferenced.
        auto error = std::dynamic_pointer_cast<const DecodingError>(record.error());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), c.kind);
        EXPECT_EQ(pathText(error->codingPath()), c.path);
        EXPECT_EQ(error->contextDescription(), c.description);
    }
}

TEST(ValueDecoder, ErrorsDescribeThemselves) {
    // The return type is spelled out because the branches return different types, std::unexpected
    // and Expected, from which no single type could be deduced.
    auto missing = decodeJSON(R"({"author": {}})", [](const ValueReader& reader) -> Expected<std::string> {
        auto keyed = reader.keyed();
        if (!keyed) return std::unexpected(keyed.error());
        auto author = keyed->nested("author");
        if (!author) return std::unexpected(author.error());
        return author->text("name");
    });
    ASSERT_FALSE(missing);
    auto error = std::dynamic_pointer_cast<const DecodingError>(missing.error());
    ASSERT_TRUE(error);
    // The missing key is carried as a key and there is no type name; the mismatch further down is
    // the reverse case and does name its type.
    EXPECT_EQ(error->key(), CodingKey::key("name"));
    EXPECT_EQ(error->typeName(), std::nullopt);
    EXPECT_EQ(error->localizedDescription(), "The data couldn't be read because it is missing.");
    EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(error->code(), 4865);
    // The debug description is printed as a quoted text inside the whole, so its own quotes appear
    // with backslashes.
    EXPECT_EQ(
        error->description(),
        R"(keyNotFound(CodingKeys(stringValue: "name", intValue: nil), Context(codingPath: [CodingKeys(stringValue: "author", intValue: nil)], debugDescription: "No value associated with key CodingKeys(stringValue: \"name\", intValue: nil) (\"name\").", underlyingError: nil)))");

    // Built by hand, without a document, to get an index into the path: an index key prints a
    // number as its intValue, a named key prints nil.
    auto mismatch = DecodingError::typeMismatch("Bool", {CodingKey::key("a"), CodingKey::index(2)},
                                                DecodingText::typeMismatch("Bool", "a string"));
    EXPECT_EQ(mismatch->typeName(), "Bool");
    EXPECT_EQ(mismatch->code(), 4864);
    EXPECT_EQ(mismatch->localizedDescription(), "The data couldn't be read because it isn't in the correct format.");
    EXPECT_EQ(mismatch->codingPath()[1].description(), R"(Index(stringValue: "Index 2", intValue: 2))");
    EXPECT_EQ(
        mismatch->description(),
        R"(typeMismatch(Bool, Context(codingPath: [CodingKeys(stringValue: "a", intValue: nil), Index(stringValue: "Index 2", intValue: 2)], debugDescription: "Expected to decode Bool but found a string instead.", underlyingError: nil)))");

    auto corrupted = Value::fromJSON("{");
    ASSERT_FALSE(corrupted);
    // Just the beginning is compared, up to the code of the underlying error; the wording after it
    // is left open.
    EXPECT_TRUE(corrupted.error()->description().starts_with(
        R"(dataCorrupted(Context(codingPath: [], debugDescription: "The given data was not valid JSON.", underlyingError: Optional(Error Domain=NSCocoaErrorDomain Code=3840 )"));
}

TEST(ValueDecoder, ReadsMapsAndCustomValuesWithTheirPaths) {
    Value document(ValueMap{{"counts", ValueMap{{"a", 1}, {"b", "two"}}}, {"mode", "view"}});
    auto keyed = KeyedReader::make(document);
    ASSERT_TRUE(keyed);
    // One bad value fails the whole map: "a" reads as 1, but "b" is a text, so the caller gets an
    // error with the path counts/b and no half-filled map.
    auto counts = keyed->map("counts", [](const ValueReader& reader) { return reader.integer(); });
    ASSERT_FALSE(counts);
    EXPECT_EQ(pathText(std::dynamic_pointer_cast<const DecodingError>(counts.error())->codingPath()), "counts/b");

    enum class Mode { view, noView };
    // A custom reader can fail in two ways: text() reports a value that is not a text, and a text
    // outside the two known names becomes a dataCorrupted error made by the reader itself.
    auto readMode = [](const ValueReader& reader) -> Expected<Mode> {
        auto text = reader.text();
        if (!text) return std::unexpected(text.error());
        if (*text == "view") return Mode::view;
        if (*text == "no-view") return Mode::noView;
        return std::unexpected(reader.dataCorrupted("Cannot initialize Mode from invalid String value " + *text));
    };
    EXPECT_EQ(keyed->decode("mode", readMode), Mode::view);
    // The read succeeds with an empty optional, hence the separate checks of the outer and the
    // inner layer.
    auto absent = keyed->optionalDecode("absent", readMode);
    ASSERT_TRUE(absent);
    EXPECT_EQ(*absent, std::nullopt);
    EXPECT_TRUE(keyed->contains("mode"));
    EXPECT_FALSE(keyed->contains("absent"));
}

} // namespace
} // namespace kolvane
