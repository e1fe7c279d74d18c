/*
 * Compiles a named layout into an xkbcommon keymap and state, then reads from that state what a
 * key types. make() splits the name, builds the xkb objects and hands them to the new object,
 * whose destructor releases them; the state does not change once Num Lock is set. translate() goes
 * from virtual key code to evdev number to X keycode and reads keysym and text under the mutex.
 * Dead keys take a separate path, through a table of accents that all layouts share.
 */
#include "Platform/Keyboard/KeyboardLayout.hpp"

#include "Platform/Keyboard/EvdevKeyCodes.hpp"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-names.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <map>
#include <utility>

namespace kolvane {

namespace {

// X keycodes are the evdev numbers moved up by 8.
constexpr std::uint32_t kEvdevOffset = 8;

bool isDeadKey(xkb_keysym_t keysym) {
    return keysym >= XKB_KEY_dead_grave && keysym <= XKB_KEY_dead_greek;
}

// What the desktop's compose table makes of the dead key pressed twice, else of
// the dead key and a space: the accent on its own. The table is the one of a
// fixed locale (UTF-8, whose files every UTF-8 locale builds on), read once for
// every dead key and then freed.
const std::map<xkb_keysym_t, std::string>& composedSpacingCharacters() {
    // The lambda runs on the first call only, and C++ makes concurrent first callers wait for it.
    // The map is complete before it is read and never changes afterwards, so it needs no mutex.
    static const auto characters = [] {
        std::map<xkb_keysym_t, std::string> found;
        auto* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
        if (!context) return found;
        xkb_context_set_log_level(context, XKB_LOG_LEVEL_CRITICAL);
        auto* table = xkb_compose_table_new_from_locale(context, "en_US.UTF-8", XKB_COMPOSE_COMPILE_NO_FLAGS);
        auto* state = table ? xkb_compose_state_new(table, XKB_COMPOSE_STATE_NO_FLAGS) : nullptr;
        auto composed = [&](xkb_keysym_t first, xkb_keysym_t second) -> std::optional<std::string> {
            // A pair may have stopped in the middle of a longer compose sequence; without the
            // reset, the next pair would continue it.
            xkb_compose_state_reset(state);
            xkb_compose_state_feed(state, first);
            xkb_compose_state_feed(state, second);
            if (xkb_compose_state_get_status(state) != XKB_COMPOSE_COMPOSED) return std::nullopt;
            std::array<char, 64> buffer{};
            const int length = xkb_compose_state_get_utf8(state, buffer.data(), buffer.size());
            // The length is what the whole text needs, without its final NUL. At 64 or more the
            // buffer holds a cut text, which is dropped.
            if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        };
        // Walks the range that isDeadKey() accepts. Without a compose state the loop does not
        // start, the map stays empty, and spacingCharacter() relies on its own table.
        for (xkb_keysym_t dead = XKB_KEY_dead_grave; state && isDeadKey(dead); ++dead) {
            if (auto twice = composed(dead, dead))
                found.emplace(dead, std::move(*twice));
            else if (auto spaced = composed(dead, XKB_KEY_space))
                found.emplace(dead, std::move(*spaced));
        }
        if (state) xkb_compose_state_unref(state);
        if (table) xkb_compose_table_unref(table);
        xkb_context_unref(context);
        return found;
    }();
    return characters;
}

// What a dead key prints when it is not combined with the next key: what the
// compose table gives, or, where there is none, the accent's spacing form.
std::optional<std::string_view> spacingCharacter(xkb_keysym_t keysym) {
    const auto& composed = composedSpacingCharacters();
    // The returned view points into the static map, or below into string literals, so it stays
    // valid for the caller.
    if (auto found = composed.find(keysym); found != composed.end()) return found->second;
    static constexpr std::array<std::pair<xkb_keysym_t, std::string_view>, 14> table = {{
        {XKB_KEY_dead_grave, "`"},
        {XKB_KEY_dead_acute, "´"},
        {XKB_KEY_dead_circumflex, "^"},
        {XKB_KEY_dead_tilde, "~"},
        {XKB_KEY_dead_macron, "¯"},
        {XKB_KEY_dead_breve, "˘"},
        {XKB_KEY_dead_abovedot, "˙"},
        {XKB_KEY_dead_diaeresis, "¨"},
        {XKB_KEY_dead_abovering, "˚"},
        {XKB_KEY_dead_doubleacute, "˝"},
        {XKB_KEY_dead_caron, "ˇ"},
        {XKB_KEY_dead_cedilla, "¸"},
        {XKB_KEY_dead_ogonek, "˛"},
        {XKB_KEY_dead_iota, "ͺ"},
    }};
    for (const auto& [dead, text] : table)
        if (dead == keysym) return text;
    return std::nullopt;
}

// "de(nodeadkeys)" → {"de", "nodeadkeys"}.
std::pair<std::string, std::string> layoutAndVariant(std::string_view name) {
    const auto open = name.find('(');
    // The last character is looked at only after a "(" was found, so an empty name is no problem
    // here. A name without the closing ")", such as "de(x", stays whole, and make() refuses it for
    // its bracket.
    if (open == std::string_view::npos || name.back() != ')') return {std::string(name), ""};
    // For "de(nodeadkeys)" the size is 14 and open is 2: the variant starts at 3 and has 14 - 2 -
    // 2 = 10 characters.
    return {std::string(name.substr(0, open)), std::string(name.substr(open + 1, name.size() - open - 2))};
}

} // namespace

std::shared_ptr<const KeyboardLayout> KeyboardLayout::make(std::string_view name) {
    const auto [layout, variant] = layoutAndVariant(name);
    // A comma would ask xkbcommon for several layouts at once, and an empty layout for its default
    // one. A bracket still present means a malformed name: "a(b)(c)" leaves the variant "b)(c".
    if (layout.empty() || layout.find_first_of(",()") != std::string::npos ||
        variant.find_first_of(",()") != std::string::npos)
        return nullptr;
    auto* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!context) return nullptr;
    // Unknown layouts are not errors worth printing: the caller gets none.
    xkb_context_set_log_level(context, XKB_LOG_LEVEL_CRITICAL);
    const xkb_rule_names names{"evdev", "pc105", layout.c_str(), variant.c_str(), ""};
    auto* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        xkb_context_unref(context);
        return nullptr;
    }
    auto* state = xkb_state_new(keymap);
    if (!state) {
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
        return nullptr;
    }
    // The index of Num Lock belongs to the keymap, so it is looked up; index 4 would give the mask
    // 16. The mask goes in as locked, not as pressed or latched. A keymap without Num Lock is used
    // as it is.
    const auto numLock = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_NUM);
    if (numLock != XKB_MOD_INVALID) xkb_state_update_mask(state, 0, 0, xkb_mod_mask_t{1} << numLock, 0, 0, 0);
    // The constructor is private, so std::make_shared cannot call it. From here the object owns
    // the context, keymap and state, which the failure paths above release themselves.
    return std::shared_ptr<const KeyboardLayout>(new KeyboardLayout(std::string(name), context, keymap, state));
}

