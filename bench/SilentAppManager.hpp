/*
 * Stands in for the app manager and its toasts where nothing may appear on screen. The manager's
 * methods ignore their arguments, and showToast alone gives something back: a toast that keeps the
 * texts and style set on it, so a caller can read back what it wrote.
 */
#pragma once
// The launcher's services for the benchmarks that drive the hub: they show nothing.
#include "KolvaneCommands/API/AppManager.hpp"
#include "KolvaneCommands/API/CommandToast.hpp"

#include <memory>
#include <optional>
#include <string>

namespace kolvane::bench {

class SilentToast final : public CommandToast {
  public:
    std::string title() const override { return title_; }
    void setTitle(std::string title) override { title_ = std::move(title); }
    std::string message() const override { return message_; }
    void setMessage(std::string message) override { message_ = std::move(message); }
    ToastStyle style() const override { return style_; }
    void setStyle(ToastStyle style) override { style_ = style; }
    void hide() override {}

  private:
    std::string title_;
    std::string message_;
    ToastStyle style_{};
};

class SilentAppManager final : public AppManager {
  public:
    void closeWindow(bool) override {}
    std::shared_ptr<CommandToast> showToast(ToastStyle, std::string, std::optional<std::string>) override {
        // The style and texts passed in are dropped, so the toast starts with empty texts until
        // its setters are called.
        return std::make_shared<SilentToast>();
    }
    void showHUD(std::string) override {}
    void showError(ErrorPtr, std::string) override {}
    void showClipboardHUD(std::string) override {}
};

} // namespace kolvane::bench
