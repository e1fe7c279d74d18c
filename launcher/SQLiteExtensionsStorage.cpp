/*
 * Keeps the extension catalogue in a private SQLite database with one table each for extensions,
 * commands and preference values. open() prepares the connection and updates the schema before it
 * hands the storage out. From then on a read takes the mutex, steps its statements and turns
 * columns into objects, while a change takes the mutex and runs its statements in one immediate
 * transaction, so that a failure part-way leaves nothing behind. Declared preferences are stored
 * as JSON without their values, and fetchExtension puts the two together again.
 */
#include "launcher/SQLiteExtensionsStorage.hpp"

#include "KolvaneKit/Helpers/AppURLs.hpp"
#include "KolvaneKit/Storage/PrivateFile.hpp"
#include "KolvaneKit/Storage/SQLiteBusyWait.hpp"
#include "KolvaneKit/Storage/SQLiteStatement.hpp"

#include <cerrno>
#include <chrono>
#include <limits>
#include <sqlite3.h>

namespace kolvane::launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileName = "extensions.sqlite3";
// Development extensions and commands carry no uuid; "" stands for it in keys.
constexpr std::string_view kExtensionScope = "";

std::unexpected<KolvaneError> failure(std::string message) {
    return std::unexpected(KolvaneError(std::move(message)));
}

// The message names the cause, SQLite's own text ("database is locked",
// "file is not a database", "database or disk is full"), so that a user can
// tell a busy catalogue from a damaged one or a full disk.
std::unexpected<KolvaneError> sqliteFailure(sqlite3* database, std::string_view doing) {
    // Code and text belong to the connection's latest call, so both are copied before anything
    // else uses the connection. A caller that cleans up, with a ROLLBACK for example, must build
    // this error first.
    const int code = sqlite3_extended_errcode(database);
    auto cause = std::string(doing) + ": " + sqlite3_errmsg(database);
    return std::unexpected(KolvaneError::wrapping(makeError("SQLite", code, cause), "The catalogue failed: " + cause));
}

// Each schema step brings the catalogue from the version before it to its own.
// A later version appends a step; steps never change once released.
constexpr std::string_view kMigrations[] = {
    R"(
    CREATE TABLE extensions (
        id TEXT PRIMARY KEY,
        uuid TEXT,
        name TEXT NOT NULL,
        title TEXT NOT NULL,
        icon TEXT NOT NULL,
        version INTEGER,
        username TEXT,
        manifest TEXT NOT NULL,
        preferences TEXT,
        position INTEGER NOT NULL
    );
    CREATE TABLE commands (
        extension_id TEXT NOT NULL REFERENCES extensions(id) ON DELETE CASCADE,
        position INTEGER NOT NULL,
        name TEXT NOT NULL,
        title TEXT NOT NULL,
        description TEXT NOT NULL,
        icon TEXT,
        keywords TEXT,
        mode TEXT NOT NULL,
        preferences TEXT,
        PRIMARY KEY (extension_id, name)
    );
    CREATE TABLE preference_values (
        extension_id TEXT NOT NULL REFERENCES extensions(id) ON DELETE CASCADE,
        command TEXT NOT NULL,
        name TEXT NOT NULL,
        value TEXT NOT NULL,
        PRIMARY KEY (extension_id, command, name)
    );
    )",
};
// The step at index i leads from version i to i + 1, so the number of steps is the schema version.
// Appending a step without raising kSchemaVersion, or the reverse, stops the build.
static_assert(std::size(kMigrations) == SQLiteExtensionsStorage::kSchemaVersion);

using Statement = SQLiteStatement;

