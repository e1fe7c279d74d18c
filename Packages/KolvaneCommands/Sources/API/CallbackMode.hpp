#pragma once
#include <optional>
#include <string_view>

namespace kolvane {

// Whether the service drops a JavaScript callback after one delivery (once) or
// keeps it for later events (keepAlive). Raw texts "once" and "keepAlive".
enum class CallbackMode { once, keepAlive };

std::string_view rawValue(CallbackMode mode);
// Exact match of the raw text; anything else gives absent.
std::optional<CallbackMode> callbackModeFromRawValue(std::string_view raw);

} // namespace kolvane
