/*
 * Picks the process's locale from environment variables and draws language and region out of an
 * identifier, leaving the parsing to ICU.
 */
#include "Platform/Foundation/Locale.hpp"

#include "Platform/Foundation/ICUDates.hpp"

#include <cstdlib>
#include <string_view>

namespace kolvane {

namespace {

std::optional<std::string> nonEmpty(const char* text) {
    // An empty variable counts as unset, so the next one in line is asked.
    if (!text || !*text) return std::nullopt;
    return std::string(text);
}

} // namespace

Locale Locale::current() {
    auto setting = nonEmpty(std::getenv("LC_ALL"));
    if (!setting) setting = nonEmpty(std::getenv("LC_TIME"));
    if (!setting) setting = nonEmpty(std::getenv("LANG"));
    if (!setting) return Locale("en_US_POSIX");
    // "de_DE.UTF-8@euro": the encoding and the modifier say nothing about the language.
    auto identifier = setting->substr(0, setting->find_first_of(".@"));
    // Tested after the cut, so that "C.UTF-8" becomes "C" and gives "en_US_POSIX" too.
    if (identifier.empty() || identifier == "C" || identifier == "POSIX") return Locale("en_US_POSIX");
    return Locale(std::move(identifier));
}

std::optional<std::string> Locale::languageCode() const {
    std::string language = icu_dates::makeLocale(*this).getLanguage();
    // ICU gives an empty string, not null, for a missing part.
    if (language.empty()) return std::nullopt;
    return language;
}

std::optional<std::string> Locale::regionCode() const {
    std::string region = icu_dates::makeLocale(*this).getCountry();
    if (region.empty()) return std::nullopt;
    return region;
}

} // namespace kolvane