// Runs every statement in the text, which a migration step with several CREATE TABLE needs. It
// binds no parameters and drops any rows, so statements that carry values go through run()
// instead.
Result<Unit> execute(sqlite3* database, const char* sql, std::string_view doing) {
    if (sqlite3_exec(database, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return sqliteFailure(database, doing);
    return Unit{};
}

// Runs the statement to its end (no rows expected); returns the rows it changed.
Result<int> run(sqlite3* database, Statement& statement, std::string_view doing) {
    // A statement that did not compile has left its error on the connection, so it is reported
    // from there like a failed step.
    if (!statement.isValid()) return sqliteFailure(database, doing);
    while (statement.step()) {
    }
    // The loop ends both at the normal end and on an error; only failed() tells them apart. The
    // count returned covers rows the statement itself changed, without those removed by a
    // foreign-key cascade. Callers use 0 to detect an unknown id.
    if (statement.failed()) return sqliteFailure(database, doing);
    return sqlite3_changes(database);
}

// Prepares the SQL and binds the values to its question marks from left to right, so the arguments
// must stand in the order of the placeholders. An absent optional is how callers store NULL in a
// nullable column such as uuid.
template <typename... Values>
Result<int> run(sqlite3* database, std::string_view sql, std::string_view doing, const Values&... values) {
    Statement statement(database, sql);
    if (!statement.isValid()) return sqliteFailure(database, doing);
    (statement.bind(values), ...);
    return run(database, statement, doing);
}

// One transaction that takes the write lock at once (waiting up to the busy
// timeout), so that concurrent writers queue instead of failing on upgrade.
template <typename Body> Result<Unit> writeTransaction(sqlite3* database, Body body) {
    // If the lock cannot be had, this returns before the body runs, and there is nothing to roll
    // back.
    KOLVANE_TRY(execute(database, "BEGIN IMMEDIATE", "Could not start a transaction"));
    // The body reports failure through its Result, and that alone decides between COMMIT and
    // ROLLBACK. It must not begin a transaction of its own, since SQLite does not nest BEGIN.
    Result<Unit> result = body();
    if (result) result = execute(database, "COMMIT", "Could not commit");
    // Also reached when COMMIT itself failed, for the transaction may still be open then and would
    // make the next BEGIN on this connection fail. The outcome of the ROLLBACK is ignored so that
    // the caller gets the first error.
    if (!result) sqlite3_exec(database, "ROLLBACK", nullptr, nullptr, nullptr);
    return result;
}

// A declared list without values: values live in their own table.
std::optional<std::string> declaredJSON(const std::optional<std::vector<ExtensionPreference>>& preferences) {
    // No list becomes NULL, while an empty list is still encoded, so the two stay distinct in the
    // column. The values are cleared on a copy; the caller's list keeps them.
    if (!preferences) return std::nullopt;
    auto declared = *preferences;
    for (auto& preference : declared)
        preference.value.reset();
    return encodedPreferences(declared).toJSON();
}

// Reverses declaredJSON: NULL gives no list. The preferences come back without stored values,
// which fetchExtension fills in afterwards.
std::optional<std::vector<ExtensionPreference>> declaredList(const std::optional<std::string>& json) {
    if (!json) return std::nullopt;
    return ExtensionPreference::listFromJSON(*json);
}

// Dates are stored as whole milliseconds since the clock's epoch, and anything finer is cut off:
// 1.2345 s is stored as 1234. A version read back may therefore differ slightly from the one that
// was installed.
std::optional<std::int64_t> milliseconds(const std::optional<Extension::Date>& date) {
    if (!date) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(date->time_since_epoch()).count();
}

std::optional<Extension::Date> date(std::optional<std::int64_t> milliseconds) {
    if (!milliseconds) return std::nullopt;
    return Extension::Date(
        std::chrono::duration_cast<Extension::Date::duration>(std::chrono::milliseconds(*milliseconds)));
}

// extensionAt reads these five columns by position, so a change here must be made there too.
// Queries that append columns of their own find them from index 5 on.
constexpr std::string_view kExtensionColumns = "e.uuid, e.name, e.title, e.icon, e.version";

// `first` is the index of e.uuid in the row; uuid and version may be NULL and then stay absent.
Extension extensionAt(const Statement& row, int first) {
    return Extension{row.optionalText(first), row.text(first + 1), row.text(first + 2), row.text(first + 3),
                     date(row.optionalInteger(first + 4))};
}

// Expects name, title, description, icon, keywords and mode in this order from `first`. The
// extension comes from the caller, since a row may hold only command columns, as in
// fetchExtension.
ExtensionCommand commandAt(const Statement& row, const Extension& extension, int first) {
    return ExtensionCommand{extension,
                            extension.uuid,
                            row.text(first),
                            row.text(first + 1),
                            row.text(first + 2),
                            row.optionalText(first + 3),
                            row.optionalText(first + 4),
                            row.text(first + 5)};
}

} // namespace

// Only works out the path; the file is created by open().
Result<fs::path> SQLiteExtensionsStorage::defaultFile() {
    auto folder = AppURLs::applicationSupportDirectory();
    if (!folder) return failure("There is no application-support folder for the catalogue");
    return folder->filePath() / kFileName;
}

Result<std::shared_ptr<SQLiteExtensionsStorage>> SQLiteExtensionsStorage::open(const fs::path& file) {
    // Has to come before the open below, which lacks SQLITE_OPEN_CREATE: SQLite never creates the
    // main file itself, so its permissions are settled here.
    KOLVANE_TRY(makePrivateFile(file, "the catalogue " + file.string()));

    sqlite3* database = nullptr;
    const int opened = sqlite3_open_v2(file.c_str(), &database,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    // The storage takes over the handle before the result is checked, because SQLite usually
    // supplies a handle even when opening fails. The error text is read from it on the next line,
    // and the destructor then closes it.
    auto storage = std::make_shared<SQLiteExtensionsStorage>(database);
    if (opened != SQLITE_OK) return sqliteFailure(database, "Could not open the catalogue " + file.string());
    storage->busyWait_.install(database);
    sqlite3_extended_result_codes(database, 1);

    // Enforcement is a setting of the connection, not of the file, and SQLite ignores the change
    // inside a transaction, so it must precede the migration. Without it ON DELETE CASCADE does
    // nothing, and uninstallExtension would leave commands and values behind.
    KOLVANE_TRY(execute(database, "PRAGMA foreign_keys = ON", "Could not set up the catalogue"));
    // Processes opening a new catalogue together meet while one of them
    // switches it to WAL: the others wait for it instead of failing.
    if (!storage->busyWait_.switchToWAL(database))
        return sqliteFailure(database, "Could not switch the catalogue to WAL");
    // With WAL this spares a disk sync at each commit: a power loss may undo the latest changes
    // but does not damage the database.
    KOLVANE_TRY(execute(database, "PRAGMA synchronous = NORMAL", "Could not set up the catalogue"));

    // The version is read under the write lock. If two processes open a new catalogue together,
    // the second waits here, then reads the version the first has written and skips the steps.
    // Tables and version number are committed together, so a failed step leaves the old version in
    // place.
    auto migrated = writeTransaction(database, [&]() -> Result<Unit> {
        Statement version(database, "PRAGMA user_version");
        if (!version.isValid() || !version.step()) return sqliteFailure(database, "Could not read the schema version");
        // A new database reports 0.
        const auto current = version.optionalInteger(0).value_or(0);
        if (current > kSchemaVersion)
            return failure("The catalogue " + file.string() + " has schema version " + std::to_string(current) +
                           ", newer than this launcher's " + std::to_string(kSchemaVersion));
        // From version 0 this runs step 0 alone and ends at 1; a catalogue already at 1 runs
        // nothing.
        for (auto step = current; step < kSchemaVersion; ++step)
            KOLVANE_TRY(execute(database, std::string(kMigrations[step]).c_str(), "Could not update the schema"));
        if (current != kSchemaVersion)
            KOLVANE_TRY(execute(database, ("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str(),
                                "Could not update the schema version"));
        return Unit{};
    });
    if (!migrated) return std::unexpected(migrated.error());
    return storage;
}

// Takes ownership of the handle but sets nothing up; use open() to get a storage with its busy
// wait, foreign keys and schema in place.
SQLiteExtensionsStorage::SQLiteExtensionsStorage(sqlite3* database) : database_(database) {}

SQLiteExtensionsStorage::~SQLiteExtensionsStorage() {
    // Runs before the members are destroyed, so busyWait_ is still there while the connection
    // closes. A null handle is ignored.
    sqlite3_close_v2(database_);
}

Result<std::vector<ExtensionCommand>> SQLiteExtensionsStorage::fetchAllCommands() {
    // The mutex is left to fetchCommands: it is not recursive, so locking it here as well would
    // deadlock.
    return fetchCommands(std::numeric_limits<std::int64_t>::max());
}

Result<std::vector<ExtensionCommand>> SQLiteExtensionsStorage::fetchCommands(std::size_t limit) {
    std::lock_guard guard(mutex_);
    Statement rows(database_, "SELECT " + std::string(kExtensionColumns) +
                                  ", c.name, c.title, c.description, c.icon, c.keywords, c.mode "
                                  "FROM commands c JOIN extensions e ON e.id = c.extension_id "
                                  "ORDER BY e.position, c.position LIMIT ?");
    if (!rows.isValid()) return sqliteFailure(database_, "Could not fetch commands");
    // SQLite reads a negative LIMIT as no limit, and a size_t above the signed maximum would turn
    // negative in the cast, so it is capped first. A limit of 0 gives an empty list.
    rows.bind(static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max())));
    std::vector<ExtensionCommand> commands;
    // Columns 0 to 4 are the extension's and 5 to 10 the command's. Every command carries its own
    // copy of its extension.
    while (rows.step())
        commands.push_back(commandAt(rows, extensionAt(rows, 0), 5));
    if (rows.failed()) return sqliteFailure(database_, "Could not fetch commands");
    return commands;
}

Result<std::vector<Extension>> SQLiteExtensionsStorage::fetchAllExtensions() {
    return fetchExtensions(std::numeric_limits<std::int64_t>::max());
}

Result<std::vector<Extension>> SQLiteExtensionsStorage::fetchExtensions(std::size_t limit) {
    std::lock_guard guard(mutex_);
    Statement rows(database_,
                   "SELECT " + std::string(kExtensionColumns) + " FROM extensions e ORDER BY e.position LIMIT ?");
    if (!rows.isValid()) return sqliteFailure(database_, "Could not fetch extensions");
    // Capped for the same reason as in fetchCommands.
    rows.bind(static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max())));
    std::vector<Extension> extensions;
    while (rows.step())
        extensions.push_back(extensionAt(rows, 0));
    if (rows.failed()) return sqliteFailure(database_, "Could not fetch extensions");
    return extensions;
}

