/*
 * Converts toast styles to and from their raw texts by searching one table, so a style added there
 * works in both directions.
 */
#include "KolvaneCommands/API/ToastStyle.hpp"

#include <array>
#include <utility>

namespace kolvane {

namespace {

constexpr std::array<std::pair<ToastStyle, std::string_view>, 4> kRawValues = {{
    {ToastStyle::success, "success"},
    {ToastStyle::failure, "failure"},
    {ToastStyle::animated, "animated"},
    {ToastStyle::hud, "hud"},
}};

} // namespace

std::string_view rawValue(ToastStyle style) {
    for (const auto& [candidate, raw] : kRawValues)
        if (candidate == style) return raw;
    // Reached only by a value without a row; its text is empty.
    return {};
}

std::optional<ToastStyle> toastStyleFromRawValue(std::string_view raw) {
    for (const auto& [style, candidate] : kRawValues)
        if (candidate == raw) return style;
    return std::nullopt;
}

} // namespace kolvane
