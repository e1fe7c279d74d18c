#pragma once
#include <string>

namespace kolvane {

// An error type that has a better debug text for KolvaneError::debugDescription()
// than the generic "Optional(<debug description>)". Errors mix it in beside Error.
class CustomErrorDebugDescriptionProviding {
  public:
    virtual ~CustomErrorDebugDescriptionProviding() = default;
    virtual std::string errorDebugDescription() const = 0;
};

} // namespace kolvane
