/*
 * Checks how manifest JSON becomes an ExtensionManifest and goes back to JSON, and how lists of
 * ExtensionPreference travel as text. The manifest tests feed literal documents through fromJSON,
 * compare the decoded fields or the error's kind and coding path, then encode and compare the keys
 * that come out. Manifest failures are returned to the caller as errors, whereas the preference
 * list functions return an empty result and send the details to the Reporting handler. The fixture
 * near the end therefore installs a handler before each of its tests and removes it afterwards.
 */
#include "KolvaneCommands/Commands/ExtensionManifest.hpp"
#include "KolvaneKit/Helpers/ErrorReporting.hpp"

#include <gtest/gtest.h>

namespace kolvane {
namespace {

// Every field of every record, plus keys the model does not know.
constexpr std::string_view kFullManifest = R"({
  "name": "weather",
  "title": "Weather",
  "description": "Forecasts",
  "icon": "icon.png",
  "keywords": ["rain", "sun"],
  "license": "MIT",
  "author": "someone",
  "categories": ["Productivity"],
  "commands": [
    {
      "name": "forecast",
      "title": "Forecast",
      "description": "Shows the forecast",
      "icon": "forecast.png",
      "keywords": ["week"],
      "mode": "view",
      "preferences": [
        {"name": "city", "type": "textfield", "required": false, "title": "City", "description": "Where",
         "placeholder": "Oslo", "link": "https://example.com/cities", "default": "Bergen", "value": "Tromsø"}
      ],
      "unknown": true
    },
    {"name": "refresh", "title": "Refresh", "description": "Refreshes", "mode": "no-view"}
  ],
  "preferences": [
    {"name": "apiKey", "type": "password", "required": true, "title": "API Key", "description": "Your key"}
  ],
  "debug": {"reloadShortcut": {"modifiers": ["cmd", "shift"], "key": "r", "extra": 1}},
  "devDependencies": {"typescript": "^5.0.0", "@types/kolvane-commands": "file:../api"}
})";

// Just the required keys. "commands" may be an empty list, but it has to be there: leaving it out
// is one of the failures tested below.
constexpr std::string_view kMinimalManifest =
    R"({"name": "n", "title": "t", "description": "d", "icon": "i", "commands": []})";

// Uses EXPECT because ASSERT needs a function that returns void. On failure the caller gets a
// default manifest, so its own checks fail instead of reading a missing value. The streamed error
// is evaluated only when the check fails.
ExtensionManifest decoded(std::string_view json) {
    auto manifest = ExtensionManifest::fromJSON(json);
    EXPECT_TRUE(manifest) << manifest.error()->description();
    return manifest ? *manifest : ExtensionManifest{};
}

// The value must be an object, since asMap() is dereferenced unchecked. Keys come in the map's own
// order, which the expected lists below write alphabetically.
std::vector<std::string> keysOf(const Value& value) {
    std::vector<std::string> keys;
    for (const auto& [key, _] : *value.asMap())
        keys.push_back(key);
    return keys;
}

// Joins the path with "/" and puts none before the first key, so the root gives "". List positions
// appear as the text of their key: the second keyword is "keywords/Index 1".
std::string pathText(const CodingPath& path) {
    std::string text;
    for (const auto& key : path)
        text += (text.empty() ? "" : "/") + key.stringValue;
    return text;
}

