// Local storage through `kolvane run` as real processes: launchers that write at
// once lose none of each other's items, and a launcher killed during a write
// leaves the item as one whole version.
#include "LauncherProcess.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TestSupport.hpp"
#include "support/ZipWriter.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <sys/stat.h>
#include <thread>

namespace kolvane::test {
namespace {

namespace fs = std::filesystem;

const fs::path kFixture = fs::path(KOLVANE_TEST_SOURCE_DIR) / "tests/e2e/fixtures/storage-writers";

// The messages the command logged, in order.
std::vector<std::string> logMessages(const LauncherResult& result) {
    // Lines whose message is missing or no string are left out, so a test that counts messages
    // counts the readable ones.
    std::vector<std::string> messages;
    for (const auto& line : result.linesOf("log"))
        if (auto found = line.find("message"); found != line.end() && found->second.asString())
            messages.push_back(*found->second.asString());
    return messages;
}

// Runs the command straight from the fixture's folder, without installing it. The timeout turns a
// run that hangs into a failed status after two minutes.
LauncherResult runCommand(const std::string& command) {
    return runLauncher({"run", kFixture.string(), "--command", command, "--json", "--timeout", "120"});
}

// Folders of the test alone, so the items start empty however often it runs.
class LocalStorageE2E : public testing::Test {
  protected:
    // The launchers started by a test inherit these variables, so its runs share one store with
    // each other and with no other test.
    void SetUp() override {
        for (const auto* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            environment.set(name, (home.path() / name).string());
    }

    // The store's file, where the launcher keeps it (made by a first run).
    fs::path storeFile() {
        // Looks for the file by name below the configuration folder, so the tests do not fix where
        // exactly it lies. The folder is checked first because iterating over a missing one
        // throws.
        const auto config = home.path() / "XDG_CONFIG_HOME";
        if (fs::exists(config))
            for (const auto& entry : fs::recursive_directory_iterator(config))
                if (entry.path().filename() == "localstorage.sqlite3") return entry.path();
        // No store yet, so a run of "count" makes one without adding items.
        auto count = runCommand("count");
        EXPECT_EQ(count.termination.status, 0) << count.termination.errors;
        for (const auto& entry : fs::recursive_directory_iterator(config))
            if (entry.path().filename() == "localstorage.sqlite3") return entry.path();
        // This does not stop the test. The caller gets an empty path and has to check it before
        // using the file.
        ADD_FAILURE() << "no local storage file under " << config;
        return {};
    }

    // Declared before the environment and therefore destroyed after it: the variables are restored
    // before the folder they point to is deleted.
    TemporaryDirectory home;
    ScopedEnvironment environment;
};

// The fixture as an archive to install, in the folder.
fs::path writersArchive(const fs::path& folder) {
    // The archive holds the extension inside one top folder, writers/, not at its root.
    const auto archive = folder / "writers.zip";
    ZipWriter zip;
    zip.folder("writers/");
    zip.addTree(kFixture, "writers/");
    zip.write(archive);
    return archive;
}

// Finds the damaged stores that were renamed next to the given file, by the prefix of their new
// names.
std::vector<fs::path> keptAside(const fs::path& file) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with("localstorage.sqlite3.corrupt-"))
            found.push_back(entry.path());
    return found;
}

// Reads the first column of the first row. Without a row the result is -1, so a query that failed
// cannot pass for a count of 0.
std::int64_t countRows(const fs::path& file, const char* sql) {
    sqlite3* database = nullptr;
    // Opened for reading only, so a wrong path fails instead of creating an empty database.
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(database, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(database);
    std::int64_t count = -1;
    if (sqlite3_step(statement) == SQLITE_ROW) count = sqlite3_column_int64(statement, 0);
    // The statement goes first: sqlite3_close() refuses to close a connection that still has one.
    sqlite3_finalize(statement);
    sqlite3_close(database);
    return count;
}

TEST_F(LocalStorageE2E, TwentyLaunchersWritingAtOnceLoseNoWrite) {
    constexpr int kLaunchers = 20;
    // Sized before the threads start, so each of them writes to an element of its own and needs no
    // lock.
    std::vector<LauncherResult> results(kLaunchers);
    {
        // Leaving the block joins the threads, so the results are complete when they are read
        // below.
        std::vector<std::jthread> launchers;
        for (int i = 0; i < kLaunchers; ++i)
            launchers.emplace_back([&results, i] { results[i] = runCommand("write"); });
    }
    for (const auto& result : results) {
        ASSERT_EQ(result.termination.status, 0) << result.termination.output << result.termination.errors;
        const auto messages = logMessages(result);
        ASSERT_EQ(messages.size(), 1u) << result.termination.output;
        EXPECT_TRUE(messages[0].starts_with("wrote ")) << messages[0];
    }
    auto count = runCommand("count");
    ASSERT_EQ(count.termination.status, 0) << count.termination.output << count.termination.errors;
    // One run of "write" stores 100 items, and 20 runs make 2000. A lost write would lower the
    // first number, a damaged item the second.
    EXPECT_EQ(logMessages(count), (std::vector<std::string>{"2000 items, 2000 whole"}));
}

TEST_F(LocalStorageE2E, ALauncherKilledDuringAWriteLeavesTheItemWhole) {
    KOLVANE_SKIP_WHERE_COLLECTIONS_CANNOT_STOP_THREADS();
    // Each round kills a little later into the writes of 1 MiB versions.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The store is not emptied between the rounds, so the later ones overwrite the item that
        // an earlier kill left behind.
        LauncherProcess churn({"run", kFixture.string(), "--command", "churn", "--json", "--timeout", "120"});
        // The message shows that the writes have begun. Without this wait the kill could hit a
        // launcher that is still starting and prove nothing.
        auto writing = churn.nextLine(
            [](const ValueMap& line) {
                auto message = line.find("message");
                return message != line.end() && message->second.asString() && *message->second.asString() == "writing";
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(writing) << testing::PrintToString(churn.output());
        // The rounds wait 0, 50 and 100 milliseconds, so the kills fall at different points of the
        // writing.
        std::this_thread::sleep_for(std::chrono::milliseconds(50 * round));
        ASSERT_EQ(::kill(churn.pid(), SIGKILL), 0);
        auto killed = churn.wait();
        // Makes sure that the signal ended the launcher, and that it had not finished by itself
        // before.
        EXPECT_EQ(killed.reason, Process::TerminationReason::uncaughtSignal);

        // A new process opens the store as the kill left it, and must find one complete version of
        // the item.
        auto check = runCommand("check");
        ASSERT_EQ(check.termination.status, 0) << check.termination.output << check.termination.errors;
        EXPECT_EQ(logMessages(check), (std::vector<std::string>{"whole"})) << check.termination.output;
    }
}

TEST_F(LocalStorageE2E, ADamagedStoreIsKeptAsideAndTheCommandsWritesGoToANewOne) {
    const auto file = storeFile();
    ASSERT_FALSE(file.empty());
    // Two pages' worth of one letter has no SQLite header, so opening it gives "file is not a
    // database".
    const std::string damaged(8192, 'x');
    writeFile(file, damaged);
    // SQLite could otherwise bring back pages from a leftover write-ahead log and hide part of the
    // damage. Removing a file that is not there is no error.
    fs::remove(fs::path(file.string() + "-wal"));
    fs::remove(fs::path(file.string() + "-shm"));

    auto write = runCommand("write");
    ASSERT_EQ(write.termination.status, 0) << write.termination.output << write.termination.errors;
    ASSERT_EQ(logMessages(write).size(), 1u) << write.termination.output;
    EXPECT_TRUE(logMessages(write)[0].starts_with("wrote ")) << logMessages(write)[0];
    const auto aside = keptAside(file);
    ASSERT_EQ(aside.size(), 1u);
    // Kept byte for byte, so whatever could still be rescued from it is not touched.
    EXPECT_EQ(readFile(aside[0]), damaged);
    // One warning, naming both files.
    const auto& errors = write.termination.errors;
    const auto warning = errors.find("Local storage " + file.string() + " cannot be read (file is not a database)");
    EXPECT_NE(warning, std::string::npos) << errors;
    // The search starts at the warning found above, so the new name has to come after the old one
    // in the log.
    EXPECT_NE(errors.find("kept it as " + aside[0].string(), warning), std::string::npos) << errors;
    // Searches again from just behind the first hit; finding nothing means that the file was moved
    // aside once.
    EXPECT_EQ(errors.find("kept it as", errors.find("kept it as") + 1), std::string::npos) << errors;

    auto count = runCommand("count");
    ASSERT_EQ(count.termination.status, 0) << count.termination.errors;
    // These are the 100 items of the one write after the damage, so they went to a new store that
    // later runs open as well.
    EXPECT_EQ(logMessages(count), (std::vector<std::string>{"100 items, 100 whole"}));
}

TEST_F(LocalStorageE2E, AStoreOfANewerVersionIsRefusedWithItsReasonAndLeftAsItWas) {
    const auto file = storeFile();
    ASSERT_FALSE(file.empty());
    {
        sqlite3* database = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &database), SQLITE_OK);
        // SQLite keeps user_version in the file's header for the application's own use, and the
        // launcher reads its schema version from there.
        ASSERT_EQ(sqlite3_exec(database, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(database);
    }
    // Read after the connection is closed, so the change of the version is part of the comparison
    // below.
    const auto before = readFile(file);

    auto write = runCommand("write");
    // The command logs nothing, neither "wrote" nor another message: the store is refused before
    // it can write.
    EXPECT_EQ(logMessages(write), std::vector<std::string>{}) << write.termination.output;
    EXPECT_NE(write.termination.errors.find("has schema version 99, newer than this launcher's"), std::string::npos)
        << write.termination.errors;
    // Unlike a damaged store, a newer one is still good for the launcher that made it, so it is
    // neither changed nor moved aside.
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(keptAside(file), std::vector<fs::path>{});
}

TEST_F(LocalStorageE2E, AnExtensionUninstalledWhileItsCommandWritesLeavesNoItems) {
    TemporaryDirectory work;
    const auto archive = writersArchive(work.path());
    auto installed = runLauncher({"install", archive.string()});
    ASSERT_EQ(installed.termination.status, 0) << installed.termination.output << installed.termination.errors;

    // Run by its installed name, extension and command joined by a dot, since the uninstall below
    // acts on the installed copy.
    LauncherProcess writer({"run", "storage-writers.keep-writing", "--json", "--timeout", "60"});
    auto writing = writer.nextLine(
        [](const ValueMap& line) {
            auto message = line.find("message");
            return message != line.end() && message->second == Value("writing");
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(writing) << testing::PrintToString(writer.output());
    // The writer is still running at this point, so the uninstall meets a command that goes on
    // storing items.
    auto uninstalled = runLauncher({"uninstall", "storage-writers"});
    ASSERT_EQ(uninstalled.termination.status, 0) << uninstalled.termination.errors;

    // Passes over further "writing" messages that were printed before the uninstall took effect,
    // up to the first message of another kind.
    auto refused = writer.nextLine(
        [](const ValueMap& line) {
            auto message = line.find("message");
            return message != line.end() && message->second.asString() &&
                   !message->second.asString()->starts_with("writing");
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(refused) << testing::PrintToString(writer.output());
    EXPECT_TRUE(refused->at("message").asString()->starts_with("refused: ")) << refused->at("message").description();
    // The writer has to be gone before the rows are counted, or a late write could still follow.
    writer.wait();
    // Counts the items by the prefix of their keys. None may be left, neither those from before
    // the uninstall nor one written while it ran.
    EXPECT_EQ(countRows(storeFile(), "SELECT count(*) FROM items WHERE key LIKE 'kept-writing-%'"), 0);
}

TEST_F(LocalStorageE2E, TheFoldersOfOurOwnFilesArePrivateUnderAnyUmask) {
    TemporaryDirectory work;
    const auto archive = writersArchive(work.path());
    // With a mask of 0 nothing is taken away from the modes that the launcher asks for, so a
    // folder made with open permissions would show them. The launchers inherit the mask.
    const mode_t saved = ::umask(0);
    auto installed = runLauncher({"install", archive.string()});
    auto count = runCommand("count");
    ::umask(saved);
    // Checked after the mask is restored: the mask belongs to the whole test program, and a failed
    // assertion leaves the test at once.
    ASSERT_EQ(installed.termination.status, 0) << installed.termination.errors;
    ASSERT_EQ(count.termination.status, 0) << count.termination.errors;

    std::vector<fs::path> folders;
    const auto config = home.path() / "XDG_CONFIG_HOME";
    const auto data = home.path() / "XDG_DATA_HOME";
    // Takes both roots and the folders directly in them. Deeper ones are left out, except for the
    // two kinds added below.
    for (const auto& root : {config, data}) {
        folders.push_back(root);
        for (const auto& entry : fs::directory_iterator(root))
            if (entry.is_directory()) folders.push_back(entry.path());
    }
    const auto store = storeFile();
    folders.push_back(store.parent_path());
    // Without this flag, a renamed extensions folder would drop out of the check unnoticed.
    bool sawExtensions = false;
    for (const auto& entry : fs::recursive_directory_iterator(config))
        if (entry.is_directory() && entry.path().filename() == "extensions") {
            folders.push_back(entry.path());
            sawExtensions = true;
        }
    EXPECT_TRUE(sawExtensions);
    for (const auto& folder : folders) {
        struct ::stat attributes {};
        ASSERT_EQ(::stat(folder.c_str(), &attributes), 0) << folder;
        // The mask 07777 includes the set-id and sticky bits, so the mode must be exactly read,
        // write and enter for the owner.
        EXPECT_EQ(attributes.st_mode & 07777, 0700u) << folder;
    }
    struct ::stat attributes {};
    ASSERT_EQ(::stat(store.c_str(), &attributes), 0);
    // The store itself may be read and written by its owner and by no one else, even if it is
    // moved out of its private folder.
    EXPECT_EQ(attributes.st_mode & 07777, 0600u);
}

} // namespace
} // namespace kolvane::test
