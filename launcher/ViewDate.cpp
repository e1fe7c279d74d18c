/*
 * Turns a date, or a date and time, into a UTC timestamp by reading the text strictly from left to
 * right with one Scanner. normalized() checks the date, then the optional time and zone, and gives
 * up at the first mismatch or leftover character. Only then does it shift the instant by the
 * offset and print the calendar fields afresh, so the day, month or year may differ from those in
 * the text.
 */
#include "launcher/ViewDate.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>

namespace kolvane::launcher {
namespace {

// Reads text from left to right; every read fails without moving on a mismatch.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool atEnd() const { return position_ == text_.size(); }
    bool skip(char character) {
        if (atEnd() || text_[position_] != character) return false;
        ++position_;
        return true;
    }
    std::optional<char> peek() const { return atEnd() ? std::nullopt : std::optional(text_[position_]); }
    // Exactly `count` decimal digits.
    std::optional<int> digits(std::size_t count) {
        // `position_` never passes the end of the text, so this subtraction cannot wrap.
        if (text_.size() - position_ < count) return std::nullopt;
        int number = 0;
        for (std::size_t index = 0; index < count; ++index) {
            char digit = text_[position_ + index];
            if (digit < '0' || digit > '9') return std::nullopt;
            number = number * 10 + (digit - '0');
        }
        position_ += count;
        return number;
    }
    // One or more digits of a fraction, as milliseconds (further digits are cut off).
    std::optional<int> fractionInMilliseconds() {
        int milliseconds = 0;
        std::size_t count = 0;
        while (!atEnd() && text_[position_] >= '0' && text_[position_] <= '9') {
            // Only the first three digits count ("1239" gives 123), but the loop consumes the rest
            // so that the zone can be read next. Fewer digits are scaled up below: "5" gives 500.
            if (count < 3) milliseconds = milliseconds * 10 + (text_[position_] - '0');
            ++count;
            ++position_;
        }
        if (count == 0) return std::nullopt;
        for (; count < 3; ++count)
            milliseconds *= 10;
        return milliseconds;
    }

  private:
    std::string_view text_;
    std::size_t position_ = 0;
};

// The zone's offset from UTC in minutes: 0 for "Z" or nothing.
std::optional<int> offsetMinutes(Scanner& scanner) {
    if (scanner.atEnd() || scanner.skip('Z') || scanner.skip('z')) return 0;
    int sign = scanner.skip('+') ? 1 : scanner.skip('-') ? -1 : 0;
    if (sign == 0) return std::nullopt;
    auto hours = scanner.digits(2);
    if (!hours || *hours > 23) return std::nullopt;
    int minutes = 0;
    if (!scanner.atEnd()) {
        // The colon is optional, but once anything follows the hours, two minute digits must come:
        // "+02:" fails.
        scanner.skip(':');
        auto read = scanner.digits(2);
        if (!read || *read > 59) return std::nullopt;
        minutes = *read;
    }
    return sign * (*hours * 60 + minutes);
}

} // namespace

std::optional<std::string> ViewDate::normalized(std::string_view text) {
    using namespace std::chrono;
    Scanner scanner(text);
    auto year = scanner.digits(4);
    if (!year || !scanner.skip('-')) return std::nullopt;
    auto month = scanner.digits(2);
    if (!month || !scanner.skip('-')) return std::nullopt;
    auto day = scanner.digits(2);
    if (!day) return std::nullopt;
    year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                        std::chrono::day(static_cast<unsigned>(*day))};
    // digits(2) admits 00 to 99, so this check is what rejects month 13 or, outside leap years,
    // February 29th.
    if (!date.ok()) return std::nullopt;

    int hour = 0, minute = 0, second = 0, millisecond = 0, offset = 0;
    if (!scanner.atEnd()) {
        if (!scanner.skip('T') && !scanner.skip('t') && !scanner.skip(' ')) return std::nullopt;
        auto readHour = scanner.digits(2);
        if (!readHour || !scanner.skip(':')) return std::nullopt;
        auto readMinute = scanner.digits(2);
        if (!readMinute) return std::nullopt;
        hour = *readHour;
        minute = *readMinute;
        if (scanner.skip(':')) {
            auto readSecond = scanner.digits(2);
            if (!readSecond) return std::nullopt;
            second = *readSecond;
            if (scanner.skip('.') || scanner.skip(',')) {
                auto fraction = scanner.fractionInMilliseconds();
                if (!fraction) return std::nullopt;
                millisecond = *fraction;
            }
        }
        if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
        auto readOffset = offsetMinutes(scanner);
        if (!readOffset || !scanner.atEnd()) return std::nullopt;
        offset = *readOffset;
    }

    // Subtracting the offset leads to UTC, and the minutes may go negative: 2026-01-01T00:30+02:00
    // has 30 - 120 = -90 minutes and becomes 2025-12-31T22:30:00.000Z.
    auto instant =
        sys_days(date) + hours(hour) + minutes(minute - offset) + seconds(second) + milliseconds(millisecond);
    // floor goes to the earlier day even before 1970, where truncation would give a negative time
    // of day.
    auto dayPart = floor<days>(instant);
    year_month_day utcDate(dayPart);
    hh_mm_ss time(instant - dayPart);
    // An offset can push year 0000 back to -1 or year 9999 on to 10000, which the four-digit form
    // cannot hold.
    if (int(utcDate.year()) < 0 || int(utcDate.year()) > 9999) return std::nullopt;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", int(utcDate.year()), unsigned(utcDate.month()),
                       unsigned(utcDate.day()), time.hours().count(), time.minutes().count(), time.seconds().count(),
                       time.subseconds().count());
}

} // namespace kolvane::launcher
