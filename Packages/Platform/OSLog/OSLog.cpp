/*
 * Sends log entries to syslog and keeps the latest ones in a process-wide store. OSLog::write
 * drops disabled types, hands the line to syslog, then passes an entry to OSLogStore::append,
 * which stores it and calls the observers. One mutex guards the entries, the observers and the ID
 * counter; the debug switch is a separate atomic.
 */
#include "Platform/OSLog/OSLog.hpp"

#include "Platform/Dispatch/NoDestructor.hpp"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <syslog.h>

namespace kolvane {
namespace {

// Relaxed access is enough: the flag publishes no other data, so a thread may just notice a change
// a little late.
std::atomic<bool> debugEnabled{false};

struct Store {
    std::mutex mutex;
    // Guarded by `mutex`.
    std::deque<OSLogEntry> entries;
    // Shared pointers let append copy the list cheaply and keep an observer alive during its call,
    // even if it is removed meanwhile.
    std::map<OSLogStore::ObserverID, std::shared_ptr<OSLogStore::Observer>> observers;
    // Counts up only, so a removed observer's ID is not handed out again.
    OSLogStore::ObserverID nextID = 1;
};

// Never destroyed: worker threads may log while exit() destroys statics.
Store& store() {
    static dispatch_detail::NoDestructor<Store> instance;
    return *instance;
}

int syslogPriority(OSLogType type) {
    switch (type) {
    case OSLogType::debug:
        return LOG_DEBUG;
    case OSLogType::info:
        return LOG_INFO;
    case OSLogType::defaultType:
        return LOG_NOTICE;
    case OSLogType::error:
        return LOG_ERR;
    case OSLogType::fault:
        return LOG_CRIT;
    }
    // Reached only by a value outside the enumerators.
    return LOG_NOTICE;
}

} // namespace

const char* description(OSLogType type) {
    switch (type) {
    case OSLogType::debug:
        return "debug";
    case OSLogType::info:
        return "info";
    case OSLogType::defaultType:
        return "default";
    case OSLogType::error:
        return "error";
    case OSLogType::fault:
        return "fault";
    }
    return "default";
}

OSLog::OSLog(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

bool OSLog::isEnabled(OSLogType type) const {
    return type != OSLogType::debug || debugEnabled.load(std::memory_order_relaxed);
}

void OSLog::setDebugEnabled(bool enabled) {
    debugEnabled.store(enabled, std::memory_order_relaxed);
}

void OSLog::write(OSLogType type, std::string_view message) const {
    // Checked here as well as in osLog, since write can be called directly.
    if (!isEnabled(type)) return;
    std::string line = subsystem_ + "[" + category_ + "] ";
    line += message;
    // The text is an argument, never the format.
    syslog(LOG_USER | syslogPriority(type), "%s", line.c_str());
    OSLogStore::append(OSLogEntry{subsystem_, category_, type, std::string(message), std::chrono::system_clock::now()});
}

std::vector<OSLogEntry> OSLogStore::recentEntries() {
    std::lock_guard lock(store().mutex);
    return {store().entries.begin(), store().entries.end()};
}

void OSLogStore::removeAllEntries() {
    std::lock_guard lock(store().mutex);
    store().entries.clear();
}

OSLogStore::ObserverID OSLogStore::addObserver(Observer observer) {
    std::lock_guard lock(store().mutex);
    auto id = store().nextID++;
    store().observers.emplace(id, std::make_shared<Observer>(std::move(observer)));
    return id;
}

// An unknown ID is ignored. An append that has already copied the list may still call the observer
// after this returns.
void OSLogStore::removeObserver(ObserverID id) {
    std::lock_guard lock(store().mutex);
    store().observers.erase(id);
}

void OSLogStore::append(OSLogEntry entry) {
    std::vector<std::shared_ptr<Observer>> observers;
    {
        std::lock_guard lock(store().mutex);
        // At kCapacity (1024) the oldest entry leaves first, so the store never grows past it.
        if (store().entries.size() == kCapacity) store().entries.pop_front();
        store().entries.push_back(entry);
        for (const auto& [id, observer] : store().observers)
            observers.push_back(observer);
    }
    // Outside the lock: an observer may log or read the store.
    for (const auto& observer : observers)
        (*observer)(entry);
}

} // namespace kolvane
