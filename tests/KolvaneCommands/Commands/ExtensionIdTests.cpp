/*
 * Checks how an extension or command identity is built, parsed, compared and stored, and which
 * texts may serve as a single file name. An identity is a name and an id joined by "__", and that
 * raw form underlies equality, hashing, the key and the JSON value. Parsing is stricter than
 * printing, so some identities can be printed but not read back. Rejected raw forms also write a
 * log line, which the tests capture along with the result.
 */
#include "KolvaneCommands/Commands/ExtensionId.hpp"
#include "KolvaneCommands/Commands/PathComponent.hpp"
#include "KolvaneKit/Helpers/Result.hpp"
#include "support/StandardOutputCapture.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <unordered_map>

namespace kolvane {
namespace {

using test::captureStandardOutput;

// Counts newline characters, so a last line without one is not included.
std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(ExtensionId, ParsesRawForms) {
    struct Case {
        std::string_view raw;
        std::optional<std::pair<std::string, std::string>> parsed;
    };
    // The text must split at "__" into exactly two parts, either of which may be empty. "a___b"
    // splits at the first two underscores and leaves "_b", while "a____b" gives a, an empty part
    // and b, which is three and is refused.
    const Case cases[] = {
        {"myext__dev", {{"myext", "dev"}}},
        {"abc.cmd__1234-ABCD", {{"abc.cmd", "1234-ABCD"}}},
        {"a___b", {{"a", "_b"}}},
        {"__", {{"", ""}}},
        {"a__", {{"a", ""}}},
        {"a____b", std::nullopt},
        {"a__b__c", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        std::optional<ExtensionId> id;
        auto output = captureStandardOutput([&] { id = ExtensionId::fromRawValue(c.raw); });
        ASSERT_EQ(id.has_value(), c.parsed.has_value());
        if (id) {
            EXPECT_EQ(std::pair(id->name, id->id), *c.parsed);
            // Each form that parses must print back to the same text.
            EXPECT_EQ(id->rawValue(), c.raw);
            EXPECT_EQ(output, "");
        } else {
            EXPECT_EQ(lineCount(output), 1u) << output;
            EXPECT_NE(output.find("\u2795 Commands [ExtensionId:"), std::string::npos) << output;
            EXPECT_TRUE(output.ends_with(": Invalid package command id: " + std::string(c.raw) + "\n")) << output;
        }
    }
}

TEST(ExtensionId, DerivedValues) {
    struct Case {
        ExtensionId id;
        std::string raw;
        std::optional<std::string> uuid;
        bool isDev;
        std::string commandName;
    };
    // An absent id and "dev" are one and the same: both print "__dev" and report no uuid. The
    // comparison is case-sensitive, so "DEV" is an ordinary uuid. The command name is what follows
    // the last dot, hence "c" for "a.b.c", the whole name when there is no dot, and an empty
    // string for "ext.".
    const Case cases[] = {
        {ExtensionId("myext", std::nullopt), "myext__dev", std::nullopt, true, "myext"},
        {ExtensionId("myext", "dev"), "myext__dev", std::nullopt, true, "myext"},
        {ExtensionId("abc.cmd", "1234-ABCD"), "abc.cmd__1234-ABCD", "1234-ABCD", false, "cmd"},
        {ExtensionId("abc", "cmd", "U-1"), "abc.cmd__U-1", "U-1", false, "cmd"},
        {ExtensionId("abc", "cmd", std::nullopt), "abc.cmd__dev", std::nullopt, true, "cmd"},
        {ExtensionId("a.b.c", "DEV"), "a.b.c__DEV", "DEV", false, "c"},
        {ExtensionId("ext.", std::nullopt), "ext.__dev", std::nullopt, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(c.id.rawValue(), c.raw);
        EXPECT_EQ(c.id.description(), c.raw);
        EXPECT_EQ(c.id.debugDescription(), c.raw);
        EXPECT_EQ(c.id.key(), "extension_" + c.raw);
        EXPECT_EQ(c.id.uuid(), c.uuid);
        EXPECT_EQ(c.id.isDev(), c.isDev);
        EXPECT_EQ(c.id.commandName(), c.commandName);
    }
}

TEST(ExtensionId, EqualityAndHashingUseTheRawForm) {
    // The parts differ but both print "a__b__c", which is enough to make them equal. Equal values
    // must also hash alike, or the unordered map below could hold both.
    const ExtensionId left("a__b", "c");
    const ExtensionId right("a", "b__c");
    EXPECT_EQ(left, right);
    EXPECT_EQ(std::hash<ExtensionId>{}(left), std::hash<ExtensionId>{}(right));
    EXPECT_NE(ExtensionId("a", "b"), ExtensionId("a", "B"));

    std::unordered_map<ExtensionId, int> table;
    table[left] = 1;
    // Finds the entry made through left and overwrites it, so the table keeps one entry with the
    // value 2.
    table[right] = 2;
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.at(ExtensionId("a__b", "c")), 2);

    // A name holding "__" prints a raw form that does not parse back.
    EXPECT_EQ(left.rawValue(), "a__b__c");
    std::optional<ExtensionId> parsed;
    captureStandardOutput([&] { parsed = ExtensionId::fromRawValue(left.rawValue()); });
    EXPECT_FALSE(parsed);
}

TEST(ExtensionId, JSONFormIsTheRawString) {
    const ExtensionId id("ext.cmd", std::nullopt);
    EXPECT_EQ(id.encoded(), Value("ext.cmd__dev"));
    EXPECT_EQ(id.encoded().toJSON(), "\"ext.cmd__dev\"");

    auto decoded = decodeJSON("\"ext.cmd__dev\"", ExtensionId::decode);
    ASSERT_TRUE(decoded) << decoded.error()->description();
    EXPECT_EQ(*decoded, id);
    EXPECT_EQ(decoded->name, "ext.cmd");

    struct Case {
        std::string_view json;
        DecodingError::Kind kind;
        std::string_view logged;
    };
    // Text that is a string but not a valid identity is corrupted data and is logged by the
    // parser. A value of another type, or null, fails before any parsing takes place and so logs
    // nothing.
    const Case failures[] = {
        {R"({"id": "abc"})", DecodingError::Kind::dataCorrupted, "Invalid package command id: abc"},
        {R"({"id": "a__b__c"})", DecodingError::Kind::dataCorrupted, "Invalid package command id: a__b__c"},
        {R"({"id": 12})", DecodingError::Kind::typeMismatch, ""},
        {R"({"id": {"name": "a", "id": "b"}})", DecodingError::Kind::typeMismatch, ""},
        {R"({"id": null})", DecodingError::Kind::valueNotFound, ""},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.json);
        // Expected needs a starting state, and a null error serves as the placeholder. If decoding
        // did not replace it, the cast to DecodingError below would give null and fail the test.
        Expected<ExtensionId> result = std::unexpected(nullptr);
        auto output = captureStandardOutput([&] {
            result = decodeJSON(c.json, [](const ValueReader& reader) -> Expected<ExtensionId> {
                // KOLVANE_TRY returns from the lambda with the error if the document is not an
                // object; otherwise it yields the keyed reader.
                auto keyed = KOLVANE_TRY(reader.keyed());
                return keyed.decode("id", ExtensionId::decode);
            });
        });
        ASSERT_FALSE(result);
        auto error = std::dynamic_pointer_cast<const DecodingError>(result.error());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), c.kind);
        // The path stops at "id", even where the value is an object with members of its own,
        // because the identity is expected to be one string.
        ASSERT_EQ(error->codingPath().size(), 1u);
        EXPECT_EQ(error->codingPath()[0].stringValue, "id");
        if (c.logged.empty()) {
            EXPECT_EQ(output, "");
        } else {
            EXPECT_TRUE(output.ends_with(std::string(c.logged) + "\n")) << output;
        }
    }
}

