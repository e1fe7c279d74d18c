#include "KolvaneKit/Keyboard/KeyCodeMap.hpp"

#include "Platform/Text/Normalization.hpp"

#include "Platform/Keyboard/KeyboardLayout.hpp"

#include <mutex>
#include <unordered_map>

namespace kolvane {

namespace {

// The virtual key codes that the map covers, 0 to 128.
constexpr std::uint16_t kLastKeyCode = 128;

std::mutex& mapMutex() {
    static std::mutex mutex;
    return mutex;
}

// Keyed by the composed text: a look-up is exact up to canonical equivalence, so "A"
// never finds the code of "a".
std::unordered_map<std::string, std::uint16_t>& map() { // guarded by mapMutex()
    static std::unordered_map<std::string, std::uint16_t> codes;
    return codes;
}

} // namespace

std::optional<std::uint16_t> KeyCodeMap::code(const Character& character) {
    std::lock_guard guard(mapMutex());
    auto& codes = map();
    if (codes.empty()) {
        // One layout for the whole map, even when it changes meanwhile. The
        // lowest code wins: the top-row "1" rather than the keypad's.
        const auto layout = Character::currentLayout();
        for (std::uint16_t code = 0; code <= kLastKeyCode; ++code) {
            if (auto typed = Character::fromVirtualKeyCode(code, false, false, layout.get()))
                codes.emplace(Normalization::nfc(typed->text()), code);
        }
    }
    if (auto found = codes.find(Normalization::nfc(character.text())); found != codes.end()) return found->second;
    return std::nullopt;
}

void KeyCodeMap::reset() {
    std::lock_guard guard(mapMutex());
    map().clear();
}

} // namespace kolvane
