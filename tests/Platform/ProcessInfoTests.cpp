/*
 * Checks what the process reports about itself: environment, home and XDG folders, user,
 * executable and memory use. Tests that change variables do so through a ScopedEnvironment, and
 * expected values for the user come from the password database, so they hold on any account. The
 * memory check runs in a forked child and reports through its exit status.
 */
#include "Platform/Foundation/ProcessInfo.hpp"
#include "support/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace kolvane;
using kolvane::test::ScopedEnvironment;

namespace {

// The entry points into storage owned by the C library, so the folder is copied into a string.
// Without an entry or folder the result is empty, and callers expect "/" instead.
std::string passwordHome() {
    const passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

} // namespace

TEST(ProcessInfo, EmptyVariableCountsAsUnset) {
    ScopedEnvironment environment;
    environment.set("KOLVANE_PROBE", "");
    EXPECT_EQ(ProcessInfo::environment("KOLVANE_PROBE"), std::nullopt);
    environment.set("KOLVANE_PROBE", std::nullopt);
    EXPECT_EQ(ProcessInfo::environment("KOLVANE_PROBE"), std::nullopt);
    environment.set("KOLVANE_PROBE", " x ");
    EXPECT_EQ(ProcessInfo::environment("KOLVANE_PROBE"), " x ");
}

TEST(ProcessInfo, HomeFallsBackToPasswordEntry) {
    ScopedEnvironment environment;
    environment.set("HOME", "/somewhere/home");
    EXPECT_EQ(ProcessInfo::homeDirectory(), "/somewhere/home");
    const std::string expected = passwordHome().empty() ? "/" : passwordHome();
    // An empty HOME and a missing one must lead to the same fallback.
    for (std::optional<std::string> unset : {std::optional<std::string>(""), std::optional<std::string>()}) {
        SCOPED_TRACE(unset ? "empty" : "unset");
        environment.set("HOME", unset);
        EXPECT_EQ(ProcessInfo::homeDirectory(), expected);
    }
}

// Each variable goes through four states: an absolute path is used as it is, while an empty,
// missing or relative value gives the default below HOME. The XDG base directory rules ask for
// relative paths to be ignored.
TEST(ProcessInfo, XDGDirectoriesFollowTheRules) {
    using Getter = std::filesystem::path (*)();
    struct Case {
        const char* variable;
        Getter getter;
        const char* fallback;
    };
    const Case cases[] = {
        {"XDG_CONFIG_HOME", &ProcessInfo::configHome, "/h/.config"},
        {"XDG_DATA_HOME", &ProcessInfo::dataHome, "/h/.local/share"},
        {"XDG_CACHE_HOME", &ProcessInfo::cacheHome, "/h/.cache"},
    };
    ScopedEnvironment environment;
    environment.set("HOME", "/h");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        environment.set(c.variable, "/x/dir");
        EXPECT_EQ(c.getter(), "/x/dir");
        environment.set(c.variable, "");
        EXPECT_EQ(c.getter(), c.fallback);
        environment.set(c.variable, std::nullopt);
        EXPECT_EQ(c.getter(), c.fallback);
        environment.set(c.variable, "relative/dir");
        EXPECT_EQ(c.getter(), c.fallback);
    }
    // The defaults follow the password entry when HOME is empty too.
    environment.set("HOME", "");
    environment.set("XDG_CONFIG_HOME", "");
    EXPECT_EQ(ProcessInfo::configHome(),
              std::filesystem::path(passwordHome().empty() ? "/" : passwordHome()) / ".config");
}

TEST(ProcessInfo, UserNameIsTheRunningUsersLoginName) {
    ScopedEnvironment environment;
    // Both usual variables hold a wrong name, so the right answer can only come from the user id.
    environment.set("USER", "someone-else");
    environment.set("LOGNAME", "someone-else");
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(ProcessInfo::userName(), entry->pw_name);
}

TEST(ProcessInfo, ExecutableFacts) {
    // Ties the test to the name of the test program: renaming the binary means changing it here
    // too.
    EXPECT_EQ(ProcessInfo::processName(), "PlatformTests");
    EXPECT_EQ(ProcessInfo::executablePath().filename(), "PlatformTests");
    EXPECT_TRUE(ProcessInfo::executableDirectory().is_absolute());
    EXPECT_TRUE(std::filesystem::exists(ProcessInfo::executableDirectory() / "PlatformTests"));
}

// Measured in a child of one thread: in this process, other tests' threads may
// free memory between the two readings and hide the pages touched here.
TEST(ProcessInfo, ResidentMemoryCountsTouchedPages) {
    // The child leaves through _exit on every path, so it neither returns into the test runner nor
    // flushes output buffers copied from the parent.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto before = ProcessInfo::residentMemorySize();
        if (!before || *before == 0) _exit(2);
        constexpr std::size_t kSize = 64 << 20;
        // Filling with 1 writes to every page; memory that is merely reserved need not become
        // resident.
        std::vector<char> touched(kSize, 1);
        const auto after = ProcessInfo::residentMemorySize();
        if (!after) _exit(3);
        // Allows 4 MiB of slack, so the reading must grow by at least 60 of the 64 MiB. Reading
        // one byte back keeps the buffer in use until after the second measurement.
        _exit(*after >= *before + kSize - (4 << 20) && touched[kSize / 2] == 1 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read, so that is ruled out first.
    ASSERT_TRUE(WIFEXITED(status));
    // 2: no first reading, 3: no second reading, 4: the touched pages were not counted.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
