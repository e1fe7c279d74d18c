// A command that works with files in its own folder, run by `kolvane run --json`
// as a real process with the real service.
#include "LauncherProcess.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

namespace kolvane::test {
namespace {

namespace fs = std::filesystem;

const fs::path kFixture = fs::path(KOLVANE_TEST_SOURCE_DIR) / "tests/e2e/fixtures/fs-files";

// The command's own folder: "extensions/<name>" of a development extension, in
// the application-support folder that the launcher's bundle identifier names.
std::optional<fs::path> ownFolder() {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(ProcessInfo::dataHome(), error)) {
        const auto folder = entry.path() / "extensions/fs-files";
        if (fs::is_directory(folder)) return folder;
    }
    return std::nullopt;
}

ValueMap logLine(std::string message) {
    return {{"type", "log"}, {"level", "info"}, {"message", std::move(message)}};
}

TEST(FSCommandE2E, WritesReadsAndListsFilesInItsOwnFolder) {
    auto result = runLauncher({"run", kFixture.string(), "--json"});
    ASSERT_EQ(result.termination.status, 0) << result.termination.output << result.termination.errors;
    const auto folder = ownFolder();
    ASSERT_TRUE(folder) << "no extensions/fs-files under " << ProcessInfo::dataHome();
    const auto notes = *folder / "notes";
    const auto home = testHome().string();
    const auto quotedNotes = "~" + notes.string().substr(home.size());

    const std::vector<ValueMap> expected = {
        logLine("read \u2013 first line\nsecond line \u2013 \u00fc\n"),
        logLine("listed \u2013 empty,kept.txt,today.txt"),
        logLine("stat \u2013 File \u2013 30 \u2013 true \u2013 number"),
        logLine("exists \u2013 false \u2013 true"),
        logLine("readTextFile \u2013 failed \u2013 File doesn't exist at path: " + quotedNotes + "/missing.txt"),
        logLine("copy \u2013 failed \u2013 Item already exists and overwrite option is disabled at path: " +
                quotedNotes + "/kept.txt"),
        logLine("rename \u2013 failed \u2013 Cannot move an item onto itself: " + (notes / "kept.txt").string()),
        {{"type", "exit"}, {"status", 0}, {"reason", "finished"}},
    };
    EXPECT_EQ(result.lines, expected) << result.termination.output;

    EXPECT_EQ(readFile(notes / "today.txt"), "first line\nsecond line \u2013 \u00fc\n");
    EXPECT_EQ(readFile(notes / "kept.txt"), readFile(notes / "today.txt"));
    EXPECT_FALSE(fs::exists(notes / "copy.txt"));
    EXPECT_FALSE(fs::exists(notes / "empty"));
    // The extension's own folder holds its code and nothing the command wrote.
    EXPECT_FALSE(fs::exists(kFixture / "notes"));
}

// A missing argument fails that call with a TypeError naming it, through the real
// engine and service: no file or key named "undefined", no text "undefined" written.
TEST(FSCommandE2E, AMissingArgumentFailsTheCallAndSendsNothing) {
    const auto fixture = fs::path(KOLVANE_TEST_SOURCE_DIR) / "tests/e2e/fixtures/missing-arguments";
    auto result = runLauncher({"run", fixture.string(), "--json"});
    ASSERT_EQ(result.termination.status, 0) << result.termination.output << result.termination.errors;
    const std::vector<ValueMap> expected = {
        logLine("TypeError \u2013 fs.writeTextFile's data must be a text"),
        logLine("TypeError \u2013 fs.writeTextFile's path must be a text"),
        logLine("TypeError \u2013 fs.copy's toPath must be a text"),
        logLine("TypeError \u2013 LocalStorage.setItem's key must be a text"),
        logLine("folder \u2013 a.txt"),
        logLine("storage \u2013 "),
        {{"type", "exit"}, {"status", 0}, {"reason", "finished"}},
    };
    EXPECT_EQ(result.lines, expected) << result.termination.output;
}

} // namespace
} // namespace kolvane::test
