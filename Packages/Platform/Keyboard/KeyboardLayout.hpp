#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace kolvane {

// One keyboard layout compiled by xkbcommon from fixed rule names ("evdev",
// model "pc105", no options) and a layout name with an optional variant, such as
// "de" or "de(nodeadkeys)". The environment's XKB_DEFAULT_* names are not read,
// so the same name types the same characters on every machine. Thread-safe.
class KeyboardLayout {
  public:
    // None when the name is no installed layout.
    static std::shared_ptr<const KeyboardLayout> make(std::string_view name);
    ~KeyboardLayout();

    const std::string& name() const { return name_; }

    // What the key of the virtual key code types without modifiers (Num Lock on,
    // so the keypad types digits). A dead key gives its spacing character when
    // dead-key processing is off (what the compose table makes of the dead key
    // pressed twice, or followed by a space), and nothing when it is on. None
    // for keys that type no text.
    std::optional<std::string> translate(std::uint16_t virtualKeyCode, bool deadKeyProcessing) const;
    // Whether the layout types the letters a to z.
    bool isASCIICapable() const;

  private:
    KeyboardLayout(std::string name, xkb_context* context, xkb_keymap* keymap, xkb_state* state);

    const std::string name_;
    xkb_context* const context_;
    xkb_keymap* const keymap_;
    mutable std::mutex mutex_;
    xkb_state* const state_; // guarded by mutex_
};

} // namespace kolvane
