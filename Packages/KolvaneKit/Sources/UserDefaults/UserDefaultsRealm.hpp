/*
 * A string wrapper that names a realm and builds the prefix that bound values put before their key
 * and removeAll searches for. Changing the prefix would orphan entries already stored.
 */
#pragma once
#include <compare>
#include <functional>
#include <string>

namespace kolvane {

// A group of user-defaults entries whose keys share the prefix "<realm>_".
struct UserDefaultsRealm {
    std::string rawValue;

    explicit UserDefaultsRealm(std::string rawValue) : rawValue(std::move(rawValue)) {}
    static UserDefaultsRealm fromRawValue(std::string rawValue) { return UserDefaultsRealm(std::move(rawValue)); }

    // The realm "app" gives "app_", so a key such as "apple" does not match it.
    std::string prefix() const { return rawValue + "_"; }

    auto operator<=>(const UserDefaultsRealm&) const = default;
};

} // namespace kolvane

template <> struct std::hash<kolvane::UserDefaultsRealm> {
    std::size_t operator()(const kolvane::UserDefaultsRealm& realm) const noexcept {
        return std::hash<std::string>{}(realm.rawValue);
    }
};
