/*
 * Joins strings into one readable list, using the locale's list patterns first and a fixed English
 * form when the formatter gives no text.
 */
#include "KolvaneKit/Extensions/Array+Formatted.hpp"

#include "Platform/Foundation/ListFormatter.hpp"

namespace kolvane {

std::string formatted(const std::vector<std::string>& items, const Locale& locale) {
    if (auto text = ListFormatter(locale).string(items)) return *text;
    return joinedAsList(items);
}

std::string joinedAsList(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t index = 0; index < items.size(); ++index) {
        // With two items the first separator is already the last, giving "a and b".
        if (index > 0) text += index + 1 == items.size() ? " and " : ", ";
        text += items[index];
    }
    return text;
}

} // namespace kolvane