Result<std::optional<ExtensionDetails>> SQLiteExtensionsStorage::fetchExtension(const ExtensionId& id) {
    std::lock_guard guard(mutex_);
    // One read transaction, so that the extension, its commands and its values agree.
    KOLVANE_TRY(execute(database_, "BEGIN", "Could not start a transaction"));
    // The work sits in a lambda so that each early return, on an error or an unknown id, still
    // passes the COMMIT below. The statements end with the lambda too, before the transaction
    // does.
    auto details = [&]() -> Result<std::optional<ExtensionDetails>> {
        Statement extension(database_, "SELECT " + std::string(kExtensionColumns) +
                                           ", e.preferences FROM extensions e WHERE e.id = ?");
        if (!extension.isValid()) return sqliteFailure(database_, "Could not fetch extension");
        extension.bind(id.rawValue());
        if (!extension.step()) {
            if (extension.failed()) return sqliteFailure(database_, "Could not fetch extension");
            // An unknown id is a success without details, not an error.
            return std::optional<ExtensionDetails>();
        }
        ExtensionDetails details;
        details.extension = extensionAt(extension, 0);
        // Index 5 is e.preferences, right after the shared extension columns.
        details.preferences = declaredList(extension.optionalText(5));

        Statement commands(database_, "SELECT name, title, description, icon, keywords, mode, preferences "
                                      "FROM commands WHERE extension_id = ? ORDER BY position");
        if (!commands.isValid()) return sqliteFailure(database_, "Could not fetch commands");
        commands.bind(id.rawValue());
        while (commands.step())
            details.commands.push_back(
                {commandAt(commands, details.extension, 0), declaredList(commands.optionalText(6))});
        if (commands.failed()) return sqliteFailure(database_, "Could not fetch commands");

        Statement values(database_, "SELECT command, name, value FROM preference_values WHERE extension_id = ?");
        if (!values.isValid()) return sqliteFailure(database_, "Could not fetch preference values");
        values.bind(id.rawValue());
        // Gives a value to each declared preference of that name. A stored value whose name is no
        // longer declared is left out of the result but stays in the table, so it shows again if a
        // later version declares the name once more.
        const auto fill = [](std::optional<std::vector<ExtensionPreference>>& list, const std::string& name,
                             const std::string& value) {
            if (!list) return;
            for (auto& preference : *list)
                if (preference.name == name) preference.value = value;
        };
        // Each value goes to the extension's own list when its command is empty, otherwise to the
        // command of that name.
        while (values.step()) {
            const auto command = values.text(0);
            if (command == kExtensionScope) {
                fill(details.preferences, values.text(1), values.text(2));
                continue;
            }
            for (auto& entry : details.commands)
                if (entry.command.name == command) fill(entry.preferences, values.text(1), values.text(2));
        }
        if (values.failed()) return sqliteFailure(database_, "Could not fetch preference values");
        return std::optional(std::move(details));
    }();
    // Nothing was written, so this only ends the read snapshot. Left open, it would make the next
    // BEGIN on this connection fail.
    sqlite3_exec(database_, "COMMIT", nullptr, nullptr, nullptr);
    return details;
}

