#include "KolvaneCommands/API/App/LocalStorage.hpp"

#include "KolvaneKit/Logging/FileLogger.hpp"
#include "KolvaneKit/Storage/PrivateFile.hpp"
#include "KolvaneKit/Storage/SQLiteStatement.hpp"
#include "Platform/Foundation/UTF8.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

#include <sqlite3.h>

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

namespace kolvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileName = "localstorage.sqlite3";

// Each schema step brings the file from the version before it to its own; a
// later version appends a step. `adopted` names the storages whose items an
// older launcher's user defaults held and that were moved in.
constexpr const char* kMigrations[] = {
    "CREATE TABLE items (storage TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL,"
    " PRIMARY KEY (storage, key));"
    "CREATE TABLE adopted (storage TEXT PRIMARY KEY) WITHOUT ROWID;",
};
static_assert(std::size(kMigrations) == LocalStorage::kSchemaVersion);

std::mutex standardLock;
// Both guarded by standardLock.
std::shared_ptr<LocalStorage> standardOverride;
std::shared_ptr<LocalStorage> standardStore;

std::unexpected<KolvaneError> sqliteFailure(sqlite3* database, std::string_view doing) {
    return std::unexpected(KolvaneError::wrapping(
        makeError("SQLite", sqlite3_extended_errcode(database), std::string(doing) + ": " + sqlite3_errmsg(database)),
        "Local storage failed"));
}

// Runs a statement that returns no rows.
Result<Unit> run(sqlite3* database, SQLiteStatement& statement, std::string_view doing) {
    if (!statement.isValid()) return sqliteFailure(database, doing);
    while (statement.step()) {
    }
    if (statement.failed()) return sqliteFailure(database, doing);
    return Unit{};
}

// The items an older launcher kept as one JSON text: none for a value that is
// no text, as it read them.
Result<ValueMap> olderItems(const Value& stored) {
    if (!stored.asString()) return ValueMap();
    auto parsed = Value::fromJSON(*stored.asString());
    if (!parsed) return std::unexpected(KolvaneError::wrapping(parsed.error()));
    if (!parsed->asMap()) return std::unexpected(KolvaneError("Invalid JSON"));
    return std::move(*parsed->asMap());
}

// A key as JSON would carry it: invalid UTF-8 becomes U+FFFD.
std::string storedKey(std::string_view key) {
    if (isValidUTF8(key)) return std::string(key);
    auto decoded = Value::fromJSON(Value(std::string(key)).toJSON());
    return decoded && decoded->asString() ? *decoded->asString() : std::string();
}

Result<Value> storedValue(std::string_view json) {
    auto value = Value::fromJSON(json);
    if (!value) return std::unexpected(KolvaneError::wrapping(value.error()));
    return std::move(*value);
}

} // namespace

LocalStorage::LocalStorage(sqlite3* database) : database_(database) {}

LocalStorage::~LocalStorage() {
    sqlite3_close_v2(database_);
}

