#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <vector>

namespace kolvane {

// The X server's keymap, modifier mapping and active keyboard group, read when
// made: what the desktop reads keys with, whatever layout this process works with.
class XServerKeymap {
  public:
    explicit XServerKeymap(Display* display);

    // A key for a keysym, and the keyboard group that must be active when it is
    // pressed (none: the group active now serves).
    struct Placement {
        KeyCode code;
        std::optional<int> group;
    };

    // The key that types the keysym without Shift in the active group; where
    // that group has none, such a key of the first other group that has one,
    // with that group; else a key that types it at any level. None when no key
    // types it.
    std::optional<Placement> keyTyping(KeySym keysym) const;

    // The group that the server has locked (the desktop's layout switcher
    // locks it); none without the keyboard extension.
    std::optional<int> lockedGroup() const;

    // A key that the server counts as the modifier of the row (ShiftMapIndex,
    // ControlMapIndex, Mod1MapIndex…): the one carrying `preferred` when there
    // is one, else the first; 0 when the row is empty.
    KeyCode modifierKey(int row, KeySym preferred) const;

    // The row of Mod1 to Mod5 that holds an Alt key, Mod1 when none does.
    int altRow() const;

  private:
    struct ModifierMapFree {
        void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
    };
    struct KeyboardFree {
        void operator()(XkbDescPtr keyboard) const { XkbFreeKeyboard(keyboard, 0, True); }
    };

    // The most groups that a key has.
    int groupCount() const;
    // The key of lowest code that types the keysym at the first level of the group.
    KeyCode keyAtFirstLevel(KeySym keysym, int group) const;
    std::vector<KeyCode> rowKeys(int row) const;
    KeySym keysym(KeyCode code) const;

    Display* display_;
    std::unique_ptr<XModifierKeymap, ModifierMapFree> modifiers_;
    std::unique_ptr<XkbDescRec, KeyboardFree> keyboard_; // null without the keyboard extension
    std::optional<XkbStateRec> state_;
};

} // namespace kolvane
