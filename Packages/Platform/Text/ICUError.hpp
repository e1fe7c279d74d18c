#pragma once
#include "Platform/Foundation/Error.hpp"

#include <cstdint>
#include <string>

namespace kolvane {

// A failure reported by ICU: its status code, and what was being done.
class ICUError final : public Error {
  public:
    // context says what failed, e.g. "Invalid transliterator ID \"Foo\"".
    ICUError(std::int32_t status, std::string context);

    // The context, or ICU's name for the status when there is none.
    std::string localizedDescription() const override;
    // The localized description followed by ICU's name for the status, e.g. "... (U_INVALID_ID)".
    std::string debugDescription() const override;
    std::string domain() const override { return "ICU"; }
    std::int64_t code() const override { return status_; }

    std::int32_t status() const { return status_; }
    // ICU's name for the status, e.g. "U_REGEX_MISMATCHED_PAREN".
    std::string statusName() const;

  private:
    std::int32_t status_;
    std::string context_;
};

} // namespace kolvane
