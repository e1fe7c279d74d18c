#pragma once

namespace kolvane {

// Pastes into the frontmost application by posting Command-V on the main
// thread: at once when called there, else later, and the call returns at once.
// The key is the one that types "v" on the desktop's own keymap, whatever layout
// this process works with (the ANSI V key where the desktop has none). Failures
// are not reported.
void pasteFromClipboard();

} // namespace kolvane
