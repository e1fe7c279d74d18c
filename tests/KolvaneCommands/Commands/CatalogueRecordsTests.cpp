/*
 * Checks the records that describe an extension, its commands and their preferences, using plain
 * values built by small helpers and no files or connections. Most tests are tables of cases whose
 * label is put into the failure output by SCOPED_TRACE. The identity tests come first, because
 * preference lookup finds a command by that identity. The preference tests then cover how the
 * extension's list and the command's list combine, with an absent list kept distinct from an empty
 * one.
 */
#include "KolvaneCommands/Commands/ExtensionDetails.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace kolvane {
namespace {

using Source = ExtensionPreference::Source;

Extension weather(std::optional<std::string> uuid) {
    return {std::move(uuid), "weather", "Weather", "icon.png", std::nullopt};
}

// The defaults describe a valid view command without keywords, so a test spells out only the
// fields it is about.
ExtensionCommand command(Extension extension, std::optional<std::string> uuid, std::string name = "forecast",
                         std::string mode = "view", std::optional<std::string> keywords = std::nullopt) {
    return {std::move(extension), std::move(uuid), std::move(name),     "Forecast",
            "Shows the forecast", std::nullopt,    std::move(keywords), std::move(mode)};
}

ExtensionPreference preference(std::string name, std::string title = "Title") {
    return {std::move(name), ExtensionPreference::Kind::textfield, false, std::move(title), "Description"};
}

TEST(Extension, IdentityAndDevelopmentState) {
    struct Case {
        std::optional<std::string> uuid;
        std::string raw;
        bool isDev;
    };
    // A missing uuid and the literal "dev" lead to the same identity, so both count as
    // development. A real uuid is carried into the raw form unchanged.
    const Case cases[] = {
        {std::nullopt, "weather__dev", true},
        {"dev", "weather__dev", true},
        {"1234-ABCD", "weather__1234-ABCD", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const auto extension = weather(c.uuid);
        EXPECT_EQ(extension.id().rawValue(), c.raw);
        EXPECT_EQ(extension.isDev(), c.isDev);
    }
}

TEST(ExtensionCommand, IdentityKeyAndTitle) {
    struct Case {
        std::string_view what;
        std::optional<std::string> extensionUUID;
        std::optional<std::string> commandUUID;
        std::string key;
        bool isDev;
        std::string devTitle;
    };
    // Two uuids play different parts. The command's own one ends the key, with "dev" standing in
    // when it is absent, while the extension's one decides isDev() and the title suffix. With only
    // "C-1" given, the key ends in "__C-1" and the title is still "Forecast [DEV]".
    const Case cases[] = {
        {"no uuids", std::nullopt, std::nullopt, "extension_weather.forecast__dev", true, "Forecast [DEV]"},
        // The identity ends in "dev", yet the extension decides.
        {"extension uuid only", "E-1", std::nullopt, "extension_weather.forecast__dev", false, "Forecast"},
        {"command uuid only", std::nullopt, "C-1", "extension_weather.forecast__C-1", true, "Forecast [DEV]"},
        // The command's own uuid, never the extension's.
        {"both", "E-1", "C-1", "extension_weather.forecast__C-1", false, "Forecast"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto item = command(weather(c.extensionUUID), c.commandUUID);
        EXPECT_EQ(item.id().name, "weather.forecast");
        EXPECT_EQ(item.id().id, c.commandUUID.value_or("dev"));
        EXPECT_EQ(item.key(), c.key);
        EXPECT_EQ(item.key(), item.id().key());
        EXPECT_EQ(item.isDev(), c.isDev);
        EXPECT_EQ(item.devTitle(), c.devTitle);
        EXPECT_EQ(item.id().commandName(), "forecast");
    }
}

TEST(ExtensionCommand, KindFromMode) {
    struct Case {
        std::string mode;
        ExtensionCommandKind kind;
    };
    // The match is exact and case-sensitive. "View" has no kind of its own, so kind() falls back
    // to default_, whereas the raw conversion checked below reports the same text as absent.
    const Case cases[] = {
        {"view", ExtensionCommandKind::view},        {"View", ExtensionCommandKind::default_},
        {"views", ExtensionCommandKind::default_},   {"", ExtensionCommandKind::default_},
        {"default", ExtensionCommandKind::default_}, {"no-view", ExtensionCommandKind::default_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(command(weather(std::nullopt), std::nullopt, "forecast", c.mode).kind(), c.kind);
    }
    EXPECT_EQ(extensionCommandKindFromRawValue("view"), ExtensionCommandKind::view);
    EXPECT_EQ(extensionCommandKindFromRawValue("default"), ExtensionCommandKind::default_);
    EXPECT_FALSE(extensionCommandKindFromRawValue("View"));
    EXPECT_FALSE(extensionCommandKindFromRawValue(""));
    EXPECT_EQ(rawValue(ExtensionCommandKind::view), "view");
    EXPECT_EQ(rawValue(ExtensionCommandKind::default_), "default");
}

TEST(ExtensionCommand, KeywordsList) {
    struct Case {
        std::optional<std::string> keywords;
        std::set<std::string> list;
    };
    // The text is split at commas, each piece is trimmed, and the set drops repeats: " a , b , a "
    // gives a, b, a and then {a, b}. Empty pieces are kept, so absent or empty keywords give a set
    // holding one empty string, not an empty set. Trimming covers Unicode spaces such as U+00A0
    // and U+3000, but spaces inside a piece stay.
    const Case cases[] = {
        {" a , b , a ", {"a", "b"}}, {"a,,b", {"a", "", "b"}},
        {std::nullopt, {""}},        {"", {""}},
        {"  rain  ", {"rain"}},      {"\tsun\n,\u00A0moon\u3000", {"sun", "moon"}},
        {"a b, c", {"a b", "c"}},    {",", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keywords.value_or("<absent>"));
        EXPECT_EQ(command(weather(std::nullopt), std::nullopt, "forecast", "view", c.keywords).keywordsList(), c.list);
    }
}

using List = std::optional<std::vector<ExtensionPreference>>;

// Always returns a filled optional, so list({}) means "present but empty". The cases need that to
// differ from std::nullopt, which means absent.
List list(std::initializer_list<ExtensionPreference> preferences) {
    return std::vector<ExtensionPreference>(preferences);
}

// Reduces each entry to "name/title" and its source. The title is included because repeats share a
// name: "units/A" and "units/B" show which of them survived.
std::vector<std::pair<std::string, Source>> summary(const std::vector<ExtensionDetails::CommandPreference>& entries) {
    std::vector<std::pair<std::string, Source>> result;
    for (const auto& entry : entries)
        result.emplace_back(entry.preference.name + "/" + entry.preference.title, entry.source);
    return result;
}

TEST(ExtensionDetails, PreferencesForCommand) {
    using Summary = std::vector<std::pair<std::string, Source>>;
    struct Case {
        std::string_view what;
        List extensionLevel;
        List commandLevel;
        std::optional<Summary> expected;
        // The order inside each group is not fixed: compare them as sets.
        bool unordered = false;
    };
    // With one list absent, the other is passed through as it is, repeats and order included. With
    // both present, even if one is empty, entries are merged by name: units A and units B beside
    // an empty command list leave only units B. A command entry replaces an extension entry of the
    // same name and takes the command source.
    const Case cases[] = {
        {"both absent", std::nullopt, std::nullopt, std::nullopt},
        {"empty extension list", list({}), std::nullopt, Summary{}},
        {"empty command list", std::nullopt, list({}), Summary{}},
        {"both empty", list({}), list({}), Summary{}},
        {"extension list keeps repeats in order", list({preference("units", "A"), preference("units", "B")}),
         std::nullopt, Summary{{"units/A", Source::extension}, {"units/B", Source::extension}}},
        {"command list alone", std::nullopt, list({preference("city"), preference("apiKey")}),
         Summary{{"city/Title", Source::command}, {"apiKey/Title", Source::command}}},
        {"merged by name, command wins", list({preference("apiKey"), preference("units", "Extension units")}),
         list({preference("units", "Command units"), preference("city")}),
         Summary{{"apiKey/Title", Source::extension},
                 {"city/Title", Source::command},
                 {"units/Command units", Source::command}},
         true},
        {"later repeat wins when merged", list({preference("units", "A"), preference("units", "B")}), list({}),
         Summary{{"units/B", Source::extension}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto forecast = command(weather("E-1"), "C-1");
        const auto other = command(weather("E-1"), "C-2", "radar");
        // The radar command stands before forecast, so the lookup has to pass over it. Its
        // radarOnly preference must not turn up in any result.
        const ExtensionDetails details{
            weather("E-1"), c.extensionLevel, {{other, list({preference("radarOnly")})}, {forecast, c.commandLevel}}};
        const auto result = details.preferencesForCommand(forecast.id());
        ASSERT_EQ(result.has_value(), c.expected.has_value());
        // Both sides are absent here, as the assertion above has just shown them to agree, so
        // there is nothing left to compare.
        if (!result) continue;
        auto got = summary(*result);
        ASSERT_EQ(got.size(), c.expected->size());
        // Every extension-level entry comes before every command-level one.
        EXPECT_TRUE(std::is_partitioned(got.begin(), got.end(),
                                        [](const auto& entry) { return entry.second == Source::extension; }));
        if (c.unordered) {
            // Sorting both sides removes the order within the groups. It has to come after the
            // partition check, which needs the order as returned.
            std::ranges::sort(got);
            auto expected = *c.expected;
            std::ranges::sort(expected);
            EXPECT_EQ(got, expected);
        } else {
            EXPECT_EQ(got, *c.expected);
        }
    }
}

TEST(ExtensionDetails, UnknownCommandGivesAbsent) {
    const auto forecast = command(weather("E-1"), "C-1");
    const ExtensionDetails details{
        weather("E-1"), std::vector<ExtensionPreference>{preference("apiKey")}, {{forecast, std::nullopt}}};
    // Neither the right name with another uuid nor the extension's own identity finds the command.
    // The answer is absent even though the extension has preferences of its own.
    EXPECT_FALSE(details.preferencesForCommand(ExtensionId("weather.forecast", "C-2")));
    EXPECT_FALSE(details.preferencesForCommand(ExtensionId("weather", "E-1")));
    // The command is known but its list is absent, so the extension's list alone is enough for a
    // result.
    EXPECT_TRUE(details.preferencesForCommand(ExtensionId("weather.forecast", "C-1")));
    // The first command with the identity is used.
    auto twin = forecast;
    // The title is not part of the identity, so both commands match the same id and only their
    // position separates them.
    twin.title = "Twin";
    const ExtensionDetails twins{weather("E-1"),
                                 std::nullopt,
                                 {{forecast, std::vector<ExtensionPreference>{preference("first")}},
                                  {twin, std::vector<ExtensionPreference>{preference("second")}}}};
    auto result = twins.preferencesForCommand(forecast.id());
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ(result->front().preference.name, "first");
}

} // namespace
} // namespace kolvane
