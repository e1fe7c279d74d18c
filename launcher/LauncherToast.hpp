#pragma once
#include "KolvaneCommands/API/CommandToast.hpp"
#include "launcher/Screen.hpp"

#include <memory>
#include <mutex>
#include <optional>

namespace kolvane::launcher {

// A toast on the launcher's screen. Its changes show as one "toast" line with
// the action "change" once the main thread has made them all (app.changeToast
// sets style, title and message one by one); hiding it shows "hide" once.
class LauncherToast final : public CommandToast, public std::enable_shared_from_this<LauncherToast> {
  public:
    // Shows the toast: a "toast" line with the action "show".
    static std::shared_ptr<LauncherToast> show(std::weak_ptr<Screen> screen, int id, ToastStyle style,
                                               std::string title, std::optional<std::string> message);

    std::string title() const override;
    void setTitle(std::string title) override;
    std::string message() const override;
    void setMessage(std::string message) override;
    ToastStyle style() const override;
    void setStyle(ToastStyle style) override;
    void hide() override;

    LauncherToast(std::weak_ptr<Screen> screen, int id, ToastStyle style, std::string title,
                  std::optional<std::string> message);

  private:
    OutputLine line(std::string_view action) const;
    // Main thread: shows the pending change, if any.
    void showChange();
    void changed();

    const std::weak_ptr<Screen> screen_;
    const int id_;
    mutable std::mutex mutex_;
    // All guarded by mutex_.
    ToastStyle style_;
    std::string title_;
    std::optional<std::string> message_;
    bool changePending_ = false;
    bool hidden_ = false;
};

} // namespace kolvane::launcher
