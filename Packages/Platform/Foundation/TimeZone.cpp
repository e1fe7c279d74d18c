#include "Platform/Foundation/TimeZone.hpp"

#include "Platform/Foundation/ICUDates.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <mutex>

namespace kolvane {

std::optional<TimeZone> TimeZone::named(std::string_view identifier) {
    if (identifier.empty()) return std::nullopt;
    auto zone = icu_dates::makeTimeZone(TimeZone(std::string(identifier)));
    if (!zone || *zone == icu::TimeZone::getUnknown()) return std::nullopt;
    return TimeZone(std::string(identifier));
}

TimeZone TimeZone::secondsFromGMT(int seconds) {
    if (seconds == 0) return TimeZone("GMT");
    auto magnitude = std::abs(seconds);
    auto identifier = fmt::format("GMT{}{:02}:{:02}", seconds < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
    if (magnitude % 60) identifier += fmt::format(":{:02}", magnitude % 60);
    return TimeZone(std::move(identifier));
}

TimeZone TimeZone::current() {
    // Detected afresh, so that a changed TZ counts; a zone ICU cannot name is GMT.
    // ICU's detection keeps static buffers: one caller at a time, and ICU's own
    // default zone (which ICU detects once, under a lock of its own) made first.
    static std::once_flag defaultMade;
    static std::mutex detecting;
    std::call_once(defaultMade, [] { std::unique_ptr<icu::TimeZone> made(icu::TimeZone::createDefault()); });
    std::lock_guard lock(detecting);
    std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
    if (!host || *host == icu::TimeZone::getUnknown()) return TimeZone("GMT");
    icu::UnicodeString identifier;
    host->getID(identifier);
    return TimeZone(icu_dates::utf8(identifier));
}

} // namespace kolvane
