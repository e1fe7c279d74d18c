#pragma once
#include "KolvaneKit/Helpers/KolvaneError.hpp"
#include "KolvaneKit/Helpers/Result.hpp"
#include "KolvaneKit/KeyValueStorage/JSONCoding.hpp"
#include "KolvaneKit/KeyValueStorage/PropertyListValue.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace kolvane {

// A persistent store of values by key; the user-defaults store is the one kind
// there is. Every read goes to the store and every write is handed to it at
// once; nothing is cached here.
class KeyValueStorage {
  public:
    // The store over the given user defaults.
    static std::shared_ptr<KeyValueStorage> userDefaults(std::shared_ptr<UserDefaults> store);
    // The store over the standard user defaults of this moment.
    static std::shared_ptr<KeyValueStorage> standard() { return userDefaults(UserDefaults::standard()); }

    virtual ~KeyValueStorage() = default;

    // Hands the value to the store unchanged; fails only when the store cannot keep it.
    virtual Result<Unit> storeValue(Value value, std::string_view key) = 0;
    virtual Result<Unit> storeValue(UserDefaults::Date date, std::string_view key) = 0;
    // Removing a missing key is no error.
    virtual Result<Unit> removeValue(std::string_view key) = 0;
    virtual const std::shared_ptr<UserDefaults>& store() const = 0;

    // The stored value when it is of type T; absent otherwise.
    template <PropertyListType T> std::optional<T> fetchValue(std::string_view key) const {
        return readPropertyList<T>(*store(), key);
    }

    // Stores the value's JSON bytes; an encoding error reaches the caller and nothing is stored.
    template <JSONCodable T> Result<Unit> storeObject(const T& value, std::string_view key) {
        auto data = encodeJSONData(value);
        if (!data) return std::unexpected(KolvaneError::wrapping(data.error()));
        return storeValue(Value(std::move(*data)), key);
    }

    // Absent when nothing is stored; an entry that is not bytes fails with
    // "Stored value is in wrong format. Expected Data format."; a decoding error
    // reaches the caller.
    template <JSONCodable T> Result<std::optional<T>> fetchObject(std::string_view key) const {
        auto stored = store()->object(key);
        if (!stored) return std::optional<T>();
        const auto* bytes = stored->asBytes();
        if (!bytes || store()->date(key))
            return std::unexpected(KolvaneError("Stored value is in wrong format. Expected Data format."));
        auto decoded = decodeJSONData<T>(*bytes);
        if (!decoded) return std::unexpected(KolvaneError::wrapping(decoded.error()));
        return std::optional<T>(std::move(*decoded));
    }
};

} // namespace kolvane
