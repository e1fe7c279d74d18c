#pragma once
#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/Locale.hpp"
#include "Platform/Foundation/TimeZone.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

// Turns dates into text and back, by a fixed pattern, by a template that the
// locale orders and punctuates, or by date and time styles. Without a locale or
// time zone of its own it uses the process's current ones, read when it formats.
// Safe to use from several threads: a lock guards its settings and its ICU
// formatter, which is made when first needed and kept until a setting changes.
class DateFormatter {
  public:
    enum class Style { none, short_, medium, long_, full };

    DateFormatter();
    virtual ~DateFormatter();
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    std::optional<Locale> locale() const;
    void setLocale(std::optional<Locale> locale);
    std::optional<TimeZone> timeZone() const;
    void setTimeZone(std::optional<TimeZone> timeZone);

    // A fixed pattern of ICU date symbols ("yyyy-MM-dd'T'HH:mm:ss'Z'").
    void setDateFormat(std::string pattern);
    // The symbols to show ("MMM d"); the locale chooses their order and separators.
    void setLocalizedDateFormatFromTemplate(std::string dateTemplate);
    // Styles replace a pattern or a template set before.
    void setDateStyle(Style style);
    void setTimeStyle(Style style);
    // With styles: "Today", "Yesterday" and the like for nearby days.
    void setDoesRelativeDateFormatting(bool relative);

    // The pattern in use with the current settings; empty with both styles none.
    std::string dateFormat() const;

    // Empty text with both styles none and no pattern or template.
    virtual std::string string(Date date) const;
    // The date that the whole text names; absent when it names none.
    virtual std::optional<Date> date(std::string_view text) const;

  private:
    struct Formatter;
    enum class Source { styles, pattern, dateTemplate };

    // With the lock held: the ICU formatter for the current settings, nullptr when there is none.
    Formatter* formatter() const;
    void settingsChanged();

    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::optional<Locale> locale_;
    std::optional<TimeZone> timeZone_;
    Source source_ = Source::styles;
    std::string pattern_;
    Style dateStyle_ = Style::none;
    Style timeStyle_ = Style::none;
    bool relative_ = false;
    mutable std::unique_ptr<Formatter> formatter_;
};

} // namespace kolvane
