/*
 * Reads and switches numbered desktop shortcuts through the shared SymbolicHotKeyBackend, and
 * replays one as a key event. enable() and disable() do the writing; toggle() and perform() reach
 * the backend's state through them and isEnabled(). perform() depends on its order: read the
 * keystroke, enable, post, then schedule the disable.
 */
#include "KolvaneKit/Keyboard/SymbolicHotkey.hpp"

#include "KolvaneKit/Helpers/MainThread.hpp"
#include "KolvaneKit/Logging/FileLogger.hpp"
#include "Platform/AppKit/KeyEventPoster.hpp"
#include "Platform/AppKit/SymbolicHotKeyBackend.hpp"

#include <optional>
#include <string>

KOLVANE_KIT_FILE_LOGGER()

namespace kolvane {

namespace {

// How long a hot key that was enabled only to be performed stays enabled.
constexpr double kRestoreDelay = 0.02;

} // namespace

const SymbolicHotkey SymbolicHotkey::commandTab{1};
const SymbolicHotkey SymbolicHotkey::commandShiftTab{2};
const SymbolicHotkey SymbolicHotkey::spotlight{64};
const SymbolicHotkey SymbolicHotkey::spaceLeft{79};
const SymbolicHotkey SymbolicHotkey::spaceRight{81};

bool SymbolicHotkey::isEnabled() const {
    return SymbolicHotKeyBackend::shared()->isEnabled(identifier);
}

Result<void> SymbolicHotkey::enable() const {
    if (!SymbolicHotKeyBackend::shared()->setEnabled(identifier, true))
        return std::unexpected(KolvaneError("Cannot enable symbolic hotkey"));
    return {};
}

Result<void> SymbolicHotkey::disable() const {
    if (!SymbolicHotKeyBackend::shared()->setEnabled(identifier, false))
        return std::unexpected(KolvaneError("Cannot disable symbolic hotkey"));
    return {};
}

Result<void> SymbolicHotkey::toggle() const {
    return isEnabled() ? disable() : enable();
}

Result<void> SymbolicHotkey::perform() const {
    const auto backend = SymbolicHotKeyBackend::shared();
    std::optional<std::uint16_t> keyCode;
    std::optional<std::uint32_t> flags;
    if (auto value = backend->value(identifier)) {
        keyCode = value->virtualKeyCode;
    } else {
        logger().error("Cannot get key code for symbolic hotkey with identifier " + std::to_string(identifier));
    }
    // A second lookup supplies the flags, so both optionals are set only when both lookups
    // succeeded.
    if (keyCode) {
        if (auto value = backend->value(identifier)) {
            flags = value->modifierFlags;
        } else {
            logger().error("Cannot get modifier flags for symbolic hotkey with identifier " +
                           std::to_string(identifier));
        }
    }
    // This return comes before enable(), so nothing has to be undone. The caller sees success;
    // only the log tells of the skip.
    if (!keyCode || !flags) {
        logger().error("Cannot get values for symbolic hotkey");
        return {};
    }

    // Read before enable() changes it: afterwards it could no longer tell whether the hot key has
    // to be disabled again.
    const bool wasEnabled = isEnabled();
    if (!wasEnabled) {
        if (auto enabled = enable(); !enabled) return enabled;
    }
    // A failed post is kept, not returned at once, so that a hot key enabled above still gets its
    // disable below.
    Result<void> posted;
    if (!KeyEventPoster::shared()->post({*keyCode, EventModifierFlags{*flags}, EventTap::hid}))
        posted = std::unexpected(KolvaneError("Cannot post key event"));
    if (!wasEnabled) {
        // The lambda holds a copy because this object may be gone when it runs. By then perform()
        // has returned, so the result of disable() has no one to go to.
        mainAsync(kRestoreDelay, [hotkey = *this] { [[maybe_unused]] auto restored = hotkey.disable(); });
    }
    return posted;
}

} // namespace kolvane
