#include "KolvaneKit/Helpers/Email.hpp"

#include "Platform/Security/SecureRandom.hpp"
#include "Platform/Text/RegularExpression.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kolvane {
namespace {

constexpr std::array<std::string_view, 9> kPlaceholders = {
    "jane.doe@example.com",   "john.smith@example.org", "alex.morgan@example.net",
    "sam.taylor@example.com", "chris.lee@example.org",  "pat.jordan@example.net",
    "robin.grey@example.com", "kim.rivera@example.org", "lee.parker@example.net",
};

const RegularExpression& addressPattern() {
    // \A and \z anchor at the very ends: "$" would also match before a final line break.
    static const RegularExpression pattern = [] {
        auto made = RegularExpression::make(R"(\A[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,64}\z)");
        if (!made) {
            std::fputs("Email: the built-in address pattern does not compile\n", stderr);
            std::abort();
        }
        return std::move(*made);
    }();
    return pattern;
}

} // namespace

std::string Email::random() {
    // Bytes past the last whole multiple of the count would favour the first entries.
    constexpr unsigned kLimit = 256 / kPlaceholders.size() * kPlaceholders.size();
    std::uint8_t byte;
    do {
        SecureRandom::fill(&byte, 1);
    } while (byte >= kLimit);
    return std::string(kPlaceholders[byte % kPlaceholders.size()]);
}

bool Email::isValid(std::string_view text) {
    return addressPattern().firstMatch(text).has_value();
}

} // namespace kolvane
