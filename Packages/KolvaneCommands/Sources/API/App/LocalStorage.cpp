#include "KolvaneCommands/API/App/LocalStorage.hpp"

#include "KolvaneKit/Logging/FileLogger.hpp"
#include "KolvaneKit/Storage/PrivateFile.hpp"
#include "KolvaneKit/Storage/SQLiteStatement.hpp"
#include "Platform/Foundation/DamagedFile.hpp"
#include "Platform/Foundation/FileLock.hpp"
#include "Platform/Foundation/PrivateDirectories.hpp"
#include "Platform/Foundation/UTF8.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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
    // `forgotten`: storages of uninstalled extensions, with the time (in
    // microseconds since 1970) before which their writers began.
    "CREATE TABLE forgotten (storage TEXT PRIMARY KEY, at INTEGER NOT NULL) WITHOUT ROWID;",
};
static_assert(std::size(kMigrations) == LocalStorage::kSchemaVersion);

// The tables of each schema version, as statements that read each of their
// columns: a file whose tables do not read so is not ours.
struct Shape {
    int since;
    const char* sql;
};
constexpr Shape kShapes[] = {
    {1, "SELECT storage, key, value FROM items LIMIT 0"},
    {1, "SELECT storage FROM adopted LIMIT 0"},
    {2, "SELECT storage, at FROM forgotten LIMIT 0"},
};

// Files that SQLite keeps beside the database and that belong with it.
constexpr std::string_view kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};

constexpr std::string_view kErrorDomain = "LocalStorage";
// The code of an error that says the file holds no local storage.
constexpr std::int64_t kNotALocalStorage = 1;

std::mutex standardLock;
// All guarded by standardLock.
std::shared_ptr<LocalStorage> standardOverride;
std::shared_ptr<LocalStorage> standardStore;
// The last reason the standard store could not be opened, logged once.
std::string standardFailure;

std::unexpected<KolvaneError> sqliteFailure(sqlite3* database, std::string_view doing) {
    return std::unexpected(KolvaneError::wrapping(
        makeError("SQLite", sqlite3_extended_errcode(database), std::string(doing) + ": " + sqlite3_errmsg(database)),
        "Local storage failed"));
}

std::unexpected<KolvaneError> notALocalStorage(const std::string& name, std::string_view why) {
    return std::unexpected(KolvaneError::wrapping(
        makeError(std::string(kErrorDomain), kNotALocalStorage, std::string(why)), name + " is no local storage"));
}

// Why a failure shows that the file cannot be used as it is: a damaged file
// or one that is no local storage. Absent for any other failure (a busy or
// locked file, a full disk, a missing permission), after which the file stays.
std::optional<std::string> damageIn(const KolvaneError& failure) {
    for (ErrorPtr wrapped = failure.wrappedError(); wrapped;) {
        if (wrapped->domain() == "SQLite") {
            const int code = static_cast<int>(wrapped->code());
            if ((code & 0xff) != SQLITE_CORRUPT && (code & 0xff) != SQLITE_NOTADB) return std::nullopt;
            return sqlite3_errstr(code);
        }
        if (wrapped->domain() == kErrorDomain && wrapped->code() == kNotALocalStorage)
            return wrapped->localizedDescription();
        auto kolvane = std::dynamic_pointer_cast<const KolvaneError>(wrapped);
        if (!kolvane) return std::nullopt;
        wrapped = kolvane->wrappedError();
    }
    return std::nullopt;
}

std::int64_t microseconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> identity(const fs::path& file) {
    struct ::stat attributes {};
    if (::stat(file.c_str(), &attributes) != 0) return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>(attributes.st_dev, attributes.st_ino);
}

