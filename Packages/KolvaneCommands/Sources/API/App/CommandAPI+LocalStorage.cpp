#include "KolvaneCommands/API/CommandAPI.hpp"

#include "Platform/Foundation/UserDefaults.hpp"

#include <functional>

namespace kolvane {

namespace {

// The items held in the stored value: none stored (or no text) is no item.
Result<ValueMap> itemsOf(const std::optional<Value>& stored) {
    if (!stored || !stored->asString()) return ValueMap();
    auto parsed = Value::fromJSON(*stored->asString());
    if (!parsed) return std::unexpected(KolvaneError::wrapping(parsed.error()));
    if (!parsed->asMap()) return std::unexpected(KolvaneError("Invalid JSON"));
    return std::move(*parsed->asMap());
}

// The stored value of the items: one compact JSON object.
Value storedValue(const ValueMap& items) {
    return Value(Value(items).toJSON());
}

std::optional<std::string> keyArgument(const ValueMap& arguments) {
    auto found = arguments.find("key");
    if (found == arguments.end() || !found->second.asString()) return std::nullopt;
    return *found->second.asString();
}

} // namespace

Result<ValueMap> CommandAPI::allLocalStorageItems() const {
    return itemsOf(UserDefaults::standard()->object(localStorageKey()));
}

Result<std::optional<Value>> CommandAPI::getLocalStorageItem(std::string_view key) const {
    auto items = KOLVANE_TRY(allLocalStorageItems());
    auto found = items.find(key);
    if (found == items.end()) return std::optional<Value>();
    return std::optional<Value>(std::move(found->second));
}

Result<Unit> CommandAPI::setLocalStorageItem(std::string key, Value value) {
    return changeLocalStorage([&](ValueMap& items) { items.insert_or_assign(std::move(key), std::move(value)); });
}

Result<Unit> CommandAPI::removeLocalStorageItem(std::string_view key) {
    // Written back even when the key was not there.
    return changeLocalStorage([&](ValueMap& items) {
        if (auto found = items.find(key); found != items.end()) items.erase(found);
    });
}

Result<Unit> CommandAPI::clearLocalStorage() {
    return replaceLocalStorage([](std::optional<Value>) -> Expected<std::optional<Value>> { return std::nullopt; });
}

Result<Unit> CommandAPI::updateLocalStorage(const ValueMap& values) {
    return replaceLocalStorage([&](std::optional<Value>) -> Expected<std::optional<Value>> {
        return std::optional<Value>(storedValue(values));
    });
}

std::string CommandAPI::localStorageKey() const {
    return "extension__" + extensionDirectory();
}

Result<Unit> CommandAPI::changeLocalStorage(const std::function<void(ValueMap&)>& change) {
    // Read from the store within the same step as the write, so that concurrent
    // changes of commands of one extension are never lost, and a stored text
    // that cannot be read is never overwritten.
    return replaceLocalStorage([&](std::optional<Value> stored) -> Expected<std::optional<Value>> {
        auto items = itemsOf(stored);
        if (!items) return std::unexpected(std::make_shared<const KolvaneError>(std::move(items).error()));
        change(*items);
        return std::optional<Value>(storedValue(*items));
    });
}

Result<Unit> CommandAPI::replaceLocalStorage(const UserDefaults::Change& change) {
    // The store writes atomically; a failed write leaves the stored text as it was.
    auto updated = UserDefaults::standard()->update(localStorageKey(), change);
    if (updated) return Unit{};
    if (auto own = std::dynamic_pointer_cast<const KolvaneError>(updated.error())) return std::unexpected(*own);
    return std::unexpected(KolvaneError::wrapping(updated.error()));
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
    completion(Value(true));
}

void CommandAPI::clearLocalStorage(Completion completion) {
    auto cleared = clearLocalStorage();
    if (!cleared) return completion(std::unexpected(cleared.error().wrapped("Failed clearing items")));
    completion(std::optional<Value>());
}

} // namespace kolvane
