#pragma once
#include "Platform/IOKit/HardwareModelSource.hpp"

#include <optional>
#include <string>

namespace kolvane {

// Facts about the machine.
class Device {
  public:
    // The machine's model identifier ("MacBookPro15,2"), read once per process
    // from the system's source and then fixed; none when the source has no
    // model, or one that is not UTF-8 text.
    static const std::optional<std::string>& model();
    // False only for the models that have a Touch Bar in place of the Escape key.
    static bool hasPhysicalEscapeKey();

    // The model that a source's property gives: UTF-8 text up to its first NUL,
    // trimmed of white space and line breaks.
    static std::optional<std::string> model(const HardwareModelSource& source);
    static bool hasPhysicalEscapeKey(const std::optional<std::string>& model);

    Device() = delete;
};

} // namespace kolvane
