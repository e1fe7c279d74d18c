#pragma once
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Value.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kolvane {

// One entry of a user-defaults store: a dynamic value or a date, which the
// dynamic value cannot hold.
using UserDefaultsDate = std::chrono::system_clock::time_point;
using UserDefaultsEntry = std::variant<Value, UserDefaultsDate>;
using UserDefaultsEntries = std::map<std::string, UserDefaultsEntry, std::less<>>;

// The JSON file behind a persistent user-defaults store (format described in
// UserDefaults.hpp), with the lock across processes and the atomic replace. A
// link at the path is followed and its target replaced; the first access
// removes temporary files that killed writers left beside it. One thread at a
// time uses an object (its store's lock).
class UserDefaultsFile {
  public:
    explicit UserDefaultsFile(std::filesystem::path file);

    const std::filesystem::path& path() const { return file_; }

    // Under the lock: reads the entries, lets `change` edit them and, when it
    // returns true, replaces the file with the result. Gives the entries as
    // they now are on disk (or would be, had the write failed).
    Expected<UserDefaultsEntries> update(const std::function<bool(UserDefaultsEntries&)>& change);
    // Under the lock: the entries on disk.
    Expected<UserDefaultsEntries> read();

    // Fails when the entry cannot be written as JSON.
    static Expected<void> validate(const UserDefaultsEntry& entry);
    // "2024-05-06T07:08:09.5Z": UTC, the fraction without trailing zeros.
    static std::string dateText(UserDefaultsDate date);
    static std::optional<UserDefaultsDate> parseDateText(std::string_view text);

  private:
    std::filesystem::path file_;
    bool staleFilesRemoved_ = false;
};

} // namespace kolvane
