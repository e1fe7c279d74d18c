#pragma once
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Value.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

class NotificationCenter;
class NotificationObserver;

// A store of typed settings. The standard store persists to
// $XDG_CONFIG_HOME/<bundle id>/defaults.json (mode 0600, replaced atomically,
// guarded by a lock across processes); an in-memory store serves tests.
// Values: text, integer, double, bool, date, bytes, list and map (and null and
// URLs, which the dynamic value can hold).
// Thread-safe: every member takes the store's own lock.
//
// The file is one JSON object from key to value. JSON texts, booleans, null,
// arrays and objects stand for themselves; a JSON integer is an integer and a
// number with a fraction or exponent is a double. What JSON cannot say is
// written as an object with exactly one tag key:
//   {"$date": "2024-05-06T07:08:09.5Z"}  a date, UTC, up to nine fraction digits
//   {"$bytes": "AAEC"}                   bytes, standard base64 with padding
//   {"$url": "https://example.com/"}     a URL
//   {"$map": {...}}                      a map that itself has one key starting
//                                        with "$", so it is never read as a tag
// Writing takes the lock file beside it (flock), reads the file again, applies
// this store's changes and replaces the file, so that stores in several
// processes never lose each other's keys. A file that is not such a JSON object
// is never overwritten: it is renamed to defaults.json.corrupt-<UTC time> and
// reported on standard error, and the store starts empty.
class UserDefaults {
  public:
    using Date = std::chrono::system_clock::time_point;

    // The process-wide standard store.
    static std::shared_ptr<UserDefaults> standard();
    // Replaces the standard store (tests); nullptr restores the persistent one.
    static void setStandardForTesting(std::shared_ptr<UserDefaults> store);
    // Where the standard store keeps its file; absent when the bundle has no
    // identifier that can name a folder.
    static std::optional<std::filesystem::path> standardFilePath();

    static std::shared_ptr<UserDefaults> inMemory();
    static std::shared_ptr<UserDefaults> persistent(std::filesystem::path file);

    // A date reads as its text, e.g. "2017-07-14T02:40:00Z".
    std::optional<Value> object(std::string_view key) const;
    // A text, or a number as decimal text (a boolean as "1" or "0").
    std::optional<std::string> string(std::string_view key) const;
    // 0 when missing or not convertible; numeric texts and booleans convert.
    std::int64_t integer(std::string_view key) const;
    double doubleValue(std::string_view key) const;
    // false when missing; numbers and the texts "YES"/"true"/"1" convert.
    bool boolValue(std::string_view key) const;
    std::optional<Date> date(std::string_view key) const;
    std::optional<Bytes> data(std::string_view key) const;
    std::optional<ValueList> list(std::string_view key) const;
    std::optional<ValueMap> dictionary(std::string_view key) const;

    // Writes report their failure; the value in memory is kept either way and
    // written again with the next write. A value that cannot be stored at all
    // (a number that is not finite, a text that is not UTF-8) is refused and
    // changes nothing.
    Expected<void> set(std::string_view key, Value value);
    Expected<void> setDate(std::string_view key, Date date);
    Expected<void> removeObject(std::string_view key);
    // Replaces the key's value with what `change` makes of the current one (a
    // date as its text; absent means no value, and removes it), in one step:
    // under the store's lock and, for a persistent store, under the file's lock
    // across processes, with the current value read from the file. When `change`
    // fails, or the new value cannot be stored or written, nothing changes, in
    // memory or on disk, and that failure is returned. `change` runs under those
    // locks: it must not use the store.
    using Change = std::function<Expected<std::optional<Value>>(std::optional<Value> current)>;
    Expected<void> update(std::string_view key, const Change& change);
    // Reads what other processes wrote since (and writes what is still unwritten).
    void synchronize();

    // Observes one key: the block runs, on the thread that made the change and
    // with no lock of the store held, after each write of the key through this
    // store that changed the value in memory (also when the new value equals the
    // old one, and when writing it to disk failed) and after synchronize() read
    // another value for it. Keep the token for as long as the observation should
    // last; releasing it waits for a call in progress on another thread.
    using KeyObserverBlock = std::function<void(std::string_view key)>;
    [[nodiscard]] std::shared_ptr<NotificationObserver> addObserver(std::string key, KeyObserverBlock block);

    ValueMap dictionaryRepresentation() const;
    // The file of a persistent store.
    std::optional<std::filesystem::path> filePath() const;

    virtual ~UserDefaults();

  protected:
    UserDefaults();

  private:
    struct State;
    void didChangeValue(std::string_view key);

    std::unique_ptr<State> state_;
    std::shared_ptr<NotificationCenter> keyObservers_; // one notification name per observed key
};

} // namespace kolvane
