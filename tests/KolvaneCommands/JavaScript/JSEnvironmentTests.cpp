/*
 * Checks how a package and a set of variables become the dictionary that a command's init
 * receives. Two helpers build the input: one a preference, the other a package with a manifest and
 * an optional launch command. The tests hand these to JSEnvironment::make, which gives nothing for
 * a package without a manifest, and compare the result of toDictionary with maps or entries
 * written out by hand. A scoped main bundle supplies the version number, so it is set up before
 * the environment is made.
 */
#include "KolvaneCommands/JavaScript/JSEnvironment.hpp"
#include "support/ScopedMainBundle.hpp"

#include <gtest/gtest.h>

namespace kolvane {
namespace {

// Title, description, placeholder and link are filled in so that a comparison would fail if
// toDictionary copied them: the expected maps hold value, default, required and type.
ExtensionPreference preference(std::string name, ExtensionPreference::Kind type, bool required,
                               std::optional<std::string> value, std::optional<std::string> fallback = std::nullopt) {
    ExtensionPreference preference;
    preference.name = std::move(name);
    preference.type = type;
    preference.required = required;
    preference.title = "Title";
    preference.description = "Description";
    preference.placeholder = "Placeholder";
    preference.link = "https://example.com";
    preference.value = std::move(value);
    preference.default_ = std::move(fallback);
    return preference;
}

ExtensionPackage package(std::optional<ExtensionLaunchCommand> launchCommand) {
    ExtensionManifest manifest;
    manifest.name = "weather";
    return ExtensionPackage(ExtensionId("weather", "1234"), *URL::parse("file:///ext/1234"), manifest,
                            std::move(launchCommand));
}

TEST(JSEnvironment, NeedsAManifest) {
    ExtensionPackage bare(ExtensionId("weather", "1234"), *URL::parse("file:///ext/1234"));
    // The launch command is present here and absent in the call below that succeeds, so it is the
    // manifest that decides.
    bare.launchCommand = ExtensionLaunchCommand(ExtensionId("weather.forecast", "5678"), std::nullopt);
    EXPECT_FALSE(JSEnvironment::make(bare, {}));
    EXPECT_TRUE(JSEnvironment::make(package(std::nullopt), {}));
}

TEST(JSEnvironment, MakesTheObjectThatInitReceives) {
    test::ScopedMainBundle bundle("com.kolvane.macos", {{"CFBundleShortVersionString", "2.3.4"}});
    using Kind = ExtensionPreference::Kind;
    const std::vector<ExtensionPreference> preferences = {
        preference("token", Kind::password, true, "secret"),
        preference("city", Kind::textfield, false, std::nullopt, "Oslo"),
        preference("unit", Kind::textfield, false, "C"),
        // A later preference of the same name replaces the earlier one.
        preference("unit", Kind::password, true, std::nullopt),
    };
    auto environment = JSEnvironment::make(
        package(ExtensionLaunchCommand(ExtensionId("weather.forecast", "5678"), preferences)), {{"DEBUG", "1"}});
    ASSERT_TRUE(environment);
    // The command name is the part of the identifier after the dot: "weather.forecast" gives
    // "forecast". A missing value or default stays in the map as a null Value. For "unit" the
    // second entry wins as a whole, so the "C" of the first is gone and nothing is merged.
    const ValueMap expected{
        {"kolvaneVersion", "2.3.4"},
        {"extensionName", "weather"},
        {"commandName", "forecast"},
        {"preferences",
         ValueMap{
             {"token", ValueMap{{"value", "secret"}, {"default", Value()}, {"required", true}, {"type", "password"}}},
             {"city", ValueMap{{"value", Value()}, {"default", "Oslo"}, {"required", false}, {"type", "textfield"}}},
             {"unit", ValueMap{{"value", Value()}, {"default", Value()}, {"required", true}, {"type", "password"}}},
         }},
        {"vars", ValueMap{{"DEBUG", "1"}}},
    };
    EXPECT_EQ(Value(environment->toDictionary()), Value(expected));
}

TEST(JSEnvironment, WithoutLaunchCommandOrPreferences) {
    test::ScopedMainBundle bundle("com.kolvane.macos", {{"CFBundleShortVersionString", "1.0.0"}});
    auto withoutCommand = JSEnvironment::make(package(std::nullopt), {})->toDictionary();
    EXPECT_EQ(Value(withoutCommand), Value(ValueMap{{"kolvaneVersion", "1.0.0"},
                                                    {"extensionName", "weather"},
                                                    {"commandName", Value()},
                                                    {"preferences", ValueMap{}},
                                                    {"vars", ValueMap{}}}));
    auto withoutPreferences =
        JSEnvironment::make(package(ExtensionLaunchCommand(ExtensionId("weather.forecast", "5678"), std::nullopt)), {})
            ->toDictionary();
    // Absent preferences give an empty map, as with no launch command at all, while the command
    // name is still known.
    EXPECT_EQ(withoutPreferences.at("preferences"), Value(ValueMap{}));
    EXPECT_EQ(withoutPreferences.at("commandName"), Value("forecast"));
}

} // namespace
} // namespace kolvane
