#pragma once
#include "KolvaneKit/Helpers/KolvaneError.hpp"
#include "KolvaneKit/Helpers/Result.hpp"
#include "KolvaneKit/KeyValueStorage/PropertyListValue.hpp"
#include "KolvaneKit/UserDefaults/UserDefaultsKey.hpp"
#include "KolvaneKit/UserDefaults/UserDefaultsRealm.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

#include <memory>
#include <optional>
#include <type_traits>

namespace kolvane {

namespace detail {
template <typename T> struct OptionalOf { using type = void; };
template <typename T> struct OptionalOf<std::optional<T>> { using type = T; };
} // namespace detail

// A value bound to the entry "<realm>_<key>" of a user-defaults store. Reading a
// missing entry, or one of another type, gives the default value. For an
// optional type, writing absent removes the entry.
template <typename T> struct UserDefaultsValue {
    using Stored = std::conditional_t<std::is_void_v<typename detail::OptionalOf<T>::type>, T,
                                      typename detail::OptionalOf<T>::type>;
    static_assert(PropertyListType<Stored>, "a user-defaults store cannot hold this type");
    static constexpr bool isOptional = !std::is_void_v<typename detail::OptionalOf<T>::type>;

    UserDefaultsKey key;
    UserDefaultsRealm realm;
    T defaultValue;
    std::shared_ptr<UserDefaults> storage;

    UserDefaultsValue(UserDefaultsKey key, UserDefaultsRealm realm, T defaultValue,
                      std::shared_ptr<UserDefaults> storage)
        : key(std::move(key)), realm(std::move(realm)), defaultValue(std::move(defaultValue)),
          storage(std::move(storage)) {}
    // For an optional type: the default is absent.
    UserDefaultsValue(UserDefaultsKey key, UserDefaultsRealm realm,
                      std::shared_ptr<UserDefaults> storage) requires isOptional
        : UserDefaultsValue(std::move(key), std::move(realm), T(), std::move(storage)) {}

    std::string storageKey() const { return realm.prefix() + key.rawValue; }

    T wrappedValue() const {
        if (auto stored = readPropertyList<Stored>(*storage, storageKey())) return T(std::move(*stored));
        return defaultValue;
    }

    Result<Unit> setWrappedValue(T value) {
        Expected<void> written;
        if constexpr (isOptional) {
            written = value ? writePropertyList<Stored>(*storage, storageKey(), std::move(*value))
                            : storage->removeObject(storageKey());
        } else {
            written = writePropertyList<Stored>(*storage, storageKey(), std::move(value));
        }
        if (!written) return std::unexpected(KolvaneError::wrapping(written.error()));
        return Unit{};
    }

    // Changes the value in place: one read, one write.
    template <typename Change> Result<Unit> modify(Change&& change) {
        T value = wrappedValue();
        std::forward<Change>(change)(value);
        return setWrappedValue(std::move(value));
    }
};

} // namespace kolvane
