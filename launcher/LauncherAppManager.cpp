#include "launcher/LauncherAppManager.hpp"

#include "KolvaneCommands/JavaScript/JSExceptionError.hpp"
#include "launcher/ExceptionReport.hpp"

namespace kolvane::launcher {

namespace {

// The title under which the hub shows uncaught exceptions of a command.
constexpr std::string_view kExceptionTitle = "Exception";

} // namespace

void LauncherAppManager::show(OutputLine line) {
    if (auto screen = screen_.lock()) screen->show(std::move(line));
}

void LauncherAppManager::closeWindow(bool animated) {
    show(OutputLine{"closeWindow", {{"animated", Value(animated)}}});
}

std::shared_ptr<CommandToast> LauncherAppManager::showToast(ToastStyle style, std::string title,
                                                            std::optional<std::string> message) {
    toast_ = LauncherToast::show(screen_, ++toastCount_, style, std::move(title), std::move(message));
    return toast_;
}

void LauncherAppManager::showHUD(std::string text) {
    show(OutputLine{"hud", {{"text", Value(std::move(text))}}});
}

void LauncherAppManager::showClipboardHUD(std::string text) {
    show(OutputLine{"hud", {{"text", Value(std::move(text))}, {"clipboard", Value(true)}}});
}

void LauncherAppManager::showError(ErrorPtr error, std::string title) {
    const std::string description = error ? error->localizedDescription() : std::string();
    if (title == kExceptionTitle) {
        // The hub hands over the whole exception where it has one: its stack is no part of the description.
        const auto* exception = dynamic_cast<const JSExceptionError*>(error.get());
        show(OutputLine{"exception", exception ? exceptionFields(title, exception->exception())
                                               : exceptionFields(title, description)});
        return;
    }
    show(OutputLine{"error", {{"source", "launcher"}, {"title", Value(std::move(title))}, {"message", description}}});
}

} // namespace kolvane::launcher