std::unexpected<KolvaneError> newerSchema(const std::string& name, std::int64_t version) {
    return std::unexpected(KolvaneError("The local storage " + name + " has schema version " + std::to_string(version) +
                                        ", newer than this launcher's " +
                                        std::to_string(LocalStorage::kSchemaVersion)));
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

LocalStorage::LocalStorage(std::optional<fs::path> file, std::chrono::milliseconds busyTimeout)
    : file_(std::move(file)), busyWait_(busyTimeout) {}

LocalStorage::~LocalStorage() {
    sqlite3_close_v2(database_);
}

Result<std::shared_ptr<LocalStorage>> LocalStorage::open(const fs::path& file, std::chrono::milliseconds busyTimeout) {
    std::shared_ptr<LocalStorage> store(new LocalStorage(file, busyTimeout));
    std::lock_guard guard(store->mutex_);
    KOLVANE_TRY(store->connect());
    return store;
}

Result<Unit> LocalStorage::connect() {
    const auto& file = *file_;
    if (auto folder = createPrivateDirectories(file.parent_path()); !folder)
        return std::unexpected(KolvaneError::wrapping(folder.error(), "Could not make the folder of " + file.string()));
    auto attached = [&]() -> Result<Unit> {
        // A store that moves a damaged file aside holds the lock alone: no
        // other one is halfway through opening it, or making the new one.
        auto shared = FileLock::sharedBeside(file);
        if (!shared) return std::unexpected(KolvaneError::wrapping(shared.error()));
        return attach();
    }();
    if (attached) return attached;
    detach();
    if (!damageIn(attached.error())) return attached;
    return recover();
}

Result<Unit> LocalStorage::attach() {
    const auto& file = *file_;
    if (auto folder = createPrivateDirectories(file.parent_path()); !folder)
        return std::unexpected(KolvaneError::wrapping(folder.error(), "Could not make the folder of " + file.string()));
    KOLVANE_TRY(makePrivateFile(file, file.string()));
    // Taken before SQLite opens the file: a file swapped in between is noticed at the next use.
    opened_ = identity(file).value_or(std::pair<std::uint64_t, std::uint64_t>());

    const int opened = sqlite3_open_v2(file.c_str(), &database_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (opened != SQLITE_OK) return sqliteFailure(database_, "Could not open " + file.string());
    busyWait_.install(database_);
    sqlite3_extended_result_codes(database_, 1);
    // A file of a newer schema, or none of ours, is refused before anything
    // (the journal mode among them) is written to it.
    KOLVANE_TRY(checkIsOurs(file.string()));

    // Stores that meet on a new file wait for the one switching it to WAL.
    if (!busyWait_.switchToWAL(database_))
        return sqliteFailure(database_, "Could not switch " + file.string() + " to a WAL journal");
    // A commit is in the journal file before the write is answered, so it
    // survives the process being killed; the journal is flushed to the disk at
    // each checkpoint, not at each commit (about 2.5 ms each, which would make
    // 2,000 writes of parallel launchers queue for seconds), so a power cut may
    // lose the latest writes but never leaves a mix.
    KOLVANE_TRY(execute("PRAGMA synchronous = NORMAL", "Could not set up local storage"));
    return migrate(file.string());
}

void LocalStorage::detach() {
    sqlite3_close_v2(database_);
    database_ = nullptr;
}

Result<std::optional<std::string>> LocalStorage::damageOfFileNow() {
    auto attached = attach();
    if (!attached) {
        detach();
        if (auto damage = damageIn(attached.error())) return damage;
        return std::unexpected(attached.error());
    }
    // Opening reads little of the file: damage that an operation met deeper in
    // it shows only in a look at every page.
    SQLiteStatement check(database_, "PRAGMA quick_check(1)");
    if (check.isValid() && check.step()) {
        auto verdict = check.text(0);
        if (verdict == "ok") return std::optional<std::string>();
        detach();
        return std::optional<std::string>(std::string(sqlite3_errstr(SQLITE_CORRUPT)) + ": " + verdict);
    }
    auto failure = sqliteFailure(database_, "Could not check " + file_->string());
    detach();
    if (auto damage = damageIn(failure.error())) return damage;
    return failure;
}

Result<Unit> LocalStorage::recover() {
    detach();
    const auto& file = *file_;
    // One store at a time looks and moves: the others then find the new file.
    auto lock = FileLock::beside(file);
    if (!lock) return std::unexpected(KolvaneError::wrapping(lock.error()));
    auto damage = KOLVANE_TRY(damageOfFileNow());
    if (!damage) return Unit{};
    auto aside = DamagedFile::keepAside(file, kCompanionSuffixes);
    if (!aside) {
        logger().error("Local storage " + file.string() + " cannot be read (" + *damage + ") and cannot be moved aside",
                       *aside.error());
        return std::unexpected(
            KolvaneError::wrapping(aside.error(), "Could not move aside the unreadable " + file.string()));
    }
    logger().warning("Local storage " + file.string() + " cannot be read (" + *damage + "); kept it as " +
                     aside->string() + " and started empty");
    auto attached = attach();
    if (!attached) detach();
    return attached;
}

bool LocalStorage::fileWasReplaced() const {
    return file_ && identity(*file_) != std::optional(opened_);
}

template <typename T> Result<T> LocalStorage::locked(const std::function<Result<T>()>& body) {
    std::lock_guard guard(mutex_);
    // Another store moved a damaged file aside, or someone removed it: what
    // this one would write there would be lost.
    if (database_ && fileWasReplaced()) detach();
    if (!database_) KOLVANE_TRY(connect());
    auto result = body();
    if (result || !file_ || !damageIn(result.error())) return result;
    KOLVANE_TRY(recover());
    if (!database_) KOLVANE_TRY(connect());
    return body();
}

std::shared_ptr<LocalStorage> LocalStorage::inMemory() {
    std::shared_ptr<LocalStorage> store(new LocalStorage(std::nullopt, kBusyTimeout));
    std::lock_guard guard(store->mutex_);
    sqlite3_open_v2(":memory:", &store->database_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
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
        if (!opened) {
            // Every use tries again: the cause is logged once, not at each.
            if (auto reason = opened.error().debugDescription(); reason != standardFailure) {
                logger().error("Could not open local storage", opened.error());
                standardFailure = std::move(reason);
            }
            return std::unexpected(opened.error().wrapped("Could not open local storage"));
        }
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

Result<Unit> LocalStorage::checkIsOurs(const std::string& name) {
    SQLiteStatement version(database_, "PRAGMA user_version");
    if (!version.isValid() || !version.step()) return sqliteFailure(database_, "Could not read the schema version");
    const auto current = version.optionalInteger(0).value_or(0);
    if (current > kSchemaVersion) return newerSchema(name, current);
    if (current == 0) {
        // Before its first step a file of ours is new and holds nothing.
        SQLiteStatement objects(database_, "SELECT count(*) FROM sqlite_master");
        if (!objects.isValid() || !objects.step()) return sqliteFailure(database_, "Could not read the schema");
        if (objects.optionalInteger(0).value_or(0) != 0) return notALocalStorage(name, "another program's database");
    }
    // Our version number on tables of another shape is no store of ours either.
    for (const auto& shape : kShapes) {
        if (shape.since > current) continue;
        SQLiteStatement statement(database_, shape.sql);
        if (statement.isValid()) continue;
        if ((sqlite3_errcode(database_) & 0xff) == SQLITE_ERROR)
            return notALocalStorage(name, std::string("tables of another shape: ") + sqlite3_errmsg(database_));
        return sqliteFailure(database_, "Could not read the schema");
    }
    return Unit{};
}

Result<Unit> LocalStorage::migrate(const std::string& name) {
    return writeTransaction([&]() -> Result<Unit> {
        SQLiteStatement version(database_, "PRAGMA user_version");
        if (!version.isValid() || !version.step()) return sqliteFailure(database_, "Could not read the schema version");
        const auto current = version.optionalInteger(0).value_or(0);
        if (current > kSchemaVersion) return newerSchema(name, current);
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
    KOLVANE_TRY(locked<Unit>([&]() -> Result<Unit> {
        if (KOLVANE_TRY(wasAdopted(storage))) return Unit{};
        auto items = KOLVANE_TRY(olderItems(*older));
        return writeTransaction([&]() -> Result<Unit> {
            // Another process may have moved them in since.
            if (KOLVANE_TRY(wasAdopted(storage))) return Unit{};
            for (const auto& [key, value] : items) {
                // What this store already holds is newer.
                SQLiteStatement insert(database_, "INSERT OR IGNORE INTO items (storage, key, value) VALUES (?, ?, ?)");
                insert.bind(storage).bind(storedKey(key)).bind(value.toJSON());
                KOLVANE_TRY(run(database_, insert, "Could not move items into local storage"));
            }
            SQLiteStatement mark(database_, "INSERT INTO adopted (storage) VALUES (?)");
            mark.bind(storage);
            return run(database_, mark, "Could not move items into local storage");
        });
    }));
    // Only once the items are safely here, and outside the lock: the user
    // defaults tell their observers.
    if (auto removed = defaults->removeObject(storage); !removed)
        logger().error("Could not remove the items moved into local storage: " + std::string(storage),
                       *removed.error());
    return Unit{};
}

Result<ValueMap> LocalStorage::allItems(std::string_view storage) {
    KOLVANE_TRY(adoptOlderItems(storage));
    return locked<ValueMap>([&]() -> Result<ValueMap> {
        SQLiteStatement rows(database_, "SELECT key, value FROM items WHERE storage = ?");
        if (!rows.isValid()) return sqliteFailure(database_, "Could not read local storage");
        rows.bind(storage);
        ValueMap items;
        while (rows.step())
            items.insert_or_assign(rows.text(0), KOLVANE_TRY(storedValue(rows.text(1))));
        if (rows.failed()) return sqliteFailure(database_, "Could not read local storage");
        return items;
    });
}

Result<std::optional<Value>> LocalStorage::item(std::string_view storage, std::string_view key) {
    KOLVANE_TRY(adoptOlderItems(storage));
    return locked<std::optional<Value>>([&]() -> Result<std::optional<Value>> {
        SQLiteStatement row(database_, "SELECT value FROM items WHERE storage = ? AND key = ?");
        if (!row.isValid()) return sqliteFailure(database_, "Could not read local storage");
        row.bind(storage).bind(storedKey(key));
        if (!row.step()) {
            if (row.failed()) return sqliteFailure(database_, "Could not read local storage");
            return std::optional<Value>();
        }
        return std::optional<Value>(KOLVANE_TRY(storedValue(row.text(0))));
    });
}

Result<Unit> LocalStorage::checkNotForgotten(std::string_view storage, std::optional<WriterStart> writer) {
    if (!writer) return Unit{};
    SQLiteStatement forgotten(database_, "SELECT 1 FROM forgotten WHERE storage = ? AND at >= ?");
    if (!forgotten.isValid()) return sqliteFailure(database_, "Could not read local storage");
    forgotten.bind(storage).bind(microseconds(*writer));
    const bool found = forgotten.step();
    if (forgotten.failed()) return sqliteFailure(database_, "Could not read local storage");
    if (found) return std::unexpected(KolvaneError("The extension was uninstalled"));
    return Unit{};
}

Result<Unit> LocalStorage::setItem(std::string_view storage, std::string_view key, const Value& value,
                                   std::optional<WriterStart> writer) {
    KOLVANE_TRY(adoptOlderItems(storage));
    return locked<Unit>([&]() -> Result<Unit> {
        if (!writer) {
            // One statement is one transaction.
            SQLiteStatement insert(database_, "INSERT OR REPLACE INTO items (storage, key, value) VALUES (?, ?, ?)");
            insert.bind(storage).bind(storedKey(key)).bind(value.toJSON());
            return run(database_, insert, "Could not store the item");
        }
        // Still one statement: the storage cannot be forgotten between the look and the write.
        SQLiteStatement insert(database_, "INSERT OR REPLACE INTO items (storage, key, value) SELECT ?, ?, ?"
                                          " WHERE NOT EXISTS (SELECT 1 FROM forgotten WHERE storage = ? AND at >= ?)");
        insert.bind(storage).bind(storedKey(key)).bind(value.toJSON()).bind(storage).bind(microseconds(*writer));
        KOLVANE_TRY(run(database_, insert, "Could not store the item"));
        if (sqlite3_changes(database_) == 0) return std::unexpected(KolvaneError("The extension was uninstalled"));
        return Unit{};
    });
}

Result<Unit> LocalStorage::removeItem(std::string_view storage, std::string_view key) {
    KOLVANE_TRY(adoptOlderItems(storage));
    return locked<Unit>([&]() -> Result<Unit> {
        SQLiteStatement remove(database_, "DELETE FROM items WHERE storage = ? AND key = ?");
        remove.bind(storage).bind(storedKey(key));
        return run(database_, remove, "Could not remove the item");
    });
}

Result<Unit> LocalStorage::replaceItems(std::string_view storage, const ValueMap& items,
                                        std::optional<WriterStart> writer) {
    KOLVANE_TRY(adoptOlderItems(storage));
    return locked<Unit>([&]() -> Result<Unit> {
        return writeTransaction([&]() -> Result<Unit> {
            KOLVANE_TRY(checkNotForgotten(storage, writer));
            SQLiteStatement clear(database_, "DELETE FROM items WHERE storage = ?");
            clear.bind(storage);
            KOLVANE_TRY(run(database_, clear, "Could not replace the items"));
            for (const auto& [key, value] : items) {
                SQLiteStatement insert(database_,
                                       "INSERT OR REPLACE INTO items (storage, key, value) VALUES (?, ?, ?)");
                insert.bind(storage).bind(storedKey(key)).bind(value.toJSON());
                KOLVANE_TRY(run(database_, insert, "Could not replace the items"));
            }
            return Unit{};
        });
    });
}

Result<Unit> LocalStorage::removeAll(std::string_view storage) {
    return removeAll(storage, false);
}

Result<Unit> LocalStorage::forget(std::string_view storage) {
    return removeAll(storage, true);
}

Result<Unit> LocalStorage::removeAll(std::string_view storage, bool forgetting) {
    auto defaults = UserDefaults::standard();
    const bool older = defaults->object(storage).has_value();
    KOLVANE_TRY(locked<Unit>([&]() -> Result<Unit> {
        return writeTransaction([&]() -> Result<Unit> {
            SQLiteStatement clear(database_, "DELETE FROM items WHERE storage = ?");
            clear.bind(storage);
            KOLVANE_TRY(run(database_, clear, "Could not remove the items"));
            if (forgetting) {
                SQLiteStatement mark(database_, "INSERT OR REPLACE INTO forgotten (storage, at) VALUES (?, ?)");
                mark.bind(storage).bind(microseconds(std::chrono::system_clock::now()));
                KOLVANE_TRY(run(database_, mark, "Could not remove the items"));
            }
            if (!older) return Unit{};
            // Should removing the older text fail, it must not come back.
            SQLiteStatement mark(database_, "INSERT OR IGNORE INTO adopted (storage) VALUES (?)");
            mark.bind(storage);
            return run(database_, mark, "Could not remove the items");
        });
    }));
    if (older) {
        if (auto removed = defaults->removeObject(storage); !removed)
            return std::unexpected(KolvaneError::wrapping(removed.error()));
    }
    return Unit{};
}

} // namespace kolvane
