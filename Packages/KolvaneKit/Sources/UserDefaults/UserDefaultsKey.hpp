/*
 * A string wrapper that gives entry names their own type, usable in ordered and hashed containers.
 * The explicit constructor keeps a plain string from passing as a key unnoticed.
 */
#pragma once
#include <compare>
#include <functional>
#include <string>

namespace kolvane {

// The name of one entry inside a realm.
struct UserDefaultsKey {
    std::string rawValue;

    explicit UserDefaultsKey(std::string rawValue) : rawValue(std::move(rawValue)) {}
    static UserDefaultsKey fromRawValue(std::string rawValue) { return UserDefaultsKey(std::move(rawValue)); }

    auto operator<=>(const UserDefaultsKey&) const = default;
};

} // namespace kolvane

// Hashes the same string that equality compares, so equal keys get equal hashes.
template <> struct std::hash<kolvane::UserDefaultsKey> {
    std::size_t operator()(const kolvane::UserDefaultsKey& key) const noexcept {
        return std::hash<std::string>{}(key.rawValue);
    }
};
