#pragma once
#include "Platform/Foundation/Locale.hpp"

#include <mutex>
#include <optional>
#include <string>

namespace kolvane {

// Writes numbers in words of the locale: as ordinals ("1st", "22nd") or spelled
// out ("twenty-two"). Without a locale of its own it uses the process's current
// one. Safe to use from several threads: a lock guards it.
class NumberFormatter {
  public:
    enum class Style { decimal, ordinal, spellOut };

    void setLocale(std::optional<Locale> locale);
    void setNumberStyle(Style style);

    // Absent when the locale has no rules for the style.
    std::optional<std::string> string(double number) const;

  private:
    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::optional<Locale> locale_;
    Style style_ = Style::decimal;
};

} // namespace kolvane
