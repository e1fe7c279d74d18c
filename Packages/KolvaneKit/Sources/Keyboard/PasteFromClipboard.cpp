#include "KolvaneKit/Keyboard/PasteFromClipboard.hpp"

#include "KolvaneKit/Helpers/MainThread.hpp"
#include "KolvaneKit/Keyboard/Character.hpp"
#include "Platform/AppKit/KeyEventPoster.hpp"

namespace kolvane {

namespace {

// The V key of an ANSI keyboard.
constexpr std::uint16_t kANSIVKeyCode = 9;

} // namespace

void pasteFromClipboard() {
    mainCurrentOrAsync([] {
        const auto keyCode = Character("v").virtualKeyCode().value_or(kANSIVKeyCode);
        [[maybe_unused]] const bool posted =
            KeyEventPoster::shared()->post({keyCode, EventModifierFlags::command(), EventTap::annotatedSession});
    });
}

} // namespace kolvane
