#pragma once
#include "Platform/Foundation/Error.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kolvane {

// A status code of the platform's security services. Linux has no message table
// for these codes, so errorDescription() is always absent and the localized
// description names the bare code.
class OSStatusError final : public Error {
  public:
    explicit OSStatusError(std::int32_t status) : status_(status) {}

    std::int32_t status() const { return status_; }
    std::optional<std::string> errorDescription() const { return std::nullopt; }

    // Error
    std::string localizedDescription() const override;
    std::string domain() const override { return "NSOSStatusErrorDomain"; }
    std::int64_t code() const override { return status_; }

  private:
    std::int32_t status_;
};

} // namespace kolvane
