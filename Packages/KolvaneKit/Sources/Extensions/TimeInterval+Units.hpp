#pragma once

namespace kolvane::TimeInterval {

// A time interval is a double of seconds.
inline constexpr double millisecondsPerDay = 86'400'000;
inline constexpr double secondsPerDay = 86'400;
inline constexpr double secondsPerHour = 3'600;
inline constexpr double secondsPerMinute = 60;
inline constexpr double millisecondsPerSecond = 1'000;
inline constexpr double microsecondsPerSecond = 1'000'000;
inline constexpr double nanosecondsPerSecond = 1'000'000'000;

// An amount of the unit, in seconds.
constexpr double seconds(double amount) {
    return amount;
}
constexpr double minutes(double amount) {
    return amount * 60;
}
constexpr double hours(double amount) {
    return amount * 3'600;
}
constexpr double days(double amount) {
    return amount * 86'400;
}
constexpr double milliseconds(double amount) {
    return amount / 1'000;
}
constexpr double microseconds(double amount) {
    return amount / 1'000'000;
}
constexpr double nanoseconds(double amount) {
    return amount / 1'000'000'000;
}

// A number of seconds, in minutes.
constexpr double inMinutes(double seconds) {
    return seconds / 60;
}

} // namespace kolvane::TimeInterval