Result<std::shared_ptr<LocalStorage>> LocalStorage::open(const fs::path& file, std::chrono::milliseconds busyTimeout) {
    std::error_code created;
    fs::create_directories(file.parent_path(), created);
    if (created)
        return std::unexpected(
            KolvaneError::wrapping(makePOSIXError(created.value(), "Could not make the folder of " + file.string())));
    KOLVANE_TRY(makePrivateFile(file, file.string()));

    sqlite3* database = nullptr;
    const int opened = sqlite3_open_v2(file.c_str(), &database,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    std::shared_ptr<LocalStorage> store(new LocalStorage(database));
    if (opened != SQLITE_OK) return sqliteFailure(database, "Could not open " + file.string());
    store->busyWait_ = SQLiteBusyWait(busyTimeout);
    store->busyWait_.install(database);
    sqlite3_extended_result_codes(database, 1);

    std::lock_guard guard(store->mutex_);
    // Stores that meet on a new file wait for the one switching it to WAL.
    if (!store->busyWait_.switchToWAL(database))
        return sqliteFailure(database, "Could not switch " + file.string() + " to a WAL journal");
    // A commit is in the journal file before the write is answered, so it
    // survives the process being killed; the journal is flushed to the disk at
    // each checkpoint, not at each commit (about 2.5 ms each, which would make
    // 2,000 writes of parallel launchers queue for seconds), so a power cut may
    // lose the latest writes but never leaves a mix.
    KOLVANE_TRY(store->execute("PRAGMA synchronous = NORMAL", "Could not set up local storage"));
    KOLVANE_TRY(store->migrate(file.string()));
    return store;
}

std::shared_ptr<LocalStorage> LocalStorage::inMemory() {
    sqlite3* database = nullptr;
    sqlite3_open_v2(":memory:", &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    std::shared_ptr<LocalStorage> store(new LocalStorage(database));
    std::lock_guard guard(store->mutex_);
    // A fresh database in memory has nothing that can fail a schema step.
    (void)store->migrate("a store in memory");
    return store;
}

std::optional<fs::path> LocalStorage::standardFilePath() {
    auto defaults = UserDefaults::standardFilePath();
    if (!defaults) return std::nullopt;
    return defaults->parent_path() / kFileName;
}

Result<std::shared_ptr<LocalStorage>> LocalStorage::standard() {
    std::lock_guard guard(standardLock);
    if (standardOverride) return standardOverride;
    if (standardStore) return standardStore;
    if (auto file = standardFilePath()) {
        auto opened = open(*file);
        if (!opened) return std::unexpected(opened.error().wrapped("Could not open local storage"));
        standardStore = *opened;
    } else {
        // The user defaults keep nothing either: UserDefaults::standard() said why.
        standardStore = inMemory();
    }
    return standardStore;
}

void LocalStorage::setStandardForTesting(std::shared_ptr<LocalStorage> store) {
    std::lock_guard guard(standardLock);
    standardOverride = std::move(store);
}

Result<Unit> LocalStorage::execute(const char* sql, std::string_view doing) {
    if (sqlite3_exec(database_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return sqliteFailure(database_, doing);
    return Unit{};
}

Result<Unit> LocalStorage::writeTransaction(const Body& body) {
    // The write lock is taken at once, so writers queue instead of failing when
    // a read would have to become a write.
    KOLVANE_TRY(execute("BEGIN IMMEDIATE", "Could not start a transaction"));
    auto result = body();
    if (result) result = execute("COMMIT", "Could not commit");
    if (!result) sqlite3_exec(database_, "ROLLBACK", nullptr, nullptr, nullptr);
    return result;
}

Result<Unit> LocalStorage::migrate(const std::string& name) {
    return writeTransaction([&]() -> Result<Unit> {
        SQLiteStatement version(database_, "PRAGMA user_version");
        if (!version.isValid() || !version.step()) return sqliteFailure(database_, "Could not read the schema version");
        const auto current = version.optionalInteger(0).value_or(0);
        if (current > kSchemaVersion)
            return std::unexpected(KolvaneError("The local storage " + name + " has schema version " +
                                                std::to_string(current) + ", newer than this launcher's " +
                                                std::to_string(kSchemaVersion)));
        for (auto step = current; step < kSchemaVersion; ++step)
            KOLVANE_TRY(execute(kMigrations[step], "Could not update the schema"));
        if (current != kSchemaVersion)
            KOLVANE_TRY(execute(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str(),
                                "Could not update the schema version"));
        return Unit{};
    });
}

Result<bool> LocalStorage::wasAdopted(std::string_view storage) {
    SQLiteStatement adopted(database_, "SELECT 1 FROM adopted WHERE storage = ?");
    if (!adopted.isValid()) return sqliteFailure(database_, "Could not read local storage");
    adopted.bind(storage);
    const bool found = adopted.step();
    if (adopted.failed()) return sqliteFailure(database_, "Could not read local storage");
    return found;
}

Result<Unit> LocalStorage::adoptOlderItems(std::string_view storage) {
    auto defaults = UserDefaults::standard();
    auto older = defaults->object(storage);
    if (!older) return Unit{};
    {
        std::lock_guard guard(mutex_);
        if (!KOLVANE_TRY(wasAdopted(storage))) {
            auto items = KOLVANE_TRY(olderItems(*older));
            KOLVANE_TRY(writeTransaction([&]() -> Result<Unit> {
                // Another process may have moved them in since.
                if (KOLVANE_TRY(wasAdopted(storage))) return Unit{};
                for (const auto& [key, value] : items) {
                    // What this store already holds is newer.
                    SQLiteStatement insert(database_,
                                           "INSERT OR IGNORE INTO items (storage, key, value) VALUES (?, ?, ?)");
                    insert.bind(storage).bind(storedKey(key)).bind(value.toJSON());
                    KOLVANE_TRY(run(database_, insert, "Could not move items into local storage"));
                }
                SQLiteStatement mark(database_, "INSERT INTO adopted (storage) VALUES (?)");
                mark.bind(storage);
                return run(database_, mark, "Could not move items into local storage");
            }));
        }
    }
    // Only once the items are safely here, and outside the lock: the user
    // defaults tell their observers.
    if (auto removed = defaults->removeObject(storage); !removed)
        logger().error("Could not remove the items moved into local storage: " + std::string(storage),
                       *removed.error());
    return Unit{};
}

Result<ValueMap> LocalStorage::allItems(std::string_view storage) {
    KOLVANE_TRY(adoptOlderItems(storage));
    std::lock_guard guard(mutex_);
    SQLiteStatement rows(database_, "SELECT key, value FROM items WHERE storage = ?");
    if (!rows.isValid()) return sqliteFailure(database_, "Could not read local storage");
    rows.bind(storage);
    ValueMap items;
    while (rows.step())
        items.insert_or_assign(rows.text(0), KOLVANE_TRY(storedValue(rows.text(1))));
    if (rows.failed()) return sqliteFailure(database_, "Could not read local storage");
    return items;
}

Result<std::optional<Value>> LocalStorage::item(std::string_view storage, std::string_view key) {
    KOLVANE_TRY(adoptOlderItems(storage));
    std::lock_guard guard(mutex_);
    SQLiteStatement row(database_, "SELECT value FROM items WHERE storage = ? AND key = ?");
    if (!row.isValid()) return sqliteFailure(database_, "Could not read local storage");
    row.bind(storage).bind(storedKey(key));
    if (!row.step()) {
        if (row.failed()) return sqliteFailure(database_, "Could not read local storage");
        return std::optional<Value>();
    }
    return std::optional<Value>(KOLVANE_TRY(storedValue(row.text(0))));
}

Result<Unit> LocalStorage::setItem(std::string_view storage, std::string_view key, const Value& value) {
    KOLVANE_TRY(adoptOlderItems(storage));
    std::lock_guard guard(mutex_);
    // One statement is one transaction.
    SQLiteStatement insert(database_, "INSERT OR REPLACE INTO items (storage, key, value) VALUES (?, ?, ?)");
    insert.bind(storage).bind(storedKey(key)).bind(value.toJSON());
    return run(database_, insert, "Could not store the item");
}

Result<Unit> LocalStorage::removeItem(std::string_view storage, std::string_view key) {
    KOLVANE_TRY(adoptOlderItems(storage));
    std::lock_guard guard(mutex_);
    SQLiteStatement remove(database_, "DELETE FROM items WHERE storage = ? AND key = ?");
    remove.bind(storage).bind(storedKey(key));
    return run(database_, remove, "Could not remove the item");
}

Result<Unit> LocalStorage::replaceItems(std::string_view storage, const ValueMap& items) {
    KOLVANE_TRY(adoptOlderItems(storage));
    std::lock_guard guard(mutex_);
    return writeTransaction([&]() -> Result<Unit> {
        SQLiteStatement clear(database_, "DELETE FROM items WHERE storage = ?");
        clear.bind(storage);
        KOLVANE_TRY(run(database_, clear, "Could not replace the items"));
        for (const auto& [key, value] : items) {
            SQLiteStatement insert(database_, "INSERT OR REPLACE INTO items (storage, key, value) VALUES (?, ?, ?)");
            insert.bind(storage).bind(storedKey(key)).bind(value.toJSON());
            KOLVANE_TRY(run(database_, insert, "Could not replace the items"));
        }
        return Unit{};
    });
}

Result<Unit> LocalStorage::removeAll(std::string_view storage) {
    auto defaults = UserDefaults::standard();
    const bool older = defaults->object(storage).has_value();
    {
        std::lock_guard guard(mutex_);
        KOLVANE_TRY(writeTransaction([&]() -> Result<Unit> {
            SQLiteStatement clear(database_, "DELETE FROM items WHERE storage = ?");
            clear.bind(storage);
            KOLVANE_TRY(run(database_, clear, "Could not remove the items"));
            if (!older) return Unit{};
            // Should removing the older text fail, it must not come back.
            SQLiteStatement mark(database_, "INSERT OR IGNORE INTO adopted (storage) VALUES (?)");
            mark.bind(storage);
            return run(database_, mark, "Could not remove the items");
        }));
    }
    if (older) {
        if (auto removed = defaults->removeObject(storage); !removed)
            return std::unexpected(KolvaneError::wrapping(removed.error()));
    }
    return Unit{};
}

} // namespace kolvane
