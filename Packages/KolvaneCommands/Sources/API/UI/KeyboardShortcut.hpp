#pragma once
#include "Platform/Foundation/Value.hpp"
#include "Platform/Foundation/ValueDecoder.hpp"

#include <string>
#include <vector>

namespace kolvane {

// A key to press with the names of the modifier keys to hold, stored as given.
// Its JSON keys are always plain: {"key": ..., "modifiers": [...]}.
struct KeyboardShortcut {
    std::vector<std::string> modifiers;
    std::string key;

    KeyboardShortcut(std::vector<std::string> modifiers, std::string key)
        : modifiers(std::move(modifiers)), key(std::move(key)) {}

    Value encoded() const;
    // Both keys are required.
    static Expected<KeyboardShortcut> decode(const ValueReader& reader);

    bool operator==(const KeyboardShortcut&) const = default;
};

} // namespace kolvane
