#pragma once

namespace kolvane {

// Pastes into the frontmost application by posting Command-V on the main
// thread: at once when called there, else later, and the call returns at once.
// The key is the one that types "v" in the desktop's active layout, whatever
// layout this process works with; where that layout has none, another layout's,
// with that layout made active for the keystroke (the ANSI V key where the
// desktop has none at all). Failures are not reported.
void pasteFromClipboard();

} // namespace kolvane
