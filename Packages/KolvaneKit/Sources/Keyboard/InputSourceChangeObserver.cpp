/*
 * Ties a callback to the platform's notification of a newly selected input source for the lifetime
 * of one object.
 */
#include "KolvaneKit/Keyboard/InputSourceChangeObserver.hpp"

#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Keyboard/TextInputSources.hpp"

namespace kolvane {

InputSourceChangeObserver::InputSourceChangeObserver(Callback callback)
    : notificationCenter_(TextInputSources::notificationCenter()),
      callback_(std::make_shared<const Callback>(std::move(callback))) {
    // The block captures the shared callback rather than this, so the callback lives as long as
    // the block does.
    registration_ = notificationCenter_->addObserver(TextInputSources::selectedKeyboardInputSourceChangedNotification(),
                                                     nullptr, [callback = callback_](const Notification&) {
                                                         // Calling an empty std::function would throw.
                                                         if (*callback) (*callback)();
                                                     });
}

InputSourceChangeObserver::~InputSourceChangeObserver() {
    notificationCenter_->removeObserver(registration_);
}

} // namespace kolvane
