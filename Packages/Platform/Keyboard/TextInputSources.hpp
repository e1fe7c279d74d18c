#pragma once
#include "Platform/Keyboard/KeyboardLayout.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

class NotificationCenter;
class UserDefaults;

// The keyboard input sources of this process: every layout and variant that the
// installed XKB registry (xkbregistry, "evdev" rules) knows, identified by its
// XKB name ("us", "de(nodeadkeys)") and named by its description ("English (US)").
//
// The selected source is this process's own notion: selecting one writes its
// identifier to a defaults store of this process under currentLayoutKey() (so
// that observers of that key hear it) and posts the selection-changed
// notification on notificationCenter(). It never changes the desktop's layout,
// nor what other programs type. Until something is selected, the current source
// is the first layout of XKB_DEFAULT_LAYOUT (with XKB_DEFAULT_VARIANT), else of
// XKBLAYOUT in /etc/default/keyboard, else "us".
class TextInputSources {
  public:
    struct Source {
        std::string id;
        std::string localizedName;
        bool operator==(const Source&) const = default;
    };

    // In the registry's order. The ASCII test compiles each layout once per
    // process and keeps only its answer, not the compiled layout.
    static std::vector<Source> list(bool onlyASCIICapable);
    static std::optional<Source> find(std::string_view id);
    static std::optional<Source> current();
    // The current source when it types a to z, else "us".
    static std::optional<Source> currentASCIICapableLayout();
    // Selects a source of list(false); an unknown identifier selects nothing.
    // Returns whether the selection changed.
    static bool select(std::string_view id);

    // The compiled layout of a source, kept for the process; none when it does not compile.
    static std::shared_ptr<const KeyboardLayout> layout(std::string_view id);

    // The store that holds the selection, and its key.
    static std::shared_ptr<UserDefaults> defaults();
    static const std::string& currentLayoutKey();
    // Replaces the store (tests); nullptr brings back a fresh one seeded from the system.
    static void setDefaultsForTesting(std::shared_ptr<UserDefaults> defaults);

    // Where selection changes are announced.
    static std::shared_ptr<NotificationCenter> notificationCenter();
    static const std::string& selectedKeyboardInputSourceChangedNotification();

    TextInputSources() = delete;
};

} // namespace kolvane