KeyboardLayout::KeyboardLayout(std::string name, xkb_context* context, xkb_keymap* keymap, xkb_state* state)
    : name_(std::move(name)), context_(context), keymap_(keymap), state_(state) {}

KeyboardLayout::~KeyboardLayout() {
    xkb_state_unref(state_);
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
}

std::optional<std::string> KeyboardLayout::translate(std::uint16_t virtualKeyCode, bool deadKeyProcessing) const {
    const auto evdev = EvdevKeyCodes::fromVirtualKeyCode(virtualKeyCode);
    if (!evdev) return std::nullopt;
    // Virtual key code 0 has the evdev number 30 and so the X keycode 38.
    const xkb_keycode_t key = *evdev + kEvdevOffset;
    std::array<char, 64> buffer{};
    xkb_keysym_t keysym;
    int length;
    {
        // Keysym and text are copied to locals under the lock, so the dead-key lookup below runs
        // without it.
        std::lock_guard guard(mutex_);
        keysym = xkb_state_key_get_one_sym(state_, key);
        length = xkb_state_key_get_utf8(state_, key, buffer.data(), buffer.size());
    }
    // xkbcommon has no text for a dead keysym, so dead keys must be caught before the length
    // check, which would turn them all into none.
    if (isDeadKey(keysym)) {
        if (deadKeyProcessing) return std::nullopt;
        if (auto spacing = spacingCharacter(keysym)) return std::string(*spacing);
        return std::nullopt;
    }
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

bool KeyboardLayout::isASCIICapable() const {
    std::array<bool, 26> typed{};
    // A layout may put letters elsewhere (French AZERTY): look at every key.
    for (std::uint16_t code = 0; code < 128; ++code) {
        // With dead-key processing on, a dead key gives nothing and cannot count as a letter. The
        // size test passes over characters of several UTF-8 bytes, such as "é".
        auto text = translate(code, true);
        if (text && text->size() == 1 && (*text)[0] >= 'a' && (*text)[0] <= 'z') typed[(*text)[0] - 'a'] = true;
    }
    for (bool letter : typed)
        if (!letter) return false;
    return true;
}

} // namespace kolvane
