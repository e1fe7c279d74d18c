/*
 * Runs the SQLite catalogue of extensions against real files in a temporary folder. Helpers build
 * manifests and reduce fetched results to ids or single values, while query() and modeOf() look at
 * the file without going through the storage. Most tests install something, change it and fetch it
 * again; the others open files the storage must refuse, or write from many connections at once.
 */
#include "launcher/SQLiteExtensionsStorage.hpp"

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>

namespace kolvane::launcher {
namespace {

namespace fs = std::filesystem;

// No value is set here, so a test that expects one has to store it first.
ExtensionPreference preference(std::string name,
                               ExtensionPreference::Kind type = ExtensionPreference::Kind::textfield) {
    ExtensionPreference result;
    result.name = std::move(name);
    result.type = type;
    result.title = "Title";
    return result;
}

// Gives the extension the preferences "token" and "unit", in that order, and each command one of
// its own named after it: "today" gets "todayLimit". Tests rely on both the order and the names.
ExtensionManifest manifest(std::string name, std::vector<std::string> commands) {
    ExtensionManifest result;
    result.name = std::move(name);
    result.title = "Title of " + result.name;
    result.icon = "icon.png";
    result.preferences = std::vector{preference("token", ExtensionPreference::Kind::password), preference("unit")};
    for (auto& command : commands)
        result.commands.push_back({command, "T", "D", std::nullopt, std::vector<std::string>{"a", "b"}, "view",
                                   std::vector{preference(command + "Limit")}});
    return result;
}

// Keeps the order of the list, so that comparing ids also checks the sorting.
std::vector<std::string> ids(const std::vector<ExtensionCommand>& commands) {
    std::vector<std::string> names;
    for (const auto& command : commands)
        names.push_back(command.id().rawValue());
    return names;
}

// A missing list, an unknown name and a preference without a value all give nullopt.
std::optional<std::string> valueOf(const std::optional<std::vector<ExtensionPreference>>& list, std::string_view name) {
    if (!list) return std::nullopt;
    for (const auto& preference : *list)
        if (preference.name == name) return preference.value;
    return std::nullopt;
}

mode_t modeOf(const fs::path& file) {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
    // The mask drops the file type and keeps the permission bits: a regular file's 0100600 becomes
    // 0600.
    return status.st_mode & 07777;
}

// Runs one statement on its own connection and returns the first column of the first row.
std::string query(const fs::path& file, const std::string& sql) {
    sqlite3* database = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &database), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    // Stays empty when the statement fails, gives no row or gives NULL.
    std::string text;
    if (sqlite3_prepare_v2(database, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
        text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    // The text had to be copied before this, as finalizing frees the column's memory. A failed
    // prepare leaves the statement null, which sqlite3_finalize accepts. The statement goes first
    // because sqlite3_close refuses a connection that still has one.
    sqlite3_finalize(statement);
    sqlite3_close(database);
    return text;
}

// Each test has a folder of its own. The folder is declared before the file, whose path is made
// from it.
class SQLiteExtensionsStorageTest : public ::testing::Test {
  protected:
    // Each call opens another connection to the same file. A failed open is reported here and
    // gives null.
    std::shared_ptr<SQLiteExtensionsStorage> open() {
        auto storage = SQLiteExtensionsStorage::open(file);
        EXPECT_TRUE(storage) << storage.error().debugDescription();
        return storage ? *storage : nullptr;
    }

    test::TemporaryDirectory folder;
    fs::path file = folder.path() / "extensions.sqlite3";
};

TEST_F(SQLiteExtensionsStorageTest, TheFileIsPrivateWithAWriteAheadLogAndASchemaVersion) {
    // The file exists beforehand and is readable by others, so the 0600 below shows that open()
    // tightens an existing file too.
    test::writeFile(file, "");
    ::chmod(file.c_str(), 0644);
    auto storage = open();
    ASSERT_TRUE(storage);
    ASSERT_TRUE(storage->installExtension(manifest("weather", {"today"}), std::nullopt));
    EXPECT_EQ(modeOf(file), 0600u);
    // The log exists because the storage has written and is still open; SQLite normally removes it
    // when the last connection closes.
    EXPECT_EQ(modeOf(fs::path(file.string() + "-wal")), 0600u);
    // Write-ahead logging is recorded in the file itself, so a separate connection sees it as
    // well.
    EXPECT_EQ(query(file, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(query(file, "PRAGMA user_version"), std::to_string(SQLiteExtensionsStorage::kSchemaVersion));
}

TEST_F(SQLiteExtensionsStorageTest, KeepsTheCatalogueAcrossOpensInInstallOrder) {
    {
        // This storage goes away at the end of the block, so the fetches after it read what is in
        // the file.
        auto storage = open();
        ASSERT_TRUE(storage->installExtension(manifest("weather", {"today", "week"}), std::nullopt));
        // The uuid becomes the end of the ids, as in "clock.now__UUID-1"; without an installation
        // they end in "__dev".
        ExtensionInstallation installation{URL::fileURL("/x.zip"), "UUID-1", "someone", {}, {}};
        ASSERT_TRUE(storage->installExtension(manifest("clock", {"now"}), installation));
        // Reinstalling keeps the first position.
        ASSERT_TRUE(storage->installExtension(manifest("weather", {"week", "today"}), std::nullopt));
    }
    auto storage = open();
    auto commands = storage->fetchCommands(10);
    ASSERT_TRUE(commands);
    // Weather stays ahead of clock, but its commands take the order of the newer manifest: week,
    // then today.
    EXPECT_EQ(ids(*commands),
              (std::vector<std::string>{"weather.week__dev", "weather.today__dev", "clock.now__UUID-1"}));
    // The limit counts commands, not extensions: 2 is used up by weather's two.
    EXPECT_EQ(ids(*storage->fetchCommands(2)), (std::vector<std::string>{"weather.week__dev", "weather.today__dev"}));
    // The manifest's list of "a" and "b" comes back as one text joined by a comma.
    EXPECT_EQ((*commands)[0].keywords, "a,b");
    EXPECT_EQ((*commands)[2].extension.uuid, "UUID-1");

    auto extensions = storage->fetchExtensions(10);
    ASSERT_TRUE(extensions);
    ASSERT_EQ(extensions->size(), 2u);
    EXPECT_EQ((*extensions)[0].name, "weather");
    EXPECT_EQ((*extensions)[1].id().rawValue(), "clock__UUID-1");
    EXPECT_TRUE((*extensions)[1].version);

    auto installed = storage->installedManifest(ExtensionId("weather", std::nullopt));
    // The outer check is for a failed read, the inner one for an extension that is not there.
    ASSERT_TRUE(installed && *installed);
    EXPECT_EQ((*installed)->commands.front().name, "week");
    auto unknown = storage->fetchExtension(ExtensionId("nothing", std::nullopt));
    ASSERT_TRUE(unknown);
    // An unknown id is no error when fetching: the call succeeds with nothing in it.
    EXPECT_FALSE(*unknown);
}

TEST_F(SQLiteExtensionsStorageTest, PreferenceValuesAreStoredPerScopeAndSurviveAReinstall) {
    auto storage = open();
    ASSERT_TRUE(storage->installExtension(manifest("weather", {"today", "week"}), std::nullopt));
    const ExtensionId id("weather", std::nullopt);
    auto details = storage->fetchExtension(id);
    ASSERT_TRUE(details && *details);
    auto preferences = (*details)->preferences;
    // Index 0 is "token", the first preference that manifest() lists.
    preferences.value().at(0).value = "s3cret";
    ASSERT_TRUE(storage->saveExtensionPreferences(id, preferences));
    auto commandPreferences = (*details)->commands[0].preferences;
    commandPreferences.value().at(0).value = "10";
    ASSERT_TRUE(storage->saveCommandPreferences((*details)->commands[0].command, commandPreferences));
    // A command's name selects that command's values; nullopt, as in the next call, selects those
    // of the extension itself.
    ASSERT_TRUE(storage->setPreferenceValues(id, std::string("week"), {{"weekLimit", "7"}}));
    ASSERT_TRUE(storage->setPreferenceValues(id, std::nullopt, {{"unit", "metric"}}));

    // The new version drops the command "week": its values go, the others stay.
    ASSERT_TRUE(storage->installExtension(manifest("weather", {"today"}), std::nullopt));
    // Brings "week" back, so that the check below can tell deleted values from ones that were only
    // out of sight: its old 7 must not return.
    ASSERT_TRUE(storage->installExtension(manifest("weather", {"today", "week"}), std::nullopt));
    details = storage->fetchExtension(id);
    ASSERT_TRUE(details && *details);
    EXPECT_EQ(valueOf((*details)->preferences, "token"), "s3cret");
    // Set after the whole list was saved, and "token" is still there: setPreferenceValues changes
    // just the names it is given.
    EXPECT_EQ(valueOf((*details)->preferences, "unit"), "metric");
    EXPECT_EQ(valueOf((*details)->commands[0].preferences, "todayLimit"), "10");
    EXPECT_EQ(valueOf((*details)->commands[1].preferences, "weekLimit"), std::nullopt);

    // Saving a whole list replaces the scope's values; clearing one leaves the rest.
    ASSERT_TRUE(storage->setPreferenceValues(id, std::nullopt, {{"unit", std::nullopt}}));
    details = storage->fetchExtension(id);
    EXPECT_EQ(valueOf((*details)->preferences, "unit"), std::nullopt);
    EXPECT_EQ(valueOf((*details)->preferences, "token"), "s3cret");
    // Saving no list at all empties the extension's scope.
    ASSERT_TRUE(storage->saveExtensionPreferences(id, std::nullopt));
    details = storage->fetchExtension(id);
    EXPECT_EQ(valueOf((*details)->preferences, "token"), std::nullopt);
}

TEST_F(SQLiteExtensionsStorageTest, UninstallsAndSaysWhatItDoesNotKnow) {
    auto storage = open();
    ASSERT_TRUE(storage->installExtension(manifest("weather", {"today", "week"}), std::nullopt));
    const ExtensionId id("weather", std::nullopt);
    // Stores a row, so that the count of 0 further down has something that must have been removed.
    ASSERT_TRUE(storage->setPreferenceValues(id, std::string("today"), {{"todayLimit", "3"}}));
    auto commands = *storage->fetchCommands(10);

    ASSERT_TRUE(storage->uninstallCommand(commands[0]));
    EXPECT_EQ(ids(*storage->fetchCommands(10)), std::vector<std::string>{"weather.week__dev"});
    // The copy fetched earlier still names the command, but the catalogue no longer has it, so a
    // second removal is an error.
    auto again = storage->uninstallCommand(commands[0]);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().localizedDescription(), "No command with id: weather.today__dev");
    // Setting a value for a removed command must fail too, and not leave a row without an owner.
    auto missing = storage->setPreferenceValues(id, std::string("today"), {{"todayLimit", "3"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().localizedDescription(), "No command with id: weather.today__dev");

    ASSERT_TRUE(storage->uninstallExtension(id));
    EXPECT_TRUE(storage->fetchCommands(10)->empty());
    // Counted in the table itself, since a fetch would not show values whose extension is gone.
    EXPECT_EQ(query(file, "SELECT COUNT(*) FROM preference_values"), "0");
    auto gone = storage->uninstallExtension(id);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().localizedDescription(), "No extension with id: weather__dev");
    auto save = storage->saveExtensionPreferences(id, std::nullopt);
    ASSERT_FALSE(save);
    EXPECT_EQ(save.error().localizedDescription(), "No extension with id: weather__dev");
}

TEST_F(SQLiteExtensionsStorageTest, OpensOnlyCataloguesItCanRead) {
    // A schema of a later launcher is not touched.
    {
        sqlite3* database = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &database), SQLITE_OK);
        // Sets a version far above the launcher's 1, with a table it does not know.
        sqlite3_exec(database, "CREATE TABLE future (x); PRAGMA user_version = 99", nullptr, nullptr, nullptr);
        sqlite3_close(database);
    }
    auto newer = SQLiteExtensionsStorage::open(file);
    ASSERT_FALSE(newer);
    EXPECT_EQ(newer.error().localizedDescription(),
              "The catalogue " + file.string() + " has schema version 99, newer than this launcher's 1");
    // The refused open must leave the version as it was.
    EXPECT_EQ(query(file, "PRAGMA user_version"), "99");

    const auto garbage = folder.path() / "garbage.sqlite3";
    // These bytes lack the header of an SQLite file. The open must fail, and the comparison below
    // shows that it did not overwrite them.
    test::writeFile(garbage, std::string(4096, 'x'));
    auto broken = SQLiteExtensionsStorage::open(garbage);
    ASSERT_FALSE(broken);
    EXPECT_EQ(test::readFile(garbage), std::string(4096, 'x'));

    // A catalogue of version 0 (empty) is brought up to date.
    const auto empty = folder.path() / "empty.sqlite3";
    // Nothing was written to this path before, so open() also has to create the file.
    auto fresh = SQLiteExtensionsStorage::open(empty);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(query(empty, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'preference_values'"), "1");
}

TEST_F(SQLiteExtensionsStorageTest, TwentyConnectionsWritingAtOnceLoseNothing) {
    // Creates the schema and the extension before the threads start; this connection is dropped at
    // the end of the statement.
    ASSERT_TRUE(open()->installExtension(manifest("weather", {"today"}), std::nullopt));
    constexpr int kWriters = 20;
    std::vector<std::thread> writers;
    // Atomic because the writers count their failures from several threads.
    std::atomic<int> failures = 0;
    for (int index = 0; index < kWriters; ++index)
        writers.emplace_back([&, index] {
            // A connection of its own, as another process would have.
            auto storage = SQLiteExtensionsStorage::open(file);
            if (!storage) {
                ++failures;
                return;
            }
            // Each writer uses names of its own, "value0" to "value19", so a lost write shows up
            // as a missing row and is not hidden by another's.
            const auto name = "value" + std::to_string(index);
            if (!(*storage)->setPreferenceValues(ExtensionId("weather", std::nullopt), std::nullopt, {{name, name}}))
                ++failures;
            if (!(*storage)->installExtension(manifest("extension" + std::to_string(index), {"run"}), std::nullopt))
                ++failures;
        });
    // The counts below are only final once each writer has ended.
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(query(file, "SELECT COUNT(*) FROM preference_values"), std::to_string(kWriters));
    // Twenty extensions from the writers and "weather" make 21, well under the limit of 100.
    EXPECT_EQ(open()->fetchExtensions(100)->size(), std::size_t(kWriters + 1));
}

} // namespace
} // namespace kolvane::launcher
