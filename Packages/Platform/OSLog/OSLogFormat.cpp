/*
 * Builds the text of a log entry in one pass over the format, where each conversion takes the next
 * argument and text() decides whether it is shown or hidden. The unchecked reads after a '%' rely
 * on OSLogFormat having validated the format at compile time.
 */
#include "Platform/OSLog/OSLogFormat.hpp"

#include <fmt/format.h>

namespace kolvane {
namespace {

constexpr std::string_view kPrivate = "<private>";

enum class Privacy { unspecified, isPublic, isPrivate };

std::string text(const OSLogArgument& argument, char conversion, Privacy privacy) {
    bool isText = std::holds_alternative<std::string>(argument);
    // Privacy is settled before any formatting: an unmarked string is hidden, an unmarked number
    // is not.
    if (privacy == Privacy::isPrivate || (isText && privacy != Privacy::isPublic)) return std::string(kPrivate);
    return std::visit(
        [conversion](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return value;
            } else if constexpr (std::is_same_v<T, double>) {
                return conversion == 'f' ? fmt::format("{:f}", value) : fmt::format("{}", value);
            } else {
                // The argument's own type decides the output, and only 'f' changes it: 3 gives
                // "3.000000" for %f, while -1 gives "-1" even for %u.
                return conversion == 'f' ? fmt::format("{:f}", static_cast<double>(value)) : fmt::format("{}", value);
            }
        },
        argument);
}

} // namespace

std::string formatOSLogMessage(OSLogFormat format, const std::vector<OSLogArgument>& arguments) {
    auto spec = format.text();
    std::string result;
    std::size_t next = 0;
    for (std::size_t i = 0; i < spec.size(); ++i) {
        if (spec[i] != '%') {
            result += spec[i];
            continue;
        }
        ++i;
        if (spec[i] == '%') {
            result += '%';
            continue;
        }
        auto privacy = Privacy::unspecified;
        if (spec[i] == '{') {
            auto close = spec.find('}', i);
            // For "%{public}s", i is 1 and close is 8, so the six characters from 2 are compared
            // and i moves to 9, the 's'.
            privacy = spec.substr(i + 1, close - i - 1) == "public" ? Privacy::isPublic : Privacy::isPrivate;
            i = close + 1;
        }
        while (spec[i] == 'l')
            ++i;
        if (next < arguments.size()) result += text(arguments[next], spec[i], privacy);
        ++next;
    }
    return result;
}

} // namespace kolvane
