#include "KolvaneKit/Keyboard/PasteFromClipboard.hpp"

#include "KolvaneKit/Helpers/MainThread.hpp"
#include "Platform/AppKit/KeyEventPoster.hpp"

namespace kolvane {

namespace {

// The V key of an ANSI keyboard.
constexpr std::uint16_t kANSIVKeyCode = 9;

} // namespace

void pasteFromClipboard() {
    mainCurrentOrAsync([] {
        // The desktop reads the key with its own keymap, so the key is the one
        // that types "v" there, not where this process's layout puts it.
        [[maybe_unused]] const bool posted = KeyEventPoster::shared()->post(
            {kANSIVKeyCode, EventModifierFlags::command(), EventTap::annotatedSession, U'v'});
    });
}

} // namespace kolvane
