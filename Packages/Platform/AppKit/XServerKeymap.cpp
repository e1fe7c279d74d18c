/*
 * Answers which key types a keysym and which keys act as modifiers, from the server's own tables.
 * The constructor reads the modifier mapping, the keyboard map and the group state once, and later
 * layout changes do not reach those copies. keyTyping searches the map group by group and falls
 * back to Xlib's lookup when that finds nothing or the extension is absent. modifierKey and altRow
 * work on the rows of the modifier mapping.
 */
#include "Platform/AppKit/XServerKeymap.hpp"

#include <X11/keysym.h>

#include <algorithm>

namespace kolvane {

namespace {

// The group in which a key is read while `group` is active: a key with fewer
// groups brings it into its range as its own keymap entry says, as the server does.
int keyGroup(const XkbSymMapRec& map, int group) {
    // Must be above zero, or the wrap below would divide by zero; keyAtFirstLevel skips keys
    // without groups first. With 2 groups and group 2 active, clamping gives 1, wrapping gives 2 %
    // 2 = 0, and redirecting gives the key's own target, or 0 if that is out of range.
    const int groups = XkbNumGroups(map.group_info);
    if (group < groups) return group;
    switch (XkbOutOfRangeGroupAction(map.group_info)) {
    case XkbClampIntoRange:
        return groups - 1;
    case XkbRedirectIntoRange: {
        const int target = XkbOutOfRangeGroupNumber(map.group_info);
        return target < groups ? target : 0;
    }
    default:
        return group % groups;
    }
}

} // namespace

XServerKeymap::XServerKeymap(Display* display) : display_(display), modifiers_(XGetModifierMapping(display)) {
    int opcode, event, error, major = XkbMajorVersion, minor = XkbMinorVersion;
    // Without the extension keyboard_ and state_ stay empty, while the modifier mapping, read
    // through the core protocol, remains usable.
    if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor)) return;
    keyboard_.reset(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
    // groupCount and keyAtFirstLevel follow these pointers unchecked, so an incomplete map is
    // dropped whole.
    if (keyboard_ && (!keyboard_->map || !keyboard_->map->key_sym_map)) keyboard_.reset();
    if (XkbStateRec state; XkbGetState(display, XkbUseCoreKbd, &state) == Success) state_ = state;
}

std::optional<XServerKeymap::Placement> XServerKeymap::keyTyping(KeySym keysym) const {
    if (keyboard_ && state_) {
        const int active = state_->group;
        // The active group goes first and is returned without a group number, so the caller need
        // not switch layouts.
        if (KeyCode code = keyAtFirstLevel(keysym, active); code != 0) return Placement{code, std::nullopt};
        for (int group = 0; group < groupCount(); ++group) {
            if (group == active) continue;
            if (KeyCode code = keyAtFirstLevel(keysym, group); code != 0) return Placement{code, group};
        }
    }
    // Shifted and other levels: the stroke's own modifiers choose the level.
    if (KeyCode code = XKeysymToKeycode(display_, keysym); code != 0) return Placement{code, std::nullopt};
    return std::nullopt;
}

std::optional<int> XServerKeymap::lockedGroup() const {
    if (!state_) return std::nullopt;
    // This is the locked part alone, whereas keyTyping uses the effective group, which also counts
    // base and latched groups.
    return state_->locked_group;
}

int XServerKeymap::groupCount() const {
    int groups = 0;
    // The counter is an int because a KeyCode is one byte: with a highest code of 255 it would
    // wrap and the loop would never end.
    for (int code = keyboard_->min_key_code; code <= keyboard_->max_key_code; ++code)
        groups = std::max(groups, static_cast<int>(XkbKeyNumGroups(keyboard_.get(), code)));
    return groups;
}

KeyCode XServerKeymap::keyAtFirstLevel(KeySym keysym, int group) const {
    for (int code = keyboard_->min_key_code; code <= keyboard_->max_key_code; ++code) {
        const XkbSymMapRec& map = keyboard_->map->key_sym_map[code];
        if (XkbNumGroups(map.group_info) == 0) continue;
        if (XkbKeySymEntry(keyboard_.get(), code, 0, keyGroup(map, group)) == keysym) return static_cast<KeyCode>(code);
    }
    // Zero can mean "not found" because X keycodes start at 8.
    return 0;
}

KeyCode XServerKeymap::modifierKey(int row, KeySym preferred) const {
    KeyCode first = 0;
    for (KeyCode code : rowKeys(row)) {
        if (keysym(code) == preferred) return code;
        if (first == 0) first = code;
    }
    return first;
}

int XServerKeymap::altRow() const {
    // The lowest matching row wins if Alt keys sit in several.
    for (int row = Mod1MapIndex; row <= Mod5MapIndex; ++row)
        for (KeyCode code : rowKeys(row))
            if (keysym(code) == XK_Alt_L || keysym(code) == XK_Alt_R) return row;
    return Mod1MapIndex;
}

std::vector<KeyCode> XServerKeymap::rowKeys(int row) const {
    std::vector<KeyCode> keys;
    if (!modifiers_) return keys;
    const int width = modifiers_->max_keypermod;
    for (int index = 0; index < width; ++index)
        if (KeyCode code = modifiers_->modifiermap[row * width + index]; code != 0) keys.push_back(code);
    return keys;
}

KeySym XServerKeymap::keysym(KeyCode code) const {
    // Reads the first group and level whatever group is active, so modifier keys are recognised
    // the same way under every layout.
    return XkbKeycodeToKeysym(display_, code, 0, 0);
}

} // namespace kolvane
