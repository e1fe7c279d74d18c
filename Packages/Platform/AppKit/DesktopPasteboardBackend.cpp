/*
 * Passes clipboard changes to a command line tool from a background queue. plainTextDidChange
 * stores the change under the mutex and starts a drain if none is active; drain takes what is
 * pending, publishes it outside the lock and looks again until nothing is left. waitUntilPublished
 * sleeps until that loop has ended.
 */
#include "Platform/AppKit/DesktopPasteboardBackend.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/NoDestructor.hpp"
#include "Platform/Foundation/Process.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/OSLog/OSLog.hpp"

#include <unistd.h>

namespace kolvane {

namespace {

constexpr const char* kWlCopy = "/usr/bin/wl-copy";
constexpr const char* kXclip = "/usr/bin/xclip";
constexpr const char* kErrorDomain = "DesktopPasteboard";

DispatchQueue& publishingQueue() {
    // One queue serves every instance of the back end in the process.
    static DispatchQueue queue("pasteboard.publish", QoS::userInitiated);
    return queue;
}

// The tool and its arguments for the display at hand; absent without a display.
std::optional<Process::Configuration> clipboardTool(const std::optional<std::string>& plainText) {
    Process::Configuration configuration;
    configuration.standardOutput = Process::Stream::nullDevice;
    configuration.standardError = Process::Stream::nullDevice;
    // Wayland is tested first, so wl-copy is used when both variables are set, as is usual with
    // XWayland.
    if (ProcessInfo::environment("WAYLAND_DISPLAY")) {
        configuration.executablePath = kWlCopy;
        if (plainText) {
            configuration.arguments = {"--type", "text/plain;charset=utf-8"};
            configuration.standardInput = Process::Stream::pipe;
            configuration.input = *plainText;
        } else {
            configuration.arguments = {"--clear"};
        }
        return configuration;
    }
    if (ProcessInfo::environment("DISPLAY")) {
        configuration.executablePath = kXclip;
        configuration.arguments = {"-selection", "clipboard"};
        configuration.standardInput = Process::Stream::pipe;
        configuration.input = plainText.value_or("");
        return configuration;
    }
    return std::nullopt;
}

} // namespace

std::shared_ptr<DesktopPasteboardBackend> DesktopPasteboardBackend::make(FailureHandler onFailure) {
    return std::make_shared<DesktopPasteboardBackend>(std::move(onFailure));
}

DesktopPasteboardBackend::DesktopPasteboardBackend(FailureHandler onFailure) : onFailure_(std::move(onFailure)) {}

void DesktopPasteboardBackend::plainTextDidChange(std::int64_t changeCount, std::optional<std::string> plainText) {
    {
        std::lock_guard guard(mutex_);
        // A count not above the newest seen is dropped, so a late caller cannot put an older text
        // back: after 5, a 4 or a second 5 is ignored. newest_ starts at -1, which lets a count of
        // 0 through.
        if (changeCount <= newest_) return;
        newest_ = changeCount;
        pending_ = std::move(plainText);
        // The active drain checks pending_ again before it stops, so it will pick up this change.
        if (draining_) return;
        draining_ = true;
    }
    // The captured pointer keeps the back end alive until the drain ends. shared_from_this needs
    // an object owned by a shared_ptr, which make provides.
    publishingQueue().async([self = shared_from_this()] { self->drain(); });
}

void DesktopPasteboardBackend::waitUntilPublished() {
    std::unique_lock lock(mutex_);
    // Must not be waited for from the failure handler: that runs inside drain, which resets
    // draining_ only after the handler has returned.
    published_.wait(lock, [&] { return !draining_; });
}

void DesktopPasteboardBackend::drain() {
    for (;;) {
        std::optional<std::string> text;
        {
            std::lock_guard guard(mutex_);
            // The outer optional tells whether a change is waiting, the inner one whether it has
            // text. A cleared pasteboard is thus a pending change holding nullopt, and still gets
            // published.
            if (!pending_) {
                // Reset under the same lock that found nothing pending; otherwise a change could
                // arrive in between, count on this drain and stay unpublished.
                draining_ = false;
                break;
            }
            text = std::move(*pending_);
            pending_.reset();
        }
        publish(text);
    }
    published_.notify_all();
}

void DesktopPasteboardBackend::publish(const std::optional<std::string>& plainText) {
    auto tool = clipboardTool(plainText);
    if (!tool) return;
    // Checked before the run so that a missing tool gets a message naming its path.
    if (::access(tool->executablePath.c_str(), X_OK) != 0)
        return fail(makePOSIXError("Cannot copy to the clipboard: " + tool->executablePath + " is missing"));
    auto termination = Process::run(*tool);
    if (!termination) return fail(termination.error());
    if (!termination->succeeded())
        fail(makeError(kErrorDomain, termination->status,
                       "Cannot copy to the clipboard: " + tool->executablePath + " ended with " +
                           termination->statusDescription()));
}

void DesktopPasteboardBackend::fail(ErrorPtr error) {
    if (onFailure_) return onFailure_(std::move(error));
    // Never destroyed: a copy may fail on a worker thread while exit() destroys statics.
    static dispatch_detail::NoDestructor<const OSLog> log("com.kolvane.platform", "Pasteboard");
    log->write(OSLogType::error, error->localizedDescription());
}

} // namespace kolvane
