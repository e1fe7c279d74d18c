#include "Platform/Foundation/NotificationCenter.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kolvane {

struct NotificationObserver::Entry {
    std::optional<std::string> name;
    // Matched by owner identity, so an object that is gone can never be confused
    // with a new one at the same address.
    std::weak_ptr<const void> object;
    bool hasObject = false;
    NotificationCenter::Block block;

    std::mutex mutex;
    std::condition_variable idle;
    // Both guarded by mutex: the threads running the block now, and whether the
    // registration has ended.
    std::vector<std::thread::id> running;
    bool removed = false;

    bool matches(const Notification& notification) const {
        if (name && *name != notification.name) return false;
        if (!hasObject) return true;
        if (!notification.object) return false;
        return !object.owner_before(notification.object) && !notification.object.owner_before(object);
    }

    // Registers the calling thread as running the block; false once removed.
    bool begin() {
        std::lock_guard guard(mutex);
        if (removed) return false;
        running.push_back(std::this_thread::get_id());
        return true;
    }

    void end() {
        {
            std::lock_guard guard(mutex);
            running.erase(std::ranges::find(running, std::this_thread::get_id()));
        }
        idle.notify_all();
    }

    // Stops future calls and waits for calls on other threads to finish. A call
    // on this thread is the caller itself (removal from inside the block).
    void retire() {
        std::unique_lock lock(mutex);
        removed = true;
        const auto self = std::this_thread::get_id();
        idle.wait(lock, [&] { return std::ranges::all_of(running, [&](auto id) { return id == self; }); });
    }
};

struct NotificationObserver::Registry {
    std::mutex mutex;
    // Guarded by mutex, in the order the observers were added.
    std::vector<std::shared_ptr<Entry>> entries;

    void erase(const std::shared_ptr<Entry>& entry) {
        std::lock_guard guard(mutex);
        std::erase(entries, entry);
    }
};

NotificationObserver::NotificationObserver(std::weak_ptr<Registry> registry, std::shared_ptr<Entry> entry)
    : registry_(std::move(registry)), entry_(std::move(entry)) {}

NotificationObserver::~NotificationObserver() {
    remove();
}

void NotificationObserver::remove() {
    if (auto registry = registry_.lock()) registry->erase(entry_);
    entry_->retire();
}

NotificationCenter::NotificationCenter() : registry_(std::make_shared<NotificationObserver::Registry>()) {}

NotificationCenter::~NotificationCenter() = default;

std::shared_ptr<NotificationCenter> NotificationCenter::defaultCenter() {
    static const std::shared_ptr<NotificationCenter> center = make();
    return center;
}

std::shared_ptr<NotificationCenter> NotificationCenter::make() {
    return std::shared_ptr<NotificationCenter>(new NotificationCenter());
}

std::shared_ptr<NotificationObserver> NotificationCenter::addObserver(std::optional<std::string> name,
                                                                      std::shared_ptr<const void> object, Block block) {
    auto entry = std::make_shared<NotificationObserver::Entry>();
    entry->name = std::move(name);
    entry->hasObject = object != nullptr;
    entry->object = object;
    entry->block = std::move(block);
    {
        std::lock_guard guard(registry_->mutex);
        registry_->entries.push_back(entry);
    }
    return std::shared_ptr<NotificationObserver>(new NotificationObserver(registry_, std::move(entry)));
}

void NotificationCenter::removeObserver(const std::shared_ptr<NotificationObserver>& observer) {
    if (!observer || observer->registry_.lock() != registry_) return;
    observer->remove();
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<NotificationObserver::Entry>> matching;
    {
        std::lock_guard guard(registry_->mutex);
        for (const auto& entry : registry_->entries)
            if (entry->matches(notification)) matching.push_back(entry);
    }
    for (const auto& entry : matching) {
        if (!entry->begin()) continue;
        struct End {
            NotificationObserver::Entry& entry;
            ~End() { entry.end(); }
        } end{*entry};
        if (entry->block) entry->block(notification);
    }
}

void NotificationCenter::post(std::string name, std::shared_ptr<const void> object, ValueMap userInfo) {
    post(Notification{std::move(name), std::move(object), std::move(userInfo)});
}

} // namespace kolvane
