/*
 * Checks how CommandLine::parse reads the catalogue commands. Two tables drive it: one pairs
 * argument lists with the CatalogueCommand they should give, built by hand through command(), and
 * the other pairs faulty lists with the exact message. Nothing is executed here, so paths and
 * extension names need not exist.
 */
#include "launcher/CommandLine.hpp"

#include <gtest/gtest.h>

namespace kolvane::launcher {
namespace {

using Kind = CatalogueCommand::Kind;

// Fields not passed in keep their defaults, so comparing whole objects also shows that parse left
// the unmentioned ones alone.
CatalogueCommand command(Kind kind, std::string target = {}, bool json = false) {
    CatalogueCommand command;
    command.kind = kind;
    command.target = std::move(target);
    command.json = json;
    return command;
}

TEST(LauncherCatalogueCommand, ReadsEachCommand) {
    auto made = command(Kind::new_, "list");
    made.name = "My List";
    made.description = "Links";
    made.location = "/tmp/work";
    made.force = true;
    auto prefs = command(Kind::prefs, "weather.today", true);
    // An assignment splits at its first '=': "unit=a=b" gives the name "unit" and the value "a=b",
    // and "empty=" gives an empty value. The "-" for the token stays as written at this point.
    prefs.assignments = {{"token", "-"}, {"unit", "a=b"}, {"empty", ""}};
    struct Case {
        std::vector<std::string> arguments;
        CatalogueCommand parsed;
    };
    const Case cases[] = {
        {{"install", "a.zip", "--json"}, command(Kind::install, "a.zip", true)},
        {{"list"}, command(Kind::list)},
        {{"uninstall", "weather.today"}, command(Kind::uninstall, "weather.today")},
        {{"templates", "--json"}, command(Kind::templates, {}, true)},
        {{"new", "list", "My List", "--description", "Links", "--location", "/tmp/work", "--force"}, made},
        {{"new", "list", "My List", "--description=Links", "--location=/tmp/work", "--force"}, made},
        {{"prefs", "weather.today", "token=-", "--json", "unit=a=b", "empty="}, prefs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        auto parsed = CommandLine::parse(c.arguments);
        // parsed may be dereferenced after this check, because a failure here leaves the whole
        // test.
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(std::get<CatalogueCommand>(*parsed), c.parsed);
    }
}

TEST(LauncherCatalogueCommand, ReportsUsageErrorsWithoutRepeatingValues) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Absent and empty are different errors: "new list" lacks a name, while "new list ''" has one
    // that is empty. For "--token=hunter2" the message stops before the '=', so the value is not
    // shown.
    const Case cases[] = {
        {{"install"}, "missing zip archive"},
        {{"install", "a.zip", "b.zip"}, "unexpected argument 'b.zip'"},
        {{"list", "extra"}, "unexpected argument 'extra'"},
        {{"uninstall"}, "missing extension name"},
        {{"uninstall", "a", "--force"}, "unknown option '--force'"},
        {{"new", "list"}, "missing template or name"},
        {{"new", "list", ""}, "the name must not be empty"},
        {{"new", "list", "x", "--location"}, "option '--location' needs a value"},
        {{"new", "list", "x", "--location="}, "option '--location' needs a folder"},
        {{"new", "list", "x", "--force=yes"}, "option '--force' takes no value"},
        {{"list", "--json=1"}, "option '--json' takes no value"},
        {{"prefs", "a", "--token=hunter2"}, "unknown option '--token'"},
        {{"new", "list", "x", "--description", "a", "--description", "b"}, "option '--description' is given twice"},
        {{"prefs"}, "missing extension name"},
        {{"prefs", "weather", "hunter2"}, "invalid preference: expected name=value"},
        {{"prefs", "weather", "=hunter2"}, "invalid preference: the name before '=' is missing"},
        {{"prefs", "weather", "a=1", "a=2"}, "preference 'a' is given twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto parsed = CommandLine::parse(c.arguments);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), c.message);
    }
    // Help wins over running the command and carries the command's name.
    EXPECT_EQ(CommandLine::parse({"prefs", "weather", "--help"}), CommandLine::Parsed(CommandLine::Help{"prefs"}));
}

} // namespace
} // namespace kolvane::launcher