TEST(ExtensionManifest, DecodesEveryField) {
    const auto manifest = decoded(kFullManifest);
    EXPECT_EQ(manifest.name, "weather");
    EXPECT_EQ(manifest.title, "Weather");
    EXPECT_EQ(manifest.description, "Forecasts");
    EXPECT_EQ(manifest.icon, "icon.png");
    EXPECT_EQ(manifest.keywords, (std::vector<std::string>{"rain", "sun"}));
    EXPECT_EQ(manifest.license, "MIT");
    // The document has no such key, and sha() is an empty string for a manifest read this way.
    EXPECT_EQ(manifest.sha(), "");
    ASSERT_EQ(manifest.commands.size(), 2u);

    const auto& forecast = manifest.commands[0];
    EXPECT_EQ(forecast.name, "forecast");
    EXPECT_EQ(forecast.icon, "forecast.png");
    EXPECT_EQ(forecast.keywords, (std::vector<std::string>{"week"}));
    EXPECT_EQ(forecast.mode, "view");
    ASSERT_TRUE(forecast.preferences);
    ASSERT_EQ(forecast.preferences->size(), 1u);
    const auto& city = forecast.preferences->front();
    EXPECT_EQ(city.name, "city");
    EXPECT_EQ(city.type, ExtensionPreference::Kind::textfield);
    EXPECT_FALSE(city.required);
    EXPECT_EQ(city.placeholder, "Oslo");
    EXPECT_EQ(city.link, "https://example.com/cities");
    EXPECT_EQ(city.default_, "Bergen");
    EXPECT_EQ(city.value, "Tromsø");

    const auto& refresh = manifest.commands[1];
    EXPECT_EQ(refresh.mode, "no-view");
    // These test presence, not content: an optional holding an empty string or list would count as
    // true and fail.
    EXPECT_FALSE(refresh.icon);
    EXPECT_FALSE(refresh.keywords);
    EXPECT_FALSE(refresh.preferences);

    ASSERT_TRUE(manifest.preferences);
    EXPECT_EQ(manifest.preferences->front().type, ExtensionPreference::Kind::password);
    EXPECT_TRUE(manifest.preferences->front().required);
    EXPECT_FALSE(manifest.preferences->front().placeholder);
    ASSERT_TRUE(manifest.debug);
    // The document's shortcut also has an "extra" key, which must not disturb decoding or the
    // comparison.
    EXPECT_EQ(manifest.debug->reloadShortcut, KeyboardShortcut({"cmd", "shift"}, "r"));
    EXPECT_EQ(manifest.devDependencies,
              (ExtensionManifest::Dependencies{{"typescript", "^5.0.0"}, {"@types/kolvane-commands", "file:../api"}}));
}

// "author", "categories", the command's "unknown" and the shortcut's "extra" are read without
// error and then lost, so encoding a manifest does not reproduce its source document. What the
// model knows must survive unchanged.
TEST(ExtensionManifest, PlainEncodingRoundTripsAndDropsUnknownKeys) {
    const auto manifest = decoded(kFullManifest);
    const auto encoded = manifest.encoded();
    EXPECT_EQ(keysOf(encoded), (std::vector<std::string>{"commands", "debug", "description", "devDependencies", "icon",
                                                         "keywords", "license", "name", "preferences", "title"}));
    EXPECT_EQ(keysOf(encoded.find("commands")->asList()->at(0)),
              (std::vector<std::string>{"description", "icon", "keywords", "mode", "name", "preferences", "title"}));
    // The second command has no icon, keywords or preferences, and their keys are left out rather
    // than written as null.
    EXPECT_EQ(keysOf(encoded.find("commands")->asList()->at(1)),
              (std::vector<std::string>{"description", "mode", "name", "title"}));
    // Compares the exact text, which also fixes the compact form and the key order: "key" comes
    // before "modifiers" although the source has them the other way round.
    EXPECT_EQ(encoded.find("debug")->toJSON(), R"({"reloadShortcut":{"key":"r","modifiers":["cmd","shift"]}})");

    const auto again = decoded(encoded.toJSON());
    EXPECT_EQ(again, manifest);
}

