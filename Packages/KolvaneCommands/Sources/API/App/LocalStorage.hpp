#pragma once
#include "KolvaneKit/Helpers/KolvaneError.hpp"
#include "KolvaneKit/Helpers/Result.hpp"
#include "KolvaneKit/Storage/SQLiteBusyWait.hpp"
#include "Platform/Foundation/Value.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace kolvane {

// The local-storage items of every extension in one SQLite file beside the
// standard user defaults ("localstorage.sqlite3", private to the user): one row
// an item, a WAL journal and one transaction per change. Launchers that write
// at once never lose each other's items, a write costs the same however much
// else is stored, and a process killed during a write leaves the item as it
// was before or after, never a mix (a power cut may lose the latest writes, see
// open()). Safe from any thread.
//
// A storage is named by its user-defaults key, "extension__<extension
// directory>": launchers before this store kept all of a storage's items as one
// JSON text under that key of the standard user defaults. The first use of a
// storage whose key is still there moves the items in and then removes the key
// (once only, even when removing it fails or another process still holds it in
// memory). A text that cannot be read stays where it is, and every use of the
// storage but removeAll fails with the reason, as it did before.
class LocalStorage {
  public:
    static constexpr int kSchemaVersion = 1;
    static constexpr std::chrono::milliseconds kBusyTimeout{30'000};

    // Opens the file, creating it (0600) or bringing an older schema up to date.
    // Fails for a file that is no local storage or one of a newer schema. A
    // writer waits up to `busyTimeout` for another one to finish.
    static Result<std::shared_ptr<LocalStorage>> open(const std::filesystem::path& file,
                                                      std::chrono::milliseconds busyTimeout = kBusyTimeout);
    // A store of this process alone that keeps nothing.
    static std::shared_ptr<LocalStorage> inMemory();
    // The store of this process, beside the standard user defaults; in memory
    // when those have no file. Opened on first use; a failed open is tried again
    // on the next use.
    static Result<std::shared_ptr<LocalStorage>> standard();
    // Replaces the standard store (tests); nullptr restores the persistent one.
    static void setStandardForTesting(std::shared_ptr<LocalStorage> store);
    static std::optional<std::filesystem::path> standardFilePath();

    ~LocalStorage();
    LocalStorage(const LocalStorage&) = delete;
    LocalStorage& operator=(const LocalStorage&) = delete;

    // Every item of the storage; an item whose stored JSON cannot be read fails
    // the whole read with the parser's error.
    Result<ValueMap> allItems(std::string_view storage);
    Result<std::optional<Value>> item(std::string_view storage, std::string_view key);
    // Replaces the key's earlier value; texts that are not UTF-8 are stored with
    // U+FFFD in their place, as JSON has them.
    Result<Unit> setItem(std::string_view storage, std::string_view key, const Value& value);
    // Removing a key that is not stored is no error.
    Result<Unit> removeItem(std::string_view storage, std::string_view key);
    // The storage then holds exactly these items.
    Result<Unit> replaceItems(std::string_view storage, const ValueMap& items);
    // Removes every item, and the text an older launcher left, readable or not.
    Result<Unit> removeAll(std::string_view storage);

  private:
    explicit LocalStorage(sqlite3* database);

    using Body = std::function<Result<Unit>()>;
    // Called with mutex_ held.
    Result<Unit> execute(const char* sql, std::string_view doing);
    Result<Unit> writeTransaction(const Body& body);
    Result<Unit> migrate(const std::string& name);
    Result<bool> wasAdopted(std::string_view storage);
    // Called without mutex_ held.
    Result<Unit> adoptOlderItems(std::string_view storage);

    std::mutex mutex_;
    // All guarded by mutex_ (SQLite's busy handler runs within calls made under it).
    sqlite3* database_;
    SQLiteBusyWait busyWait_{kBusyTimeout};
};

} // namespace kolvane
