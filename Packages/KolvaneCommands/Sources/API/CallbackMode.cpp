/*
 * Turns callback modes into raw texts and back; the spellings in both functions must match.
 */
#include "KolvaneCommands/API/CallbackMode.hpp"

namespace kolvane {

std::string_view rawValue(CallbackMode mode) {
    // Any value but keepAlive, including an enumerator added later, gives "once".
    return mode == CallbackMode::keepAlive ? "keepAlive" : "once";
}

std::optional<CallbackMode> callbackModeFromRawValue(std::string_view raw) {
    if (raw == "once") return CallbackMode::once;
    if (raw == "keepAlive") return CallbackMode::keepAlive;
    return std::nullopt;
}

} // namespace kolvane
