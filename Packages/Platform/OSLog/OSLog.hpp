#pragma once
#include "Platform/OSLog/OSLogEntry.hpp"
#include "Platform/OSLog/OSLogFormat.hpp"
#include "Platform/OSLog/OSLogType.hpp"

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

// A system-log object: a subsystem and a category. Entries go to syslog(3) as
// "subsystem[category] message" (openlog is process-wide, so the names travel
// in the text) and to the in-process store (OSLogStore), which the launcher and
// tests read. Types debug and below are disabled unless enabled for the process.
class OSLog {
  public:
    OSLog(std::string subsystem, std::string category);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    bool isEnabled(OSLogType type) const;
    // Writes one entry when the type is enabled; never fails.
    void write(OSLogType type, std::string_view message) const;

    // Process-wide: whether debug entries are written (off at start).
    static void setDebugEnabled(bool enabled);

  private:
    std::string subsystem_;
    std::string category_;
};

template <typename T> OSLogArgument osLogArgument(const T& value) {
    if constexpr (std::floating_point<T>)
        return static_cast<double>(value);
    else if constexpr (std::signed_integral<T>)
        return static_cast<std::int64_t>(value);
    else if constexpr (std::unsigned_integral<T>)
        return static_cast<std::uint64_t>(value);
    else
        return std::string(std::string_view(value));
}

// Writes one entry of the given type, the format filled with the arguments,
// when that type is enabled for the object.
template <typename... Arguments>
void osLog(const OSLog& log, OSLogType type, OSLogFormat format, const Arguments&... arguments) {
    if (!log.isEnabled(type)) return;
    log.write(type, formatOSLogMessage(format, {osLogArgument(arguments)...}));
}

// The entries of this process: the most recent ones, and observers of new ones.
class OSLogStore {
  public:
    using Observer = std::function<void(const OSLogEntry&)>;
    using ObserverID = std::uint64_t;

    static constexpr std::size_t kCapacity = 1024;

    // The most recent entries, oldest first.
    static std::vector<OSLogEntry> recentEntries();
    static void removeAllEntries();

    // Observers run on the writing thread, after the entry is stored.
    static ObserverID addObserver(Observer observer);
    static void removeObserver(ObserverID id);

    static void append(OSLogEntry entry);
};

} // namespace kolvane
