/*
 * Checks how an extension manifest becomes JSON, either with its keys in a fixed order or plainly
 * with sorted keys. Encoding with kOrdered puts a numbered prefix such as "__kol__01" on the keys
 * of the manifest's records, so that sorting the keys as text yields the wanted order;
 * removingManifestKeyPrefixes takes such prefixes out of a text again. The tests go from a single
 * key over the prefixed value to the finished string and the written package.json. fullManifest
 * and kFullFile describe the same manifest as an object and as text, so a change to one needs the
 * matching change to the other.
 */
#include "KolvaneCommands/Commands/ExtensionManifest.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kolvane {
namespace {

// The user info that switches the prefixes on. The value has to be the Boolean true, as other
// types under the same key leave them off.
const ValueMap kOrdered{{std::string(ManifestKey::kUserInfoKey), Value(true)}};

// Fills the first five fields by position. The default value stays unset unless the caller assigns
// it afterwards, as fullManifest does for "city" but not for "apiKey".
ExtensionPreference preference(std::string name, ExtensionPreference::Kind type, bool required, std::string title,
                               std::string description) {
    return {std::move(name), type, required, std::move(title), std::move(description)};
}

// A title that holds the reserved prefix, a "/" in a text, nested preferences,
// debug and dependencies.
ExtensionManifest fullManifest() {
    ExtensionManifest manifest;
    manifest.name = "weather";
    manifest.title = "Weather __kol__05 now";
    manifest.description = "Forecasts/days";
    manifest.icon = "icon.png";
    manifest.keywords = std::vector<std::string>{"rain"};
    auto city = preference("city", ExtensionPreference::Kind::textfield, false, "City", "Where");
    city.default_ = "Oslo";
    // The fields go by position: name, title, description, icon, keywords, mode, preferences. The
    // icon is nullopt, which is why kFullFile has no "icon" line inside the command.
    manifest.commands = {{"forecast", "Forecast", "Shows it", std::nullopt, std::vector<std::string>{"week"}, "view",
                          std::vector<ExtensionPreference>{city}}};
    manifest.preferences = {{preference("apiKey", ExtensionPreference::Kind::password, true, "API Key", "Your key")}};
    manifest.debug = ExtensionManifest::Debug{KeyboardShortcut({"cmd", "shift"}, "r")};
    // Here typescript comes first, yet kFullFile expects "@types/kolvane-commands" before it:
    // dependency names come out sorted, and "@" sorts before "t".
    manifest.devDependencies = {{{"typescript", "^5.0.0"}, {"@types/kolvane-commands", "1.0.0"}}};
    return manifest;
}

// Compared byte for byte, so the two-space indent counts and the text ends at the closing brace
// without a newline.
constexpr std::string_view kFullFile = R"({
  "name": "weather",
  "title": "Weather __kol__05 now",
  "description": "Forecasts/days",
  "icon": "icon.png",
  "keywords": [
    "rain"
  ],
  "commands": [
    {
      "name": "forecast",
      "title": "Forecast",
      "description": "Shows it",
      "keywords": [
        "week"
      ],
      "mode": "view",
      "preferences": [
        {
          "name": "city",
          "type": "textfield",
          "required": false,
          "title": "City",
          "description": "Where",
          "default": "Oslo"
        }
      ]
    }
  ],
  "preferences": [
    {
      "name": "apiKey",
      "type": "password",
      "required": true,
      "title": "API Key",
      "description": "Your key"
    }
  ],
  "debug": {
    "reloadShortcut": {
      "key": "r",
      "modifiers": [
        "cmd",
        "shift"
      ]
    }
  },
  "devDependencies": {
    "@types/kolvane-commands": "1.0.0",
    "typescript": "^5.0.0"
  }
})";

// No debug section: the dependencies follow the commands directly.
constexpr std::string_view kNoDebugFile = R"({
  "name": "n",
  "title": "t",
  "description": "d",
  "icon": "i",
  "license": "MIT",
  "commands": [
    {
      "name": "c",
      "title": "t",
      "description": "d",
      "icon": "c.png",
      "mode": "no-view"
    }
  ],
  "devDependencies": {
    "typescript": "^5.0.0"
  }
})";

