/*
 * Gives a command its own part of the shared local storage. The typed methods fetch the standard
 * store and add this extension's storage name to each call; the dictionary overloads check
 * arguments, call the typed ones and turn the result into a completion. Keys of different
 * extensions therefore do not collide, though they share one database.
 */
#include "KolvaneCommands/API/CommandAPI.hpp"

#include "KolvaneCommands/API/App/LocalStorage.hpp"

namespace kolvane {

namespace {

// An absent key and one that is no text both give nullopt, which the callers report as missing. An
// empty text passes as a key.
std::optional<std::string> keyArgument(const ValueMap& arguments) {
    auto found = arguments.find("key");
    if (found == arguments.end() || !found->second.asString()) return std::nullopt;
    return *found->second.asString();
}

} // namespace

Result<ValueMap> CommandAPI::allLocalStorageItems() const {
    // The store is asked for at each call, not kept: standard() returns the one already open, and
    // after a failed opening the next call tries again.
    auto store = KOLVANE_TRY(LocalStorage::standard());
    return store->allItems(localStorageKey());
}

Result<std::optional<Value>> CommandAPI::getLocalStorageItem(std::string_view key) const {
    auto store = KOLVANE_TRY(LocalStorage::standard());
    return store->item(localStorageKey(), key);
}

Result<Unit> CommandAPI::setLocalStorageItem(std::string key, Value value) {
    auto store = KOLVANE_TRY(LocalStorage::standard());
    // started_ lets the store refuse a write from a command that began before its extension was
    // uninstalled, which would otherwise bring the removed items back.
    return store->setItem(localStorageKey(), key, value, started_);
}

Result<Unit> CommandAPI::removeLocalStorageItem(std::string_view key) {
    auto store = KOLVANE_TRY(LocalStorage::standard());
    return store->removeItem(localStorageKey(), key);
}

Result<Unit> CommandAPI::clearLocalStorage() {
    auto store = KOLVANE_TRY(LocalStorage::standard());
    return store->removeAll(localStorageKey());
}

// Replaces rather than merges: stored keys that are not in `values` are deleted, in the same
// transaction as the inserts. An empty map leaves the storage empty.
Result<Unit> CommandAPI::updateLocalStorage(const ValueMap& values) {
    auto store = KOLVANE_TRY(LocalStorage::standard());
    return store->replaceItems(localStorageKey(), values, started_);
}

// A directory "notes" gives "extension__notes". The same name also finds items in the older user
// defaults, so changing its form would cut extensions off from what they have stored.
std::string CommandAPI::localStorageKey() const {
    return "extension__" + extensionDirectory();
}

void CommandAPI::allLocalStorageItems(Completion completion) {
    auto items = allLocalStorageItems();
    if (!items) return completion(std::unexpected(items.error().wrapped("Failed getting all items")));
    completion(Value(std::move(*items)));
}

void CommandAPI::getLocalStorageItem(ValueMap arguments, Completion completion) {
    auto key = keyArgument(arguments);
    if (!key) return completion(std::unexpected(KolvaneError("Missing key")));
    auto value = getLocalStorageItem(*key);
    if (!value) return completion(std::unexpected(value.error().wrapped("Failed getting item")));
    // A key that is not stored is no failure: the completion gets an empty optional.
    completion(std::move(*value));
}

void CommandAPI::setLocalStorageItem(ValueMap arguments, Completion completion) {
    auto key = keyArgument(arguments);
    auto value = arguments.find("value");
    if (!key || value == arguments.end()) return completion(std::unexpected(KolvaneError("Missing key or value")));
    auto set = setLocalStorageItem(std::move(*key), std::move(value->second));
    if (!set) return completion(std::unexpected(set.error().wrapped("Failed setting item")));
    completion(std::optional<Value>());
}

void CommandAPI::removeLocalStorageItem(ValueMap arguments, Completion completion) {
    auto key = keyArgument(arguments);
    if (!key) return completion(std::unexpected(KolvaneError("Missing key")));
    auto removed = removeLocalStorageItem(*key);
    if (!removed) return completion(std::unexpected(removed.error().wrapped("Failed removing item")));
    // Also true when the key was not stored, since deleting no row succeeds.
    completion(Value(true));
}

void CommandAPI::clearLocalStorage(Completion completion) {
    auto cleared = clearLocalStorage();
    if (!cleared) return completion(std::unexpected(cleared.error().wrapped("Failed clearing items")));
    completion(std::optional<Value>());
}

} // namespace kolvane
