#pragma once
#include <optional>
#include <string>

namespace kolvane {

// A language and region setting, by its identifier ("en_US", "de_DE", "fr").
class Locale {
  public:
    explicit Locale(std::string identifier) : identifier_(std::move(identifier)) {}

    // The process's language for dates and numbers: the first set of LC_ALL,
    // LC_TIME and LANG ("de_DE.UTF-8" gives "de_DE"); "en_US_POSIX" for none,
    // "C" and "POSIX".
    static Locale current();

    const std::string& identifier() const { return identifier_; }
    // The ISO language code ("en"), absent when the identifier has none.
    std::optional<std::string> languageCode() const;
    // The region code ("US"), absent when the identifier has none.
    std::optional<std::string> regionCode() const;

    bool operator==(const Locale&) const = default;

  private:
    std::string identifier_;
};

} // namespace kolvane