// A missing key and an explicit null decode to the same absent field. Encoding omits both, so a
// null in the source is not written back.
TEST(ExtensionManifest, OptionalFieldsMissingOrNullAreAbsent) {
    const std::string_view documents[] = {
        kMinimalManifest,
        R"({"name": "n", "title": "t", "description": "d", "icon": "i", "commands": [], "keywords": null,
            "license": null, "preferences": null, "debug": null, "devDependencies": null})",
    };
    for (auto json : documents) {
        SCOPED_TRACE(json);
        const auto manifest = decoded(json);
        EXPECT_TRUE(manifest.commands.empty());
        EXPECT_FALSE(manifest.keywords);
        EXPECT_FALSE(manifest.license);
        EXPECT_FALSE(manifest.preferences);
        EXPECT_FALSE(manifest.debug);
        EXPECT_FALSE(manifest.devDependencies);
        EXPECT_EQ(keysOf(manifest.encoded()),
                  (std::vector<std::string>{"commands", "description", "icon", "name", "title"}));
    }

    const auto withEmpties = decoded(
        R"({"name": "n", "title": "t", "description": "d", "icon": "i", "keywords": [], "preferences": [],
            "commands": [{"name": "c", "title": "t", "description": "d", "mode": "view", "icon": null}],
            "debug": {"reloadShortcut": {"modifiers": [], "key": "r"}}, "devDependencies": {}})");
    // An empty list is a value of its own: it must equal an engaged optional holding no elements,
    // not an absent one.
    EXPECT_EQ(withEmpties.keywords, std::vector<std::string>{});
    EXPECT_EQ(withEmpties.preferences, std::vector<ExtensionPreference>{});
    EXPECT_FALSE(withEmpties.commands.at(0).icon);
    EXPECT_EQ(withEmpties.debug->reloadShortcut.modifiers, std::vector<std::string>{});
    EXPECT_EQ(withEmpties.devDependencies, ExtensionManifest::Dependencies{});
    // Empty but present stays present.
    EXPECT_EQ(keysOf(withEmpties.encoded()),
              (std::vector<std::string>{"commands", "debug", "description", "devDependencies", "icon", "keywords",
                                        "name", "preferences", "title"}));
}

