#pragma once
#include "KolvaneCommands/API/AppManager.hpp"
#include "launcher/LauncherToast.hpp"
#include "launcher/Screen.hpp"

#include <memory>

namespace kolvane::launcher {

// The launcher's presentation services, shown as lines: "closeWindow", "toast",
// "hud", "exception" (an error shown with the title "Exception") or "error".
// Like a launcher window it shows one toast at a time: a new toast replaces the
// one on screen, which it keeps alive until then. Every call comes on the main thread.
class LauncherAppManager final : public AppManager {
  public:
    explicit LauncherAppManager(std::weak_ptr<Screen> screen) : screen_(std::move(screen)) {}

    void closeWindow(bool animated) override;
    std::shared_ptr<CommandToast> showToast(ToastStyle style, std::string title,
                                            std::optional<std::string> message) override;
    void showHUD(std::string text) override;
    void showError(ErrorPtr error, std::string title) override;
    void showClipboardHUD(std::string text) override;

  private:
    void show(OutputLine line);

    const std::weak_ptr<Screen> screen_;
    // Main thread only.
    std::shared_ptr<LauncherToast> toast_;
    int toastCount_ = 0;
};

} // namespace kolvane::launcher
