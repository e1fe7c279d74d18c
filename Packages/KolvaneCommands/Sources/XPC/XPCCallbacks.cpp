/*
 * Files callbacks in three nested maps: command, then joined namespace and method, then
 * identifier. Lookups and counts run as plain blocks that may overlap, while changes run as
 * barriers that have the table to themselves. Both wait for their block, so a result is ready on
 * return. Changes move the callbacks they displace out of the block, and the calling function lets
 * go of them afterwards.
 */
#include "KolvaneCommands/XPC/XPCCallbacks.hpp"

#include "Platform/Foundation/UUID.hpp"

#include <utility>

namespace kolvane {
namespace {

// Joined without escaping: "a_b" + "c" and "a" + "b_c" share a slot.
std::string slotKey(std::string_view nameSpace, std::string_view method) {
    std::string key(nameSpace);
    key += '_';
    key += method;
    return key;
}

} // namespace

XPCCallbacks::XPCCallbacks() : queue_("xpccallbacks.queue", QoS::unspecified, DispatchQueue::Attributes::concurrent) {}

std::shared_ptr<JSCallback> XPCCallbacks::get(std::string_view nameSpace, std::string_view method,
                                              const ExtensionId& extensionId, std::string_view id) const {
    // Uses find() at each level, since operator[] would insert entries while other lookups read.
    // The returned shared_ptr keeps the callback alive even if another thread removes it
    // meanwhile.
    return queue_.sync([&]() -> std::shared_ptr<JSCallback> {
        auto keys = callbacks_.find(extensionId);
        if (keys == callbacks_.end()) return nullptr;
        auto slots = keys->second.find(slotKey(nameSpace, method));
        if (slots == keys->second.end()) return nullptr;
        auto found = slots->second.find(std::string(id));
        return found == slots->second.end() ? nullptr : found->second;
    });
}

std::shared_ptr<JSCallback> XPCCallbacks::store(std::string_view nameSpace, std::string_view method,
                                                const ExtensionId& extensionId, std::string id,
                                                std::shared_ptr<JSCallback> callback) {
    return queue_.syncBarrier([&] {
        // Missing levels are created on the way, so the first callback of a command needs no
        // setup; a new slot starts null, and null is then what the exchange returns.
        auto& slot = callbacks_[extensionId][slotKey(nameSpace, method)][std::move(id)];
        return std::exchange(slot, std::move(callback));
    });
}

std::string XPCCallbacks::add(std::string_view nameSpace, std::string_view method, const ExtensionId& extensionId,
                              std::shared_ptr<JSCallback> callback) {
    auto id = UUID().uuidString();
    // The identifier is copied because it is also returned. Being new, it replaces nothing, so the
    // result is ignored.
    store(nameSpace, method, extensionId, id, std::move(callback));
    return id;
}

std::string XPCCallbacks::addDefault(std::string_view nameSpace, std::string_view method,
                                     const ExtensionId& extensionId, std::shared_ptr<JSCallback> callback) {
    // Holds the earlier default until this function returns, after the barrier has ended.
    auto replaced = store(nameSpace, method, extensionId, std::string(kDefaultId), std::move(callback));
    return std::string(kDefaultId);
}

void XPCCallbacks::remove(std::string_view nameSpace, std::string_view method, const ExtensionId& extensionId,
                          std::string_view id) {
    auto removed = queue_.syncBarrier([&]() -> std::shared_ptr<JSCallback> {
        auto keys = callbacks_.find(extensionId);
        if (keys == callbacks_.end()) return nullptr;
        auto slots = keys->second.find(slotKey(nameSpace, method));
        if (slots == keys->second.end()) return nullptr;
        auto found = slots->second.find(std::string(id));
        if (found == slots->second.end()) return nullptr;
        auto callback = std::move(found->second);
        // Only the slot goes; the maps around it stay, even when empty, until removeAll() or
        // clear().
        slots->second.erase(found);
        return callback;
    });
}

void XPCCallbacks::removeAll(const ExtensionId& extensionId) {
    auto removed = queue_.syncBarrier([&] {
        Keys keys;
        if (auto found = callbacks_.find(extensionId); found != callbacks_.end()) {
            // Moved out before the erase, which would otherwise destroy the callbacks inside the
            // barrier.
            keys = std::move(found->second);
            callbacks_.erase(found);
        }
        return keys;
    });
}

void XPCCallbacks::clear() {
    auto removed = queue_.syncBarrier([&] { return std::exchange(callbacks_, Table{}); });
}

std::size_t XPCCallbacks::count(const ExtensionId& extensionId) const {
    return queue_.sync([&] {
        std::size_t filed = 0;
        if (auto keys = callbacks_.find(extensionId); keys != callbacks_.end()) {
            // Sums over the methods: two callbacks under one key and one under another give 3.
            for (const auto& [key, slots] : keys->second)
                filed += slots.size();
        }
        return filed;
    });
}

} // namespace kolvane
