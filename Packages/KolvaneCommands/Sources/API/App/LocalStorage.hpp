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
#include <utility>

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
//
// A file that is damaged or holds no local storage (another program's
// database, random bytes) is renamed to "localstorage.sqlite3.corrupt-<UTC
// time>", its journal with it, and a new one is made, with one warning naming
// both; damage that shows only later, in a page an operation reads, is checked
// for and handled the same way, and the operation is tried again once. Of
// stores that meet the same damaged file together, one moves it aside and the
// others use the new one: opening holds the lock file
// "localstorage.sqlite3.lock" shared, moving aside holds it alone. A store
// whose file was moved or removed under it opens the file now there. Busy or
// locked files, full disks and missing permissions fail the operation and
// never move a file. A file of a newer schema is refused and left as it is.
class LocalStorage {
  public:
    static constexpr int kSchemaVersion = 2;
    static constexpr std::chrono::milliseconds kBusyTimeout{30'000};

    // Opens the file, creating it (0600, in folders made 0700) or bringing an
    // older schema up to date; a damaged file or one that is no local storage
    // is moved aside for a new one. Fails for a file of a newer schema. A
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
    // The time from which a writer writes: the load of the command that writes.
    // A writer that began before its storage was forgotten is refused.
    using WriterStart = std::chrono::system_clock::time_point;

    // Replaces the key's earlier value; texts that are not UTF-8 are stored with
    // U+FFFD in their place, as JSON has them.
    Result<Unit> setItem(std::string_view storage, std::string_view key, const Value& value,
                         std::optional<WriterStart> writer = std::nullopt);
    // Removing a key that is not stored is no error.
    Result<Unit> removeItem(std::string_view storage, std::string_view key);
    // The storage then holds exactly these items.
    Result<Unit> replaceItems(std::string_view storage, const ValueMap& items,
                              std::optional<WriterStart> writer = std::nullopt);
    // Removes every item, and the text an older launcher left, readable or not.
    Result<Unit> removeAll(std::string_view storage);
    // removeAll for an extension being uninstalled: the writes of every writer
    // that began before now fail from then on ("The extension was uninstalled"),
    // in any process, so that a command still running leaves nothing behind;
    // writers that begin later (the extension installed again) write as before.
    Result<Unit> forget(std::string_view storage);

  private:
    LocalStorage(std::optional<std::filesystem::path> file, std::chrono::milliseconds busyTimeout);

    using Body = std::function<Result<Unit>()>;
    // Runs the body with mutex_ held on a usable database: (re)opens the file
    // first when needed, and moves it aside and runs the body once more when
    // the body met a damaged file.
    template <typename T> Result<T> locked(const std::function<Result<T>()>& body);
    // All called with mutex_ held.
    Result<Unit> connect();
    Result<Unit> attach();
    void detach();
    Result<Unit> recover();
    // Why the file now at the path cannot be used; absent when it can (and is open).
    Result<std::optional<std::string>> damageOfFileNow();
    bool fileWasReplaced() const;
    Result<Unit> execute(const char* sql, std::string_view doing);
    Result<Unit> writeTransaction(const Body& body);
    // Fails for a file of a newer schema or one that holds no local storage.
    Result<Unit> checkIsOurs(const std::string& name);
    Result<Unit> migrate(const std::string& name);
    Result<bool> wasAdopted(std::string_view storage);
    Result<Unit> removeAll(std::string_view storage, bool forgetting);
    // Fails when the storage was forgotten after the writer began.
    Result<Unit> checkNotForgotten(std::string_view storage, std::optional<WriterStart> writer);
    // Called without mutex_ held.
    Result<Unit> adoptOlderItems(std::string_view storage);

    // Absent for a store in memory; set once at construction.
    const std::optional<std::filesystem::path> file_;
    std::mutex mutex_;
    // All guarded by mutex_ (SQLite's busy handler runs within calls made under it).
    // Null while the file could not be opened.
    sqlite3* database_ = nullptr;
    // The device and inode of the file that database_ opened.
    std::pair<std::uint64_t, std::uint64_t> opened_{};
    SQLiteBusyWait busyWait_{kBusyTimeout};
};

} // namespace kolvane
