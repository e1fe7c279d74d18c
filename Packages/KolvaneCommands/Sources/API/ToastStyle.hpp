#pragma once
#include <optional>
#include <string_view>

namespace kolvane {

// How the launcher draws a toast. Raw texts "success", "failure", "animated", "hud".
enum class ToastStyle { success, failure, animated, hud };

std::string_view rawValue(ToastStyle style);
// Exact match of the raw text, case included; anything else gives absent.
std::optional<ToastStyle> toastStyleFromRawValue(std::string_view raw);

} // namespace kolvane