TEST(PathComponent, AcceptsOnlyOnePlainComponent) {
    struct Case {
        std::string_view text;
        bool plain;
    };
    // Only "." and ".." are special among dotted names, so "..." and ".hidden" pass. The NUL case
    // gives its length of 3 explicitly, since a view made from the bare literal would end after
    // "a" and be accepted.
    const Case cases[] = {
        {"myext", true}, {"1234-ABCD", true}, {".hidden", true},    {"...", true},
        {"a b", true},   {"", false},         {".", false},         {"..", false},
        {"a/b", false},  {"/abs", false},     {"trailing/", false}, {std::string_view("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(isPlainPathComponent(c.text), c.plain);
        // The checked form must agree with the plain predicate on each text and hand an accepted
        // one back unchanged.
        auto checked = plainPathComponent(c.text, "extension name");
        EXPECT_EQ(checked.has_value(), c.plain);
        if (checked) {
            EXPECT_EQ(*checked, c.text);
        }
    }
    // The second argument is the label that appears in the message, so the caller decides what the
    // rejected text is called.
    EXPECT_EQ(plainPathComponent("../x", "extension name").error().errorDescription(),
              "Invalid extension name \"../x\": it must be one plain file name (not empty, not \".\" or \"..\", "
              "without \"/\" or NUL)");
    // The NUL is shown as a backslash and a zero, two visible characters, so the message itself
    // contains no NUL that could cut it short.
    EXPECT_EQ(plainPathComponent(std::string_view("a\0b", 3), "command name").error().errorDescription(),
              "Invalid command name \"a\\0b\": it must be one plain file name (not empty, not \".\" or \"..\", "
              "without \"/\" or NUL)");
}

} // namespace
} // namespace kolvane
