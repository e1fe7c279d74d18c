#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace kolvane {

// A typed key-value cache in memory. Keys that are equal under the key type's
// equality (and hash alike) address one entry. Safe to use from several
// threads: one lock guards the table, and values are copied out under it.
// Callers must not rely on an entry surviving: the cache is free to drop any.
template <typename Key, typename Value, typename Hash = std::hash<Key>, typename Equal = std::equal_to<Key>>
class InMemoryCache {
  public:
    InMemoryCache() = default;
    InMemoryCache(const InMemoryCache&) = delete;
    InMemoryCache& operator=(const InMemoryCache&) = delete;

    // Replaces the entry of an equal key.
    void insert(Value value, const Key& key) {
        auto entry = std::make_shared<const Value>(std::move(value));
        std::shared_ptr<const Value> replaced; // released after the lock
        std::lock_guard guard(mutex_);
        auto [position, inserted] = entries_.try_emplace(key, entry);
        if (!inserted) replaced = std::exchange(position->second, std::move(entry));
    }

    std::optional<Value> value(const Key& key) const {
        std::shared_ptr<const Value> entry;
        {
            std::lock_guard guard(mutex_);
            auto found = entries_.find(key);
            if (found == entries_.end()) return std::nullopt;
            entry = found->second;
        }
        return *entry;
    }

    void removeValue(const Key& key) {
        std::shared_ptr<const Value> removed; // released after the lock
        std::lock_guard guard(mutex_);
        auto found = entries_.find(key);
        if (found == entries_.end()) return;
        removed = std::move(found->second);
        entries_.erase(found);
    }

    // The subscript: reading is value(forKey:); writing a value inserts it and
    // writing nothing removes the key.
    std::optional<Value> operator[](const Key& key) const { return value(key); }
    void set(const Key& key, std::optional<Value> value) {
        if (value)
            insert(std::move(*value), key);
        else
            removeValue(key);
    }

  private:
    mutable std::mutex mutex_;
    // Guarded by mutex_. Entries are shared so that a reader copies the value outside the lock.
    std::unordered_map<Key, std::shared_ptr<const Value>, Hash, Equal> entries_;
};

} // namespace kolvane