Result<Unit> SQLiteExtensionsStorage::installExtension(const ExtensionManifest& manifest,
                                                       const std::optional<ExtensionInstallation>& installation) {
    // Without an installation the extension is a development one: no uuid, no username, and the
    // current time as its version.
    const std::optional<std::string> uuid = installation ? std::optional(installation->uuid) : std::nullopt;
    const Extension extension{uuid, manifest.name, manifest.title, manifest.icon,
                              installation ? installation->version : std::chrono::system_clock::now()};
    const auto id = extension.id().rawValue();
    std::lock_guard guard(mutex_);
    return writeTransaction(database_, [&]() -> Result<Unit> {
        // The conflict branch updates the row in place. INSERT OR REPLACE would delete it first,
        // and the cascade would take the preference values along. `position` is missing from the
        // update on purpose: a reinstall keeps its place, while a new extension gets the highest
        // position plus 1, or 1 in an empty table.
        KOLVANE_TRY(run(database_,
                        "INSERT INTO extensions (id, uuid, name, title, icon, version, username, manifest, "
                        "preferences, position) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
                        "(SELECT COALESCE(MAX(position), 0) + 1 FROM extensions)) "
                        "ON CONFLICT (id) DO UPDATE SET uuid = excluded.uuid, name = excluded.name, "
                        "title = excluded.title, icon = excluded.icon, version = excluded.version, "
                        "username = excluded.username, manifest = excluded.manifest, "
                        "preferences = excluded.preferences",
                        "Could not install the extension", id, extension.uuid, extension.name, extension.title,
                        extension.icon, milliseconds(extension.version),
                        installation ? std::optional(installation->username) : std::nullopt,
                        manifest.encoded().toJSON(), declaredJSON(manifest.preferences)));
        // Commands are rebuilt from the manifest, which drops those it no longer has and renews
        // the order. Preference values refer to the extension and not to the command rows, so this
        // DELETE leaves them alone.
        KOLVANE_TRY(
            run(database_, "DELETE FROM commands WHERE extension_id = ?", "Could not install the extension", id));
        std::int64_t position = 0;
        // If a name occurs twice, the first entry wins, yet the position still advances: a, b, a,
        // c are stored at 1, 2 and 4. Only the order matters to readers, so gaps do no harm.
        for (const auto& command : manifest.commands)
            KOLVANE_TRY(run(database_,
                            "INSERT INTO commands (extension_id, position, name, title, description, icon, "
                            "keywords, mode, preferences) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
                            "ON CONFLICT (extension_id, name) DO NOTHING",
                            "Could not install the extension's commands", id, ++position, command.name, command.title,
                            command.description, command.icon, ExtensionCommand::joinedKeywords(command.keywords),
                            command.mode, declaredJSON(command.preferences)));
        // Values of commands that the new version no longer has go with them.
        KOLVANE_TRY(run(database_,
                        "DELETE FROM preference_values WHERE extension_id = ? AND command <> '' AND command NOT IN "
                        "(SELECT name FROM commands WHERE extension_id = ?)",
                        "Could not install the extension", id, id));
        return Unit{};
    });
}