TEST(ManifestKey, TextForm) {
    EXPECT_EQ((ManifestKey{0, "name", std::nullopt}.stringValue()), "name");
    EXPECT_EQ((ManifestKey{0, "name", "__kol__"}.stringValue()), "__kol__01name");
    // The number is the index plus one, padded to two digits: index 0 gives "01" and index 9 gives
    // "10". Without the padding, "10" would sort before "2".
    EXPECT_EQ((ManifestKey{9, "devDependencies", "__kol__"}.stringValue()), "__kol__10devDependencies");

    struct Case {
        std::string_view what;
        ValueMap userInfo;
        bool prefixed;
    };
    // A missing key or a value of the wrong type means no prefix rather than an error, so the text
    // "true" and the number 1 behave like false.
    const Case cases[] = {
        {"true", kOrdered, true},
        {"false", {{std::string(ManifestKey::kUserInfoKey), Value(false)}}, false},
        {"missing", {}, false},
        {"text", {{std::string(ManifestKey::kUserInfoKey), Value("true")}}, false},
        {"number", {{std::string(ManifestKey::kUserInfoKey), Value(1)}}, false},
        {"other key", {{"com.kolvane.other", Value(true)}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ManifestKey::prefixFor(c.userInfo).has_value(), c.prefixed);
    }
}

// The writer stops the process when it is given a name outside its table. EXPECT_DEATH runs the
// block in a child process and matches the child's error output, so the test program itself
// carries on.
TEST(ManifestKeyedWriterDeathTest, StopsForAKeyOutsideItsTable) {
    static constexpr std::string_view kNames[] = {"name", "title"};
    EXPECT_DEATH(
        {
            ManifestKeyedWriter writer(kNames, kOrdered);
            writer.write("icon", Value("i"));
        },
        "icon is not a manifest key of this record");
}

TEST(OrderedManifestEncoding, PrefixesOnlyTheOrderedRecords) {
    const auto encoded = fullManifest().encoded(kOrdered);
    std::vector<std::string> keys;
    for (const auto& [key, _] : *encoded.asMap())
        keys.push_back(key);
    // The jump from 05 to 07 comes from the unset license: a key's number is its place in the
    // table, not a count of the keys written.
    EXPECT_EQ(keys, (std::vector<std::string>{"__kol__01name", "__kol__02title", "__kol__03description",
                                              "__kol__04icon", "__kol__05keywords", "__kol__07commands",
                                              "__kol__08preferences", "__kol__09debug", "__kol__10devDependencies"}));
    // Commands and preferences are numbered by tables of their own, so "preferences" is 08 in the
    // manifest but 07 in a command.
    const auto& command = encoded.find("__kol__07commands")->asList()->front();
    EXPECT_TRUE(command.find("__kol__06mode"));
    EXPECT_TRUE(command.find("__kol__07preferences")->asList()->front().find("__kol__08default"));
    EXPECT_TRUE(encoded.find("__kol__08preferences")->asList()->front().find("__kol__03required"));
    // The prefix is on "debug" itself, while the keys below it stay bare and alphabetical. The
    // same goes for the names inside the dependencies.
    EXPECT_EQ(encoded.find("__kol__09debug")->toJSON(),
              R"({"reloadShortcut":{"key":"r","modifiers":["cmd","shift"]}})");
    EXPECT_TRUE(encoded.find("__kol__10devDependencies")->find("typescript"));

    // The prefixed form is never read back.
    auto decoded = ExtensionManifest::fromJSON(encoded.toJSON());
    // Decoding looks for the bare "name" and finds "__kol__01name" instead, so it fails at that
    // required key.
    ASSERT_FALSE(decoded);
    auto error = std::dynamic_pointer_cast<const DecodingError>(decoded.error());
    ASSERT_TRUE(error && error->key());
    EXPECT_EQ(error->key()->stringValue, "name");
}

TEST(OrderedManifestEncoding, WritesTheFixedOrderByteForByte) {
    struct Case {
        std::string_view what;
        ExtensionManifest manifest;
        std::string_view file;
    };
    ExtensionManifest noDebug;
    noDebug.name = "n";
    noDebug.title = "t";
    noDebug.description = "d";
    noDebug.icon = "i";
    noDebug.license = "MIT";
    // By position again: the two nullopt values are the keywords and the preferences, and
    // kNoDebugFile has neither key in its command.
    noDebug.commands = {{"c", "t", "d", "c.png", std::nullopt, "no-view", std::nullopt}};
    noDebug.devDependencies = {{{"typescript", "^5.0.0"}}};
    const Case cases[] = {{"full", fullManifest(), kFullFile}, {"no debug", noDebug, kNoDebugFile}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto text = c.manifest.orderedJSONString();
        EXPECT_EQ(text, c.file);
        auto decoded = ExtensionManifest::fromJSON(text);
        ASSERT_TRUE(decoded) << decoded.error()->description();
        // The round trip also shows that "__kol__05" inside the full manifest's title survives,
        // since it stands in a value and not in a key.
        EXPECT_EQ(*decoded, c.manifest);
    }
}

TEST(OrderedManifestEncoding, PlainEncodingSortsKeys) {
    ExtensionManifest manifest;
    manifest.name = "n";
    manifest.title = "t";
    manifest.description = "d";
    manifest.icon = "i";
    // An empty command list is still written as [], while unset optional fields such as the
    // license leave no key at all.
    EXPECT_EQ(manifest.encoded().toJSON(), R"({"commands":[],"description":"d","icon":"i","name":"n","title":"t"})");
    EXPECT_EQ(manifest.encoded({{std::string(ManifestKey::kUserInfoKey), Value("true")}}).toJSON(),
              manifest.encoded().toJSON());
}

// A quoted text counts as a key when a colon follows it, even after a line break. Within a key the
// prefix goes wherever it occurs, so "a__kol__01b__kol__02c" becomes "abc", but it needs two
// digits behind it: "__kol__1x" stays as it is.
TEST(OrderedManifestEncoding, RemovesPrefixesFromKeysOnly) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {R"({"name":"__kol__01x"})", R"({"name":"__kol__01x"})"},
        {R"({"__kol__01name":"v"})", R"({"name":"v"})"},
        {R"({"__kol__10x": 1})", R"({"x": 1})"},
        {"{\"__kol__01a\"\n  :\"__kol__02b\"}", "{\"a\"\n  :\"__kol__02b\"}"},
        // Exactly two digits go with the prefix.
        {R"({"__kol__123": 1})", R"({"3": 1})"},
        {R"({"__kol__1x": 1, "__kol__": 2})", R"({"__kol__1x": 1, "__kol__": 2})"},
        {R"({"a__kol__01b__kol__02c": 1})", R"({"abc": 1})"},
        // Escaped quotes inside texts do not end them.
        {R"({"t":"say \"__kol__01\": no","__kol__02k":[]})", R"({"t":"say \"__kol__01\": no","k":[]})"},
        {R"(["__kol__01a", "__kol__02b"])", R"(["__kol__01a", "__kol__02b"])"},
        {"", ""},
        {"not json", "not json"},
        // Broken texts are scanned to their end.
        {R"({"__kol__01a)", R"({"__kol__01a)"},
        {R"({"__kol__01a\)", R"({"__kol__01a\)"},
        // Invalid UTF-8 is repaired, not refused.
        {"{\"__kol__01a\":\"\xff\"}", "{\"a\":\"\xEF\xBF\xBD\"}"},
        {"\"\xE2\x82\"", "\"\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(removingManifestKeyPrefixes(c.in), c.out);
    }
}

TEST(OrderedManifestEncoding, WritesPackageJSONIntoTheFolder) {
    test::TemporaryDirectory folder;
    const auto file = folder.path() / "package.json";
    // The old content must be replaced as a whole, not appended to or refused.
    test::writeFile(file, "old");
    ASSERT_TRUE(fullManifest().writePackageJSON(URL::fileURL(folder.path(), true)));
    EXPECT_EQ(test::readFile(file), kFullFile);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask 07777 drops the file type bits but keeps setuid, setgid and sticky next to the
    // permissions, so the comparison covers those as well.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

    // The target folder has to exist already: writing does not create it, and the failure comes
    // back as an error value.
    auto missing = fullManifest().writePackageJSON(URL::fileURL(folder.path() / "missing", true));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().errorDescription().find("Could not create"), std::string::npos)
        << missing.error().errorDescription();

    auto notFile = fullManifest().writePackageJSON(*URL::parse("https://example.com/ext/"));
    ASSERT_FALSE(notFile);
    EXPECT_EQ(notFile.error().errorDescription(), "Not a file URL of a folder: https://example.com/ext/");
}

} // namespace
} // namespace kolvane
