#pragma once
#include "KolvaneCommands/API/CommandToast.hpp"
#include "KolvaneCommands/API/ToastStyle.hpp"
#include "Platform/Foundation/Error.hpp"

#include <memory>
#include <optional>
#include <string>

namespace kolvane {

// The launcher's presentation services. Every call comes on the main thread.
class AppManager {
  public:
    virtual ~AppManager() = default;

    // Always asked with false: before a HUD and before opening something.
    virtual void closeWindow(bool animated) = 0;
    // Callers hold the returned toast weakly or drop it, so the launcher keeps
    // a shown toast alive itself.
    virtual std::shared_ptr<CommandToast> showToast(ToastStyle style, std::string title,
                                                    std::optional<std::string> message) = 0;
    virtual void showHUD(std::string text) = 0;
    virtual void showError(ErrorPtr error, std::string title) = 0;
    virtual void showClipboardHUD(std::string text) = 0;
};

} // namespace kolvane