Result<Unit> SQLiteExtensionsStorage::saveExtensionPreferences(const ExtensionId& id, const Preferences& preferences) {
    // Entries without a value are dropped here, as the value column is NOT NULL. No list, or one
    // without any values, therefore clears everything stored for the extension itself; values of
    // its commands are untouched.
    Values values;
    if (preferences)
        for (const auto& preference : *preferences)
            if (preference.value) values.emplace_back(preference.name, preference.value);
    std::lock_guard guard(mutex_);
    return writeTransaction(database_, [&]() -> Result<Unit> {
        // Changes nothing, but SQLite counts each matched row as changed, so the result is 1 for a
        // known extension and 0 for an unknown one. Being inside the write transaction, the answer
        // holds until the commit.
        const auto known = KOLVANE_TRY(
            run(database_, "UPDATE extensions SET id = id WHERE id = ?", "Could not save preferences", id.rawValue()));
        if (known == 0) return failure("No extension with id: " + id.rawValue());
        KOLVANE_TRY(run(database_, "DELETE FROM preference_values WHERE extension_id = ? AND command = ''",
                        "Could not save preferences", id.rawValue()));
        // A plain INSERT: a name listed twice breaks the primary key, and the whole save is rolled
        // back, old values included.
        for (const auto& [name, value] : values)
            KOLVANE_TRY(run(database_, "INSERT INTO preference_values VALUES (?, '', ?, ?)",
                            "Could not save preferences", id.rawValue(), name, value));
        return Unit{};
    });
}

