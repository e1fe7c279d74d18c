#pragma once

namespace kolvane {

// Pastes into the frontmost application by posting Command-V (the V key of the
// current layout, or the ANSI V key) on the main thread: at once when called
// there, else later, and the call returns at once. Failures are not reported.
void pasteFromClipboard();

} // namespace kolvane
