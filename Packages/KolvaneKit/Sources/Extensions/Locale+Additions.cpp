/*
 * Joins language and region with a hyphen; each missing code is replaced independently.
 */
#include "KolvaneKit/Extensions/Locale+Additions.hpp"

namespace kolvane {

std::string string(const Locale& locale) {
    return locale.languageCode().value_or("Unknown Language") + "-" + locale.regionCode().value_or("Unknown Region");
}

} // namespace kolvane
