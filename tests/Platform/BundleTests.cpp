/*
 * Checks the main bundle against the JSON file the build generates, then its replacement by a
 * test, and finally how info values of different kinds are read.
 */
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kolvane;

TEST(Bundle, MainCarriesTheFactsTheBuildGenerated) {
    const auto generated = nlohmann::json::parse(
        test::readFile(std::filesystem::path(KOLVANE_TEST_BINARY_DIR) / "generated/BundleInfo.json"));
    const auto main = Bundle::main();
    // Reads each generated value as text; get<std::string>() throws on any other JSON kind, so a
    // number in the file would fail the test.
    for (const auto& [key, value] : generated.items()) {
        SCOPED_TRACE(key);
        EXPECT_EQ(main->string(key), value.get<std::string>());
    }
    EXPECT_EQ(main->bundleIdentifier(), generated["CFBundleIdentifier"].get<std::string>());
    EXPECT_EQ(main->bundleURL(), URL::fileURL(ProcessInfo::executableDirectory(), true));
    EXPECT_TRUE(main->bundleURL().hasDirectoryPath());
}

TEST(Bundle, OverrideReplacesAndRestoresTheMainBundle) {
    const auto built = Bundle::main();
    auto replacement = Bundle::withInfo({{"CFBundleIdentifier", Value("com.example.other")}});
    Bundle::setMainForTesting(replacement);
    EXPECT_EQ(Bundle::main(), replacement);
    EXPECT_EQ(Bundle::main()->bundleIdentifier(), "com.example.other");
    // Null restores the built bundle, so tests that run later in this process do not see
    // com.example.other.
    Bundle::setMainForTesting(nullptr);
    EXPECT_EQ(Bundle::main(), built);
}

TEST(Bundle, InfoValuesOfTheWrongKindReadAsAbsent) {
    struct Case {
        const char* name;
        ValueMap info;
        std::optional<std::string> identifier;
    };
    // An empty identifier counts as absent, just like a missing one or a number.
    const Case cases[] = {
        {"text", {{"CFBundleIdentifier", Value("a.b")}}, "a.b"},
        {"missing", {}, std::nullopt},
        {"empty", {{"CFBundleIdentifier", Value("")}}, std::nullopt},
        {"number", {{"CFBundleIdentifier", Value(7)}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle bundle(URL::fileURL("/opt/app", true), c.info);
        EXPECT_EQ(bundle.bundleIdentifier(), c.identifier);
        // The raw value stays reachable through object() even where bundleIdentifier() gives
        // nothing, as for "" and 7.
        EXPECT_EQ(bundle.object("CFBundleIdentifier").has_value(), c.info.contains("CFBundleIdentifier"));
    }
    Bundle bundle(URL::fileURL("/opt/app", true), {{"n", Value(3)}});
    EXPECT_EQ(bundle.object("n"), Value(3));
    // A number is not turned into text: 3 does not read as "3".
    EXPECT_EQ(bundle.string("n"), std::nullopt);
}
