/*
 * Converts a shortcut to and from a map with two plain keys. decode() reads "modifiers" before
 * "key", so when both are bad the error is the one for the modifiers.
 */
#include "KolvaneCommands/API/UI/KeyboardShortcut.hpp"

#include "KolvaneCommands/Commands/ManifestKey.hpp"
#include "KolvaneKit/Helpers/Result.hpp"

namespace kolvane {

Value KeyboardShortcut::encoded() const {
    return Value(ValueMap{{"modifiers", encodedTextList(modifiers)}, {"key", Value(key)}});
}

Expected<KeyboardShortcut> KeyboardShortcut::decode(const ValueReader& reader) {
    auto keyed = KOLVANE_TRY(reader.keyed());
    auto modifiers = KOLVANE_TRY(keyed.textList("modifiers"));
    auto key = KOLVANE_TRY(keyed.text("key"));
    return KeyboardShortcut(std::move(modifiers), std::move(key));
}

} // namespace kolvane
