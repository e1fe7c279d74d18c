#pragma once
#include "KolvaneCommands/API/ToastStyle.hpp"

#include <string>

namespace kolvane {

// A toast that the launcher shows. The launcher keeps it alive while it is on
// screen; the system holds it only weakly.
class CommandToast {
  public:
    virtual ~CommandToast() = default;

    virtual std::string title() const = 0;
    virtual void setTitle(std::string title) = 0;
    virtual std::string message() const = 0;
    virtual void setMessage(std::string message) = 0;
    virtual ToastStyle style() const = 0;
    virtual void setStyle(ToastStyle style) = 0;
    // Called on the main thread, or on any thread when a command's API object is
    // torn down.
    virtual void hide() = 0;
};

} // namespace kolvane
