/*
 * Reports a toast's life as "toast" lines on the screen: "show" at creation, "change" after
 * setters have run, "hide" at the end. Setters store their value under the mutex and call
 * changed(), which queues one showChange() on the main queue for the whole batch. The mutex is not
 * recursive and line() locks it, so every caller releases it before building a line.
 */
#include "launcher/LauncherToast.hpp"

#include "KolvaneKit/Helpers/MainThread.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

namespace kolvane::launcher {

std::shared_ptr<LauncherToast> LauncherToast::show(std::weak_ptr<Screen> screen, int id, ToastStyle style,
                                                   std::string title, std::optional<std::string> message) {
    auto toast = std::make_shared<LauncherToast>(std::move(screen), id, style, std::move(title), std::move(message));
    // The parameter was moved from above, so the screen is read back from the toast.
    if (auto target = toast->screen_.lock()) target->show(toast->line("show"));
    return toast;
}

LauncherToast::LauncherToast(std::weak_ptr<Screen> screen, int id, ToastStyle style, std::string title,
                             std::optional<std::string> message)
    : screen_(std::move(screen)), id_(id), style_(style), title_(std::move(title)), message_(std::move(message)) {}

OutputLine LauncherToast::line(std::string_view action) const {
    ValueMap fields{{"action", Value(action)}, {"id", Value(id_)}};
    std::lock_guard guard(mutex_);
    // A "hide" line carries only the action and the id.
    if (action != "hide") {
        fields["style"] = Value(rawValue(style_));
        fields["title"] = Value(title_);
        if (message_) fields["message"] = Value(*message_);
    }
    return OutputLine{"toast", std::move(fields)};
}

std::string LauncherToast::title() const {
    std::lock_guard guard(mutex_);
    return title_;
}

std::string LauncherToast::message() const {
    std::lock_guard guard(mutex_);
    // An absent message reads as "", but setting "" stores a message, so later lines do have the
    // field.
    return message_.value_or("");
}

ToastStyle LauncherToast::style() const {
    std::lock_guard guard(mutex_);
    return style_;
}

void LauncherToast::setTitle(std::string title) {
    {
        std::lock_guard guard(mutex_);
        title_ = std::move(title);
    }
    changed();
}

void LauncherToast::setMessage(std::string message) {
    {
        std::lock_guard guard(mutex_);
        message_ = std::move(message);
    }
    changed();
}

void LauncherToast::setStyle(ToastStyle style) {
    {
        std::lock_guard guard(mutex_);
        style_ = style;
    }
    changed();
}

void LauncherToast::changed() {
    {
        std::lock_guard guard(mutex_);
        // The first setter raises the flag and queues the call; a second and third before it runs
        // return here, giving one line for three changes.
        if (hidden_ || std::exchange(changePending_, true)) return;
    }
    // After the other changes that the main thread is making now.
    DispatchQueue::main().async([self = shared_from_this()] { self->showChange(); });
}

void LauncherToast::showChange() {
    {
        std::lock_guard guard(mutex_);
        // The flag is down already when hide() has shown the change ahead of this queued call.
        if (!std::exchange(changePending_, false) || hidden_) return;
    }
    if (auto screen = screen_.lock()) screen->show(line("change"));
}

void LauncherToast::hide() {
    // A command's API object may hide its toast from any thread as it goes away.
    mainCurrentOrAsync([self = shared_from_this()] {
        // This must come before hidden_ is set, since showChange() drops changes of a hidden
        // toast.
        self->showChange();
        {
            std::lock_guard guard(self->mutex_);
            if (std::exchange(self->hidden_, true)) return;
        }
        if (auto screen = self->screen_.lock()) screen->show(self->line("hide"));
    });
}

} // namespace kolvane::launcher
