#pragma once
#include "Platform/AppKit/Pasteboard.hpp"
#include "Platform/AppKit/PasteboardBackend.hpp"
#include "launcher/OutputLine.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kolvane::launcher {

// Turns the general pasteboard's changes into "clipboard" lines. The pasteboard
// it makes tells it of every change of its plain text through its back end (on
// the changing thread); what changed is then read from the change count, which
// grows once per copy or clear, so a copy (a clear and a write) is one line.
class ClipboardWatcher {
  public:
    // The back end that reaches the desktop's clipboard when a display is present
    // ($WAYLAND_DISPLAY or $DISPLAY), else one that keeps the text in the process.
    static std::shared_ptr<PasteboardBackend> platformBackend();

    // `changed` runs on the changing thread after each change; it should arrange
    // for takeChange() to be called.
    ClipboardWatcher(std::shared_ptr<PasteboardBackend> backend, std::function<void()> changed);

    const std::shared_ptr<Pasteboard>& pasteboard() const { return pasteboard_; }
    // Blocks until the desktop's clipboard has every text handed to it so far
    // (a clipboard tool still running when the process ends would lose it).
    void waitUntilPublished() const;

    // The line for the contents as they are now, when the change count moved
    // since the last call: {"action": "copy", "text"} or {"action": "clear"}.
    // Called on one thread at a time (the main thread).
    std::optional<OutputLine> takeChange();

  private:
    const std::shared_ptr<PasteboardBackend> backend_;
    std::shared_ptr<Pasteboard> pasteboard_;
    std::int64_t reportedChangeCount_ = 0; // main thread only
};

} // namespace kolvane::launcher
