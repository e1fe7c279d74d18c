/*
 * Writes the time limit into a fixed sentence and recognises that sentence again by its two ends
 * and the characters between them.
 */
#include "Platform/JavaScriptCore/ScriptStopMessage.hpp"

#include <cctype>
#include <fmt/format.h>

namespace kolvane {

namespace {

constexpr std::string_view kPrefix = "Script stopped: it ran for longer than ";
constexpr std::string_view kSuffix = " seconds";

} // namespace

std::string ScriptStopMessage::make(std::chrono::milliseconds limit) {
    // Seconds as a double keep the fraction: 1500 ms gives "1.5", 2000 ms gives "2".
    return fmt::format("{}{:g}{}", kPrefix, std::chrono::duration<double>(limit).count(), kSuffix);
}

bool ScriptStopMessage::matches(std::string_view text) {
    if (!text.starts_with(kPrefix) || !text.ends_with(kSuffix)) return false;
    // In "longer than seconds" both ends share one space and the length wraps round to npos; the
    // digit test then refuses the remaining "seconds".
    const auto limit = text.substr(kPrefix.size(), text.size() - kPrefix.size() - kSuffix.size());
    // What {:g} writes of a limit: digits, a point, an exponent.
    return !limit.empty() && std::isdigit(static_cast<unsigned char>(limit.front())) &&
           limit.find_first_not_of("0123456789.e+-") == std::string_view::npos;
}

} // namespace kolvane
