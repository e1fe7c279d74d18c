/*
 * Shows, changes and hides a command's toast. Arguments are parsed on the calling thread, while
 * the current toast is touched in closures given to the main thread, which keeps these steps in
 * order. Each closure holds the command strongly, so the command must be owned by a shared_ptr
 * when these methods are called.
 */
#include "KolvaneCommands/API/CommandAPI.hpp"

#include "KolvaneKit/Helpers/MainThread.hpp"

namespace kolvane {

namespace {

std::optional<std::string> optionalText(const ValueMap& arguments, std::string_view key) {
    auto found = arguments.find(key);
    if (found == arguments.end() || !found->second.asString()) return std::nullopt;
    return *found->second.asString();
}

} // namespace

// Leaves absent fields empty, so each caller decides what it requires. An unknown style such as
// "blue" becomes success, in a change as well as in a new toast.
CommandAPI::ToastArguments CommandAPI::toastArguments(const ValueMap& arguments) {
    ToastArguments toast;
    if (auto style = optionalText(arguments, "style"))
        toast.style = toastStyleFromRawValue(*style).value_or(ToastStyle::success);
    toast.title = optionalText(arguments, "title");
    toast.message = optionalText(arguments, "message");
    return toast;
}

void CommandAPI::showToast(ValueMap arguments, Completion completion) {
    auto toast = toastArguments(arguments);
    // The message is optional; a style or title that is absent or no text is refused.
    if (!toast.style || !toast.title)
        return completion(std::unexpected(KolvaneError("Missing required argument for toast")));
    // Held until shown: a command that ends right after asking still gets its toast.
    mainCurrentOrAsync([self = shared_from_this(), toast = std::move(toast)]() mutable {
        self->showToastOnMain(*toast.style, std::move(*toast.title), std::move(toast.message));
    });
    // Answers that the toast was asked for, without waiting to learn that it was shown.
    completion(Value(true));
}

void CommandAPI::hideToast() {
    mainCurrentOrAsync([self = shared_from_this()] { self->hideCurrentToast(); });
}

void CommandAPI::changeToast(const ValueMap& arguments) {
    auto toast = toastArguments(arguments);
    // Whether there is a toast to change is asked on the main thread, after a
    // toast that the command showed just before has been shown there.
    mainCurrentOrAsync([self = shared_from_this(), toast = std::move(toast)]() mutable {
        self->updateCurrentToast(toast.style, std::move(toast.title), std::move(toast.message));
    });
}

void CommandAPI::showToastOnMain(ToastStyle style, std::string title, std::optional<std::string> message) {
    const auto manager = appManager();
    // A HUD takes only the title, so the message is dropped. It does not become the current toast
    // either: a later hide or change still reaches the toast shown before it, if there is one.
    if (style == ToastStyle::hud) {
        manager->closeWindow(false);
        return manager->showHUD(std::move(title));
    }
    // Remembered so that hideCurrentToast and updateCurrentToast can find it.
    setCurrentToast(manager->showToast(style, std::move(title), std::move(message)));
}

void CommandAPI::hideCurrentToast() {
    if (auto toast = currentToast()) toast->hide();
}

void CommandAPI::updateCurrentToast(std::optional<ToastStyle> style, std::optional<std::string> title,
                                    std::optional<std::string> message) {
    auto toast = currentToast();
    if (!toast) return;
    // Parts that were not given keep what the toast shows, so a change can replace a message but
    // not take it away by leaving it out.
    if (style) toast->setStyle(*style);
    if (title) toast->setTitle(std::move(*title));
    if (message) toast->setMessage(std::move(*message));
}

} // namespace kolvane
