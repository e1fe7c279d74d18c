#pragma once
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Value.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

// A store of typed settings. The standard store persists to
// $XDG_CONFIG_HOME/<bundle id>/defaults.json (mode 0600, replaced atomically,
// guarded by a lock across processes); an in-memory store serves tests.
// Values: text, integer, double, bool, date, bytes, list and map.
// Thread-safe: every member takes the store's own lock.
class UserDefaults {
  public:
    using Date = std::chrono::system_clock::time_point;

    // The process-wide standard store.
    static std::shared_ptr<UserDefaults> standard();
    // Replaces the standard store (tests); nullptr restores the persistent one.
    static void setStandardForTesting(std::shared_ptr<UserDefaults> store);

    static std::shared_ptr<UserDefaults> inMemory();
    static std::shared_ptr<UserDefaults> persistent(std::filesystem::path file);

    std::optional<Value> object(std::string_view key) const;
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

    // Writes report their failure; the value in memory is kept either way.
    Expected<void> set(std::string_view key, Value value);
    Expected<void> setDate(std::string_view key, Date date);
    Expected<void> removeObject(std::string_view key);
    // Reads what other processes wrote since.
    void synchronize();

    ValueMap dictionaryRepresentation() const;

    virtual ~UserDefaults();

  protected:
    UserDefaults();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace kolvane
