#pragma once
#include <memory>
#include <string>

namespace kolvane {

// "kolvane.keyboardLayoutDidChange", posted on the default notification centre
// (no object, no user information) after each change of the keyboard layout
// that an observation started below has seen.
const std::string& keyboardLayoutDidChangeNotification();

// Makes the key-code map follow changes of the current keyboard layout: each
// change empties it and posts keyboardLayoutDidChangeNotification(). Lasts as
// long as the returned token is held; null when the layout's store is missing.
[[nodiscard]] std::shared_ptr<void> startObservingKeyboardLayoutChanges();

} // namespace kolvane