// The path of a wrong value includes its own key, so a null name is reported at "name". The path
// of a missing key stops at the object that lacks it, and the key is given separately: a second
// command without a mode has the path "commands/Index 1" and the key "mode".
TEST(ExtensionManifest, FailuresCarryKindAndCodingPath) {
    using Kind = DecodingError::Kind;
    struct Case {
        std::string_view what;
        std::string json;
        Kind kind;
        std::string path;
        // Filled only in the keyNotFound rows; an empty string skips the check of the error's key.
        std::string missingKey;
    };
    const std::string head = R"("name": "n", "title": "t", "description": "d", "icon": "i")";
    const std::string command = R"({"name": "c", "title": "t", "description": "d", "mode": "view"})";
    // Supplies a preference with everything but "type" and "required", so each row can spoil or
    // omit one of the two. The result is always the first list element, hence "preferences/Index
    // 0" in the paths.
    auto withPreference = [&](const std::string& fields) {
        return "{" + head + R"(, "commands": [], "preferences": [{"name": "p", "title": "t", "description": "d", )" +
               fields + "}]}";
    };
    // A value of the wrong JSON type is a typeMismatch, and "required" takes only a boolean:
    // neither "true" as text nor 1 is converted. An unknown preference type is dataCorrupted
    // instead, because it is a string as expected but matches no kind. Keys with a prefix are
    // unknown keys, so that document fails as if "name" were missing.
    const Case cases[] = {
        {"no icon", R"({"name": "n", "title": "t", "description": "d", "commands": []})", Kind::keyNotFound, "",
         "icon"},
        {"no commands", "{" + head + "}", Kind::keyNotFound, "", "commands"},
        {"null name", R"({"name": null, "title": "t", "description": "d", "icon": "i", "commands": []})",
         Kind::valueNotFound, "name", ""},
        {"number title", R"({"name": "n", "title": 5, "description": "d", "icon": "i", "commands": []})",
         Kind::typeMismatch, "title", ""},
        {"object commands", "{" + head + R"(, "commands": {}})", Kind::typeMismatch, "commands", ""},
        {"number license", "{" + head + R"(, "commands": [], "license": 3})", Kind::typeMismatch, "license", ""},
        {"number keyword", "{" + head + R"(, "commands": [], "keywords": ["a", 1]})", Kind::typeMismatch,
         "keywords/Index 1", ""},
        {"command without mode",
         "{" + head + R"(, "commands": [)" + command + R"(, {"name": "c", "title": "t", "description": "d"}]})",
         Kind::keyNotFound, "commands/Index 1", "mode"},
        {"command icon not text",
         "{" + head + R"(, "commands": [{"name": "c", "title": "t", "description": "d", "mode": "m", "icon": 1}]})",
         Kind::typeMismatch, "commands/Index 0/icon", ""},
        {"required as text", withPreference(R"("type": "textfield", "required": "true")"), Kind::typeMismatch,
         "preferences/Index 0/required", ""},
        {"required as number", withPreference(R"("type": "textfield", "required": 1)"), Kind::typeMismatch,
         "preferences/Index 0/required", ""},
        {"capitalised type", withPreference(R"("type": "Password", "required": true)"), Kind::dataCorrupted,
         "preferences/Index 0/type", ""},
        {"unknown type", withPreference(R"("type": "checkbox", "required": true)"), Kind::dataCorrupted,
         "preferences/Index 0/type", ""},
        {"preference without required", withPreference(R"("type": "password")"), Kind::keyNotFound,
         "preferences/Index 0", "required"},
        {"command preference type",
         "{" + head +
             R"(, "commands": [{"name": "c", "title": "t", "description": "d", "mode": "m", "preferences": [
               {"name": "p", "type": "Textfield", "required": true, "title": "t", "description": "d"}]}]})",
         Kind::dataCorrupted, "commands/Index 0/preferences/Index 0/type", ""},
        {"shortcut without modifiers", "{" + head + R"(, "commands": [], "debug": {"reloadShortcut": {"key": "r"}}})",
         Kind::keyNotFound, "debug/reloadShortcut", "modifiers"},
        {"debug without shortcut", "{" + head + R"(, "commands": [], "debug": {}})", Kind::keyNotFound, "debug",
         "reloadShortcut"},
        {"dependency not text", "{" + head + R"(, "commands": [], "devDependencies": {"typescript": 5}})",
         Kind::typeMismatch, "devDependencies/typescript", ""},
        {"not an object", "[]", Kind::typeMismatch, "", ""},
        {"prefixed keys",
         R"({"__kol__01name": "n", "__kol__02title": "t", "__kol__03description": "d", "__kol__04icon": "i",
             "__kol__07commands": []})",
         Kind::keyNotFound, "", "name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto manifest = ExtensionManifest::fromJSON(c.json);
        ASSERT_FALSE(manifest);
        // The cast gives null for an error of another class, and the assertion below stops the
        // test before it is dereferenced.
        auto error = std::dynamic_pointer_cast<const DecodingError>(manifest.error());
        ASSERT_TRUE(error) << manifest.error()->description();
        EXPECT_EQ(error->kind(), c.kind) << error->description();
        EXPECT_EQ(pathText(error->codingPath()), c.path);
        if (!c.missingKey.empty()) {
            ASSERT_TRUE(error->key());
            EXPECT_EQ(error->key()->stringValue, c.missingKey);
        }
    }

    // Text that is not JSON at all is reported with the same error class, as dataCorrupted, so
    // callers need not treat it separately.
    auto notJSON = ExtensionManifest::fromJSON("{name");
    ASSERT_FALSE(notJSON);
    EXPECT_EQ(std::dynamic_pointer_cast<const DecodingError>(notJSON.error())->kind(), Kind::dataCorrupted);
}

// Matching is exact, including case, and an unknown or empty string gives no kind rather than a
// default one.
TEST(ExtensionPreference, KindRawValues) {
    EXPECT_EQ(ExtensionPreference::kindFromRawValue("textfield"), ExtensionPreference::Kind::textfield);
    EXPECT_EQ(ExtensionPreference::kindFromRawValue("password"), ExtensionPreference::Kind::password);
    EXPECT_FALSE(ExtensionPreference::kindFromRawValue("Password"));
    EXPECT_FALSE(ExtensionPreference::kindFromRawValue(""));
    EXPECT_EQ(ExtensionPreference::rawValue(ExtensionPreference::Kind::password), "password");
    EXPECT_EQ(ExtensionPreference::rawValue(ExtensionPreference::Kind::textfield), "textfield");
}