Result<Unit> SQLiteExtensionsStorage::saveCommandPreferences(const ExtensionCommand& command,
                                                             const Preferences& preferences) {
    const auto extensionId = command.extension.id().rawValue();
    std::lock_guard guard(mutex_);
    return writeTransaction(database_, [&]() -> Result<Unit> {
        // No foreign key ties preference values to commands, so without this check values could be
        // saved for a command that does not exist.
        const auto known =
            KOLVANE_TRY(run(database_, "UPDATE commands SET name = name WHERE extension_id = ? AND name = ?",
                            "Could not save preferences", extensionId, command.name));
        if (known == 0) return failure("No command with id: " + command.id().rawValue());
        KOLVANE_TRY(run(database_, "DELETE FROM preference_values WHERE extension_id = ? AND command = ?",
                        "Could not save preferences", extensionId, command.name));
        // As for extensions, entries without a value stay deleted, and a repeated name fails the
        // save.
        if (preferences)
            for (const auto& preference : *preferences)
                if (preference.value)
                    KOLVANE_TRY(run(database_, "INSERT INTO preference_values VALUES (?, ?, ?, ?)",
                                    "Could not save preferences", extensionId, command.name, preference.name,
                                    *preference.value));
        return Unit{};
    });
}

Result<Unit> SQLiteExtensionsStorage::setPreferenceValues(const ExtensionId& extension,
                                                          const std::optional<std::string>& command,
                                                          const Values& values) {
    // No command means the extension's own values, stored under the empty command name.
    const auto scope = command.value_or(std::string(kExtensionScope));
    std::lock_guard guard(mutex_);
    return writeTransaction(database_, [&]() -> Result<Unit> {
        // The row looked for follows the scope: the command's if one is given, else the
        // extension's. An unknown target fails before any value is touched.
        const auto known =
            command ? KOLVANE_TRY(run(database_, "UPDATE commands SET name = name WHERE extension_id = ? AND name = ?",
                                      "Could not save preferences", extension.rawValue(), *command))
                    : KOLVANE_TRY(run(database_, "UPDATE extensions SET id = id WHERE id = ?",
                                      "Could not save preferences", extension.rawValue()));
        if (known == 0)
            return failure(command ? "No command with id: " +
                                         ExtensionId(extension.name, *command, extension.uuid()).rawValue()
                                   : "No extension with id: " + extension.rawValue());
        // Entries apply in order, so the last one for a name wins: ("a", "1") followed by ("a",
        // absent) leaves a cleared. Clearing a value that was never set deletes no row and is no
        // error.
        for (const auto& [name, value] : values) {
            if (value)
                KOLVANE_TRY(run(database_,
                                "INSERT INTO preference_values VALUES (?, ?, ?, ?) "
                                "ON CONFLICT (extension_id, command, name) DO UPDATE SET value = excluded.value",
                                "Could not save preferences", extension.rawValue(), scope, name, *value));
            else
                KOLVANE_TRY(run(database_,
                                "DELETE FROM preference_values WHERE extension_id = ? AND command = ? AND name = ?",
                                "Could not save preferences", extension.rawValue(), scope, name));
        }
        return Unit{};
    });
}

