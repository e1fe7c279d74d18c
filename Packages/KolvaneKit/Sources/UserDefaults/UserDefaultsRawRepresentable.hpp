#pragma once
#include "KolvaneKit/Helpers/KolvaneError.hpp"
#include "KolvaneKit/Helpers/Result.hpp"
#include "KolvaneKit/KeyValueStorage/PropertyListValue.hpp"
#include "KolvaneKit/UserDefaults/UserDefaultsKey.hpp"
#include "KolvaneKit/UserDefaults/UserDefaultsRealm.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace kolvane {

// A value type that converts to and from a raw value the store can hold:
//     R rawValue() const;            (a text view is stored as a text)
//     static std::optional<T> fromRawValue(R);
template <typename T> struct RawRepresentation {
    using Returned = std::decay_t<decltype(std::declval<const T&>().rawValue())>;
    using Raw = std::conditional_t<std::is_same_v<Returned, std::string_view>, std::string, Returned>;
};

// A raw-representable value bound to the entry "<realm>_<key>". A missing
// entry, one of another type, or a raw value that no longer names a value reads
// as the default value.
template <typename T> struct UserDefaultsRawRepresentable {
    using Raw = typename RawRepresentation<T>::Raw;
    static_assert(PropertyListType<Raw>, "a user-defaults store cannot hold this raw type");

    UserDefaultsKey key;
    UserDefaultsRealm realm;
    T defaultValue;
    std::shared_ptr<UserDefaults> storage;

    UserDefaultsRawRepresentable(UserDefaultsKey key, UserDefaultsRealm realm, T defaultValue,
                                 std::shared_ptr<UserDefaults> storage)
        : key(std::move(key)), realm(std::move(realm)), defaultValue(std::move(defaultValue)),
          storage(std::move(storage)) {}

    std::string storageKey() const { return realm.prefix() + key.rawValue; }

    T wrappedValue() const {
        auto raw = readPropertyList<Raw>(*storage, storageKey());
        if (!raw) return defaultValue;
        if (auto value = T::fromRawValue(*raw)) return std::move(*value);
        return defaultValue;
    }

    Result<Unit> setWrappedValue(const T& value) {
        auto written = writePropertyList<Raw>(*storage, storageKey(), Raw(value.rawValue()));
        if (!written) return std::unexpected(KolvaneError::wrapping(written.error()));
        return Unit{};
    }
};

} // namespace kolvane