// Collects what the code under test reports. The handler is set without any object, so it is
// shared state: tests that rely on it must not run at the same time in one process.
class PreferenceListTest : public testing::Test {
  protected:
    void SetUp() override {
        Reporting::setHandler([this](const Reporting::Kind& kind) { reports.push_back(kind); });
    }
    // The handler holds this fixture's address. Without the reset, a report made after the test
    // would write to a destroyed object.
    void TearDown() override { Reporting::setHandler(nullptr); }

    // Both at() and std::get throw, so a missing report or one of another kind fails the test. The
    // reference points into `reports` and is valid only until that is cleared or grows.
    const KolvaneError& reported(std::size_t index) const {
        return std::get<Reporting::ErrorReport>(reports.at(index)).error;
    }

    std::vector<Reporting::Kind> reports;
};

TEST_F(PreferenceListTest, ReadsTheTextForm) {
    EXPECT_EQ(ExtensionPreference::listFromJSON("[]"), std::vector<ExtensionPreference>{});
    EXPECT_TRUE(reports.empty());

    // In order: text that is not JSON, an object in place of the list, a preference of unknown
    // type, and a string holding the byte 0xFF, which is never valid UTF-8.
    const std::string_view failing[] = {"not json", R"({"name": "p"})",
                                        R"([{"name": "p", "type": "text", "required": true, "title": "t",
                                             "description": "d"}])",
                                        "[\"\xff\"]"};
    for (auto text : failing) {
        SCOPED_TRACE(text);
        // Cleared on each round, so the size check counts the reports of this text alone.
        reports.clear();
        EXPECT_FALSE(ExtensionPreference::listFromJSON(text));
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reported(0).errorDescription(), "Could not decode extension preferences");
        EXPECT_TRUE(reported(0).wrappedError());
    }
    // After the loop only the last text's report is left, so this message is checked for the
    // broken UTF-8 input and not for the others.
    EXPECT_EQ(reported(0).wrappedError()->localizedDescription(), "Invalid extension preferences data");
}

TEST_F(PreferenceListTest, WritesTheTextFormAndReadsItBack) {
    EXPECT_EQ(ExtensionPreference::jsonString({}), "[]");

    // Sets five fields and leaves the optional ones empty, so exactly five keys are expected in
    // the text.
    ExtensionPreference bare{"units", ExtensionPreference::Kind::textfield, true, "Units", "Metric or imperial"};
    auto text = ExtensionPreference::jsonString({bare});
    ASSERT_TRUE(text);
    auto parsed = Value::fromJSON(*text);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->asList()->size(), 1u);
    EXPECT_EQ(keysOf(parsed->asList()->front()),
              (std::vector<std::string>{"description", "name", "required", "title", "type"}));

    // Fills the optional fields as well and sets `required` to false, the opposite of `bare`, so a
    // field that is dropped or fixed to one value shows up when the list is read back.
    ExtensionPreference full{"apiKey", ExtensionPreference::Kind::password, false,  "Key",   "Secret",
                             "sk-...", "https://example.com/keys",          "none", "s3cr3t"};
    const std::vector<ExtensionPreference> list{bare, full};
    auto written = ExtensionPreference::jsonString(list);
    ASSERT_TRUE(written);
    EXPECT_EQ(ExtensionPreference::listFromJSON(*written), list);
    // Nothing may have been reported up to here, otherwise the count of one after the failure
    // below would prove nothing.
    EXPECT_TRUE(reports.empty());

    // Broken UTF-8 would be changed by the writer: refused rather than stored altered.
    ExtensionPreference broken = bare;
    // Only this one field is broken, yet the whole list is refused and a single report is made.
    broken.value = "\xff";
    EXPECT_FALSE(ExtensionPreference::jsonString({broken}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reported(0).errorDescription(), "Could not encode extension preferences");
    EXPECT_EQ(reported(0).wrappedError()->localizedDescription(), "Invalid extension preferences JSON string");
}

} // namespace
} // namespace kolvane
