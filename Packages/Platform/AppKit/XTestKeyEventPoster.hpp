#pragma once
#include "Platform/AppKit/KeyEventPoster.hpp"

#include <mutex>

namespace kolvane {

// Posts keystrokes through the XTest extension of the X display named by
// $DISPLAY, read at each post. The virtual key code becomes the X keycode of
// its evdev key. The modifiers are pressed around the key: Shift, Control and
// Option (Alt) as themselves, and Command as Control, the modifier of Linux
// desktops' shortcuts (Control-V pastes). Every tap is the same to X. Without
// a display, or without XTest, nothing is posted.
class XTestKeyEventPoster final : public KeyEventPoster {
  public:
    bool post(const KeyStroke& stroke) override;

  private:
    std::mutex mutex_; // one keystroke at a time, so that modifiers never interleave
};

} // namespace kolvane
