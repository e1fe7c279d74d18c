#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kolvane {

// A constant format text for the system log; built at compile time only, so
// outside text can never become a format. Conversions: %s, %d, %i, %u, %f (with
// optional l/ll length), each optionally marked %{public}… or %{private}…, and %%.
// A private value, and a text that is not marked public, prints as "<private>";
// numbers are public unless marked private.
class OSLogFormat {
  public:
    consteval OSLogFormat(const char* text) : text_(text) { validate(text_); }

    std::string_view text() const { return text_; }

  private:
    static consteval void validate(std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%') continue;
            if (++i == text.size()) invalid();
            if (text[i] == '%') continue;
            if (text[i] == '{') {
                auto close = text.find('}', i);
                if (close == std::string_view::npos) invalid();
                auto privacy = text.substr(i + 1, close - i - 1);
                if (privacy != "public" && privacy != "private") invalid();
                i = close + 1;
            }
            while (i < text.size() && text[i] == 'l')
                ++i;
            if (i == text.size()) invalid();
            char conversion = text[i];
            if (conversion != 's' && conversion != 'd' && conversion != 'i' && conversion != 'u' && conversion != 'f') {
                invalid();
            }
        }
    }
    // Not constexpr: reaching it makes the constant evaluation fail to compile.
    static void invalid() {}

    std::string_view text_;
};

// One formatting argument of a system-log call.
using OSLogArgument = std::variant<std::string, std::int64_t, std::uint64_t, double>;

// The text of an entry: the format filled with the arguments in order. A
// missing argument prints as nothing; extra arguments are ignored.
std::string formatOSLogMessage(OSLogFormat format, const std::vector<OSLogArgument>& arguments);

} // namespace kolvane
