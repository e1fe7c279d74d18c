/*
 * Watches the stored current-layout setting and turns each change into a reset of the key-code map
 * followed by a notification.
 */
#include "KolvaneKit/Keyboard/KeyboardLayoutObservation.hpp"

#include "KolvaneKit/Keyboard/KeyCodeMap.hpp"
#include "KolvaneKit/Observation/UserDefaults+Observation.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Keyboard/TextInputSources.hpp"

namespace kolvane {

const std::string& keyboardLayoutDidChangeNotification() {
    static const std::string name = "kolvane.keyboardLayoutDidChange";
    return name;
}

std::shared_ptr<void> startObservingKeyboardLayoutChanges() {
    auto defaults = TextInputSources::defaults();
    if (!defaults) return nullptr;
    return observeKey(defaults, TextInputSources::currentLayoutKey(), KeyValueObservingOptions{},
                      [](const std::shared_ptr<UserDefaults>&, const std::string&) {
                          // The reset comes before the post, so an observer that looks up a key
                          // code in its handler gets a map built afresh, not the old layout's
                          // codes.
                          KeyCodeMap::reset();
                          NotificationCenter::defaultCenter()->post(keyboardLayoutDidChangeNotification());
                      });
}

} // namespace kolvane