Result<std::optional<ExtensionManifest>> SQLiteExtensionsStorage::installedManifest(const ExtensionId& id) {
    std::lock_guard guard(mutex_);
    Statement row(database_, "SELECT manifest FROM extensions WHERE id = ?");
    if (!row.isValid()) return sqliteFailure(database_, "Could not read the manifest");
    row.bind(id.rawValue());
    // No row means the extension is not installed, which gives an empty result. A failed read, or
    // a manifest that no longer decodes, gives an error instead.
    if (!row.step()) {
        if (row.failed()) return sqliteFailure(database_, "Could not read the manifest");
        return std::optional<ExtensionManifest>();
    }
    auto manifest = ExtensionManifest::fromJSON(row.text(0));
    if (!manifest) return std::unexpected(KolvaneError::wrapping(manifest.error(), "Could not decode manifest"));
    return std::optional(std::move(*manifest));
}

Result<Unit> SQLiteExtensionsStorage::uninstallCommand(const ExtensionCommand& command) {
    const auto extensionId = command.extension.id().rawValue();
    std::lock_guard guard(mutex_);
    return writeTransaction(database_, [&]() -> Result<Unit> {
        // Removes the command's row only. The extension stays, even without commands, and its
        // stored manifest still lists the command, so installing that manifest again brings it
        // back.
        const auto removed = KOLVANE_TRY(run(database_, "DELETE FROM commands WHERE extension_id = ? AND name = ?",
                                             "Could not uninstall the command", extensionId, command.name));
        if (removed == 0) return failure("No command with id: " + command.id().rawValue());
        // Must be done by hand, because the cascade on preference_values starts from extensions
        // and not from commands.
        KOLVANE_TRY(run(database_, "DELETE FROM preference_values WHERE extension_id = ? AND command = ?",
                        "Could not uninstall the command", extensionId, command.name));
        return Unit{};
    });
}

Result<Unit> SQLiteExtensionsStorage::uninstallExtension(const ExtensionId& id) {
    std::lock_guard guard(mutex_);
    return writeTransaction(database_, [&]() -> Result<Unit> {
        // The foreign keys remove the extension's commands and preference values with it. Those
        // rows are not in the count, so `removed` is 1 for a known id and 0 otherwise. Other
        // extensions keep their positions: with 1, 2, 3 stored, removing 2 and installing a new
        // one gives 1, 3, 4.
        const auto removed = KOLVANE_TRY(
            run(database_, "DELETE FROM extensions WHERE id = ?", "Could not uninstall the extension", id.rawValue()));
        if (removed == 0) return failure("No extension with id: " + id.rawValue());
        return Unit{};
    });
}

} // namespace kolvane::launcher
