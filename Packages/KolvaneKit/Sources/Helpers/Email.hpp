#pragma once
#include <string>
#include <string_view>

namespace kolvane {

// E-mail address helpers.
struct Email {
    // One of nine placeholder addresses, picked at random on every call.
    static std::string random();
    // The whole text is one address: letters, digits and "._%+-" before the
    // "@", letters, digits, "." and "-" after it, ending in "." and 2 to 64 letters.
    static bool isValid(std::string_view text);

    Email() = delete;
};

} // namespace kolvane
