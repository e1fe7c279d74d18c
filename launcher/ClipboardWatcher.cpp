/*
 * Wraps the given back end so that a pasteboard change both reaches it and wakes the owner, and
 * turns the change count into output lines. The callback carries no content: takeChange() reads
 * the pasteboard when it is called, so several changes between two calls give one line with the
 * latest contents.
 */
#include "launcher/ClipboardWatcher.hpp"

#include "Platform/AppKit/DesktopPasteboardBackend.hpp"
#include "Platform/AppKit/InMemoryPasteboardBackend.hpp"
#include "Platform/AppKit/PasteboardType.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"

namespace kolvane::launcher {

namespace {

// Hands each change on to the real back end, then tells the watcher.
class ObservingBackend final : public PasteboardBackend {
  public:
    ObservingBackend(std::shared_ptr<PasteboardBackend> next, std::function<void()> changed)
        : next_(std::move(next)), changed_(std::move(changed)) {}

    void plainTextDidChange(std::int64_t changeCount, std::optional<std::string> plainText) override {
        // The real back end goes first, so it has already been handed the text when the callback
        // runs.
        next_->plainTextDidChange(changeCount, std::move(plainText));
        if (changed_) changed_();
    }

  private:
    const std::shared_ptr<PasteboardBackend> next_;
    const std::function<void()> changed_;
};

} // namespace

std::shared_ptr<PasteboardBackend> ClipboardWatcher::platformBackend() {
    if (ProcessInfo::environment("WAYLAND_DISPLAY") || ProcessInfo::environment("DISPLAY"))
        return DesktopPasteboardBackend::make();
    return std::make_shared<InMemoryPasteboardBackend>();
}

// backend_ must stay declared before pasteboard_, whose initializer reads it after the parameter
// has been moved from.
ClipboardWatcher::ClipboardWatcher(std::shared_ptr<PasteboardBackend> backend, std::function<void()> changed)
    : backend_(std::move(backend)),
      pasteboard_(Pasteboard::make(std::make_shared<ObservingBackend>(backend_, std::move(changed)))) {
    // What the pasteboard holds at this point counts as reported.
    reportedChangeCount_ = pasteboard_->changeCount();
}

void ClipboardWatcher::waitUntilPublished() const {
    if (auto desktop = std::dynamic_pointer_cast<DesktopPasteboardBackend>(backend_)) desktop->waitUntilPublished();
}

std::optional<OutputLine> ClipboardWatcher::takeChange() {
    const std::int64_t count = pasteboard_->changeCount();
    if (count == reportedChangeCount_) return std::nullopt;
    // Stored before the text is read: a change that slips in between moves the count again, so the
    // next call still reports it.
    reportedChangeCount_ = count;
    auto text = pasteboard_->string(PasteboardType::string);
    if (!text) return OutputLine{"clipboard", {{"action", "clear"}}};
    return OutputLine{"clipboard", {{"action", "copy"}, {"text", std::move(*text)}}};
}

} // namespace kolvane::launcher
