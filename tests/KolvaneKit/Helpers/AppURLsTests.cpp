/*
 * Checks the per-application directories, the employee key path and the configuration folder
 * against the main bundle identifier and the process's home directories. The directory getters
 * create what they return and log an error when they cannot, so the tests look at the file system
 * and at a recording log handler as well as the result. The configuration directory differs: its
 * path is fixed on first use and nothing is created.
 */
#include "KolvaneKit/Helpers/AppURLs.hpp"
#include "KolvaneKit/Logging/FileLogTap.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "support/ScopedMainBundle.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kolvane;
using kolvane::test::ScopedMainBundle;

namespace {

// The directory getters log through their file's logger.
const auto appURLsLog = test::FileLogTap::recorder("AppURLs.cpp");

// The recorder is shared by all tests in the process, so the fixture notes how many calls it held
// at the start and newLogCalls() returns only those added since.
class AppURLsTest : public testing::Test {
  protected:
    void SetUp() override { logged = appURLsLog->calls().size(); }

    std::vector<test::RecordingLogHandler::Call> newLogCalls() const {
        auto calls = appURLsLog->calls();
        return {calls.begin() + std::ptrdiff_t(logged), calls.end()};
    }

    std::size_t logged = 0;
};

} // namespace

TEST_F(AppURLsTest, PerApplicationDirectoriesAreMadeOnEveryAccess) {
    ScopedMainBundle bundle("com.example.dirs");
    struct Case {
        const char* name;
        // A plain function pointer lets one loop run the same checks on both getters.
        std::optional<URL> (*getter)();
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {"application support", &AppURLs::applicationSupportDirectory, ProcessInfo::dataHome() / "com.example.dirs"},
        {"caches", &AppURLs::cacheDirectory, ProcessInfo::cacheHome() / "com.example.dirs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting without the folder proves that the getter creates it, rather than finding one
        // left by an earlier run.
        std::filesystem::remove_all(c.expected);
        auto url = c.getter();
        ASSERT_TRUE(url);
        EXPECT_EQ(*url, URL::fileURL(c.expected, true));
        EXPECT_TRUE(std::filesystem::is_directory(c.expected));
        // Made again when it went away; an existing one is simply returned.
        std::filesystem::remove_all(c.expected);
        // This call has to recreate the folder just removed, and the next one finds it present;
        // both must return the same URL.
        EXPECT_EQ(c.getter(), url);
        EXPECT_EQ(c.getter(), url);
        EXPECT_TRUE(std::filesystem::is_directory(c.expected));
    }
    EXPECT_TRUE(newLogCalls().empty());
}

TEST_F(AppURLsTest, PerApplicationDirectoriesArePrivateWhateverTheUmask) {
    ScopedMainBundle bundle("com.example.private-dirs");
    // A umask of 0 removes no permission bits, so the 0700 checked below has to come from the
    // getters themselves. The umask belongs to the whole process, so it is restored before any
    // assertion can leave the test.
    const mode_t saved = ::umask(0);
    const std::filesystem::path folders[] = {ProcessInfo::dataHome() / "com.example.private-dirs",
                                             ProcessInfo::cacheHome() / "com.example.private-dirs"};
    for (const auto& folder : folders)
        std::filesystem::remove_all(folder);
    const bool made = AppURLs::applicationSupportDirectory() && AppURLs::cacheDirectory();
    ::umask(saved);
    ASSERT_TRUE(made);
    for (const auto& folder : folders) {
        struct ::stat attributes {};
        ASSERT_EQ(::stat(folder.c_str(), &attributes), 0) << folder;
        // The mask drops the file type but keeps the set-ID and sticky bits, so a stray special
        // bit fails the comparison too.
        EXPECT_EQ(attributes.st_mode & 07777, 0700u) << folder;
    }
}

TEST_F(AppURLsTest, NoBundleIdentifierGivesAbsentAndLogsEachTime) {
    ScopedMainBundle bundle(std::nullopt);
    EXPECT_EQ(AppURLs::applicationSupportDirectory(), std::nullopt);
    EXPECT_EQ(AppURLs::cacheDirectory(), std::nullopt);
    // The key file path is built on the application support directory, so its failure logs that
    // directory's message and gives the third entry below.
    EXPECT_EQ(AppURLs::employeeKeyFileURL(), std::nullopt);
    const auto calls = newLogCalls();
    ASSERT_EQ(calls.size(), 3u);
    const char* messages[] = {"Cannot find application support directory", "Cannot find cache directory",
                              "Cannot find application support directory"};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].level, Logger::Level::error);
        EXPECT_EQ(calls[i].message, messages[i]);
        EXPECT_FALSE(calls[i].metadata);
    }
}

