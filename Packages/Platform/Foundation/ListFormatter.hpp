#pragma once
#include "Platform/Foundation/Locale.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kolvane {

// Names items as a list in the locale's way ("a, b, and c"). Holds only its
// locale: each use makes ICU's formatter of its own, so any thread may use it.
class ListFormatter {
  public:
    explicit ListFormatter(Locale locale = Locale::current()) : locale_(std::move(locale)) {}

    const Locale& locale() const { return locale_; }

    // Absent when ICU has no list patterns for the locale.
    std::optional<std::string> string(const std::vector<std::string>& items) const;

  private:
    Locale locale_;
};

} // namespace kolvane
