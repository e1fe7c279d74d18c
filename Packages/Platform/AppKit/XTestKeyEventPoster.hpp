#pragma once
#include "Platform/AppKit/KeyEventPoster.hpp"

#include <mutex>

namespace kolvane {

// Posts keystrokes through the XTest extension of the X display named by
// $DISPLAY, read at each post. A stroke's character is looked up in the X
// server's own keymap (the desktop reads the key with it, not with this
// process's layout): the key that types it unshifted in the keyboard group
// (layout) active at the post; where that group has none, another group's,
// pressed with that group locked for the keystroke and the locked group put
// back after it; else a key that types it at another level. Without a
// character, and where the server has no key for it, the virtual key code
// becomes the X keycode of its evdev key. The modifiers are
// pressed around the key, each a key that the server's modifier mapping counts
// as that modifier: Shift, Control and Option (Alt) as themselves, and Command
// as Control, the modifier of Linux desktops' shortcuts (Control-V pastes).
// Every tap is the same to X. Without a display, or without XTest, nothing is posted.
class XTestKeyEventPoster final : public KeyEventPoster {
  public:
    bool post(const KeyStroke& stroke) override;

  private:
    std::mutex mutex_; // one keystroke at a time, so that modifiers never interleave
};

} // namespace kolvane