TEST_F(AppURLsTest, FailedCreationIsLoggedWithTheError) {
    ScopedMainBundle bundle("com.example.blocked-app-urls");
    const std::filesystem::path blockers[] = {ProcessInfo::dataHome() / "com.example.blocked-app-urls",
                                              ProcessInfo::cacheHome() / "com.example.blocked-app-urls"};
    // An ordinary file at the folder's path makes creating the directory fail even though the
    // identifier is valid.
    for (const auto& blocker : blockers)
        test::writeFile(blocker, "a file in the way");
    EXPECT_EQ(AppURLs::applicationSupportDirectory(), std::nullopt);
    EXPECT_EQ(AppURLs::cacheDirectory(), std::nullopt);
    // The blockers go before the assertions, so a failed check does not leave them in the way of
    // later runs.
    for (const auto& blocker : blockers)
        std::filesystem::remove(blocker);
    const auto calls = newLogCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].message, "Cannot create app specific application support directory");
    EXPECT_EQ(calls[1].message, "Cannot create app specific cache directory");
    for (const auto& call : calls) {
        EXPECT_EQ(call.level, Logger::Level::error);
        ASSERT_TRUE(call.metadata);
        ASSERT_EQ(call.metadata->size(), 1u);
        const auto& error = call.metadata->at("error");
        // The error text must be marked as not private and must not be empty.
        EXPECT_FALSE(error.isPrivate());
        EXPECT_FALSE(error.value().empty());
    }
}

TEST_F(AppURLsTest, EmployeeKeyFileSitsInApplicationSupport) {
    ScopedMainBundle bundle("com.example.key");
    const auto folder = ProcessInfo::dataHome() / "com.example.key";
    std::filesystem::remove_all(folder);
    auto url = AppURLs::employeeKeyFileURL();
    ASSERT_TRUE(url);
    EXPECT_EQ(url->filePath(), folder / "employee-key");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // Asking for the URL creates the folder but not the key file.
    EXPECT_FALSE(std::filesystem::exists(folder / "employee-key"));
}

TEST(AppURLs, ConfigurationFolderFollowsTheIdentifier) {
    struct Case {
        std::optional<std::string_view> identifier;
        std::string_view folder;
    };
    // Only the exact ".internal" and ".debug" identifiers get their own folder; "Debug" with a
    // capital, a foreign identifier and none all share "kolvane".
    const Case cases[] = {
        {"com.kolvane.macos", "kolvane"},
        {"com.kolvane.macos.internal", "kolvane-internal"},
        {"com.kolvane.macos.debug", "kolvane-debug"},
        {"com.kolvane.macos.Debug", "kolvane"},
        {"org.example", "kolvane"},
        {std::nullopt, "kolvane"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier.value_or("(none)"));
        EXPECT_EQ(AppURLs::configurationFolderName(c.identifier), c.folder);
    }
}

// The result is kept for the life of the process, so the first expectation holds only if nothing
// earlier in the same process has asked for this directory.
TEST(AppURLs, ConfigDirectoryIsWorkedOutOnceAndNeverCreated) {
    std::optional<URL> first;
    {
        ScopedMainBundle bundle("com.kolvane.macos.debug");
        first = AppURLs::kolvaneConfigDirectoryURL();
    }
    EXPECT_EQ(first, URL::fileURL(ProcessInfo::configHome() / "kolvane-debug", true));
    EXPECT_FALSE(std::filesystem::exists(ProcessInfo::configHome() / "kolvane-debug"));
    // With another identifier installed, a fresh computation would give "kolvane-internal"; the
    // stored first answer must come back instead.
    ScopedMainBundle other("com.kolvane.macos.internal");
    EXPECT_EQ(AppURLs::kolvaneConfigDirectoryURL(), first);
}
