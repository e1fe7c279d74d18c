#pragma once
#include "Platform/AppKit/PasteboardBackend.hpp"
#include "Platform/Foundation/Error.hpp"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace kolvane {

// Hands the pasteboard's plain text to the desktop's clipboard: with
// /usr/bin/wl-copy under Wayland ($WAYLAND_DISPLAY), else with
// `/usr/bin/xclip -selection clipboard` under X11 ($DISPLAY), the text on the
// tool's standard input. Without a display nothing happens. A cleared pasteboard
// clears the clipboard (an empty text under X11).
//
// The tools run one at a time on a queue of the back end's own, so a change
// returns at once; changes that pile up while a tool runs are merged into the
// newest. Both tools leave a process behind that serves the selection; only the
// tool itself is waited for, and its output goes to /dev/null.
class DesktopPasteboardBackend final : public PasteboardBackend,
                                       public std::enable_shared_from_this<DesktopPasteboardBackend> {
  public:
    using FailureHandler = std::function<void(ErrorPtr)>;

    // Failures (a tool that is missing, cannot start or fails) go to the handler,
    // on the back end's queue; without one they are written to the system log.
    static std::shared_ptr<DesktopPasteboardBackend> make(FailureHandler onFailure = nullptr);

    void plainTextDidChange(std::int64_t changeCount, std::optional<std::string> plainText) override;
    // Blocks until every change handed over so far has reached the clipboard (or failed).
    void waitUntilPublished();

    explicit DesktopPasteboardBackend(FailureHandler onFailure);

  private:
    void drain();
    void publish(const std::optional<std::string>& plainText);
    void fail(ErrorPtr error);

    FailureHandler onFailure_;
    std::mutex mutex_;
    std::condition_variable published_;
    // All guarded by mutex_: the newest change not yet published, the newest
    // change count seen, and whether the queue is publishing.
    std::optional<std::optional<std::string>> pending_;
    std::int64_t newest_ = -1;
    bool draining_ = false;
};

} // namespace kolvane
