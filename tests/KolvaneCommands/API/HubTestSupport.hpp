/*
 * Supplies in-memory fakes for the command service, the app, its toasts and its view, plus a
 * fixture that plugs them into the shared hub. A test drives the hub, the hub calls the fakes, and
 * the test then reads back copies of what they recorded. The recorded lists sit behind a mutex
 * because calls can come from another thread than the one that checks them. The fixture installs
 * its storage before it configures the hub, and resets the hub before it takes that storage away
 * again.
 */
#pragma once
#include "KolvaneCommands/API/App/LocalStorage.hpp"
#include "KolvaneCommands/API/AppManager.hpp"
#include "KolvaneCommands/API/CommandAPIClientProtocol.hpp"
#include "KolvaneCommands/API/CommandToast.hpp"
#include "KolvaneCommands/API/KolvaneAPI.hpp"
#include "KolvaneCommands/API/KolvaneCommandView.hpp"
#include "KolvaneCommands/Commands/ExtensionPackage.hpp"
#include "Platform/Dispatch/DispatchMain.hpp"
#include "Platform/Dispatch/Thread.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/OSLog/OSLog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kolvane::test {

// A client whose service answers as the test says: at once with success, or
// later through complete*().
class FakeCommandAPIClient final : public CommandAPIClientProtocol {
  public:
    void ping(Completion<std::string> reply) override { reply(std::string("pong")); }

    void loadCommand(ExtensionPackage package, Completion<ExtensionPackage> completion) override {
        // A unique_lock, because it has to be released by hand before the completion runs. A
        // completion that came back into this fake, for instance through loads(), would otherwise
        // deadlock on the non-recursive mutex.
        std::unique_lock guard(mutex_);
        // Recorded before the branch, so a held load counts as sent too. This stores a copy, as
        // the package itself is moved into the completion below.
        loads_.push_back(package);
        if (holdReplies) {
            // Only held loads get a slot: after two loads answered at once, the first held one
            // still has index 0.
            pendingLoads_.push_back(std::move(completion));
            return;
        }
        guard.unlock();
        completion(std::move(package));
    }
    // Succeeds at once whatever holdReplies says; only loads can be held. The inner scope ends the
    // lock before the completion runs.
    void unloadCommand(const ExtensionId& id, Completion<Unit> completion) override {
        {
            std::lock_guard guard(mutex_);
            unloads_.push_back(id);
        }
        completion(Unit{});
    }
    void callback(CallbackMessage, Completion<std::optional<Value>> completion) override {
        completion(std::optional<Value>());
    }

    // Lost connections as the implementation reports them.
    void interrupt() { connectionInterrupted(); }
    // Like interrupt(), this starts the report on the calling thread, so the test picks the thread
    // the loss comes from.
    void invalidate() { connectionInvalidated(); }

    // Answers one held load. The completion is moved out but its slot stays, so later indexes keep
    // their meaning and each index is good for one answer. An index that was never held makes at()
    // throw std::out_of_range.
    void completeLoad(std::size_t index, Result<ExtensionPackage> result) {
        Completion<ExtensionPackage> completion;
        {
            std::lock_guard guard(mutex_);
            completion = std::move(pendingLoads_.at(index));
        }
        completion(std::move(result));
    }

    std::vector<ExtensionPackage> loads() const {
        std::lock_guard guard(mutex_);
        return loads_;
    }
    // Counts loads by launch command, answered or held. Every recorded package must have a launch
    // command, as those of makePackage() do.
    std::size_t loadCount(const ExtensionId& commandId) const {
        std::lock_guard guard(mutex_);
        return std::ranges::count_if(loads_, [&](const auto& p) { return p.launchCommand->id == commandId; });
    }
    std::vector<ExtensionId> unloads() const {
        std::lock_guard guard(mutex_);
        return unloads_;
    }

    // Affects only loads that arrive while it is true; turning it off does not answer those
    // already held.
    bool holdReplies = false;
    // The next this many connects fail as a service that cannot be started.
    std::atomic<int> failingConnects{0};
    // Counts attempts, not successes: with failingConnects at 3, the fourth attempt is the first
    // to succeed and leaves this at 4.
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    std::atomic<int> terminations{0};

  protected:
    Result<Unit> makeConnection() override {
        ++connects;
        if (failingConnects > 0) {
            --failingConnects;
            return std::unexpected(KolvaneError("Could not start the service"));
        }
        return Unit{};
    }
    void closeConnection() override { ++disconnects; }
    void requestTermination() override { ++terminations; }

  private:
    mutable std::mutex mutex_;
    std::vector<ExtensionPackage> loads_;                    // guarded by mutex_
    std::vector<ExtensionId> unloads_;                       // guarded by mutex_
    std::vector<Completion<ExtensionPackage>> pendingLoads_; // guarded by mutex_
};

class FakeToast final : public CommandToast {
  public:
    // value_or() copies from the named parameter, so the optional is still intact when hasMessage,
    // declared last and therefore initialized last, looks at it.
    FakeToast(ToastStyle style, std::string title, std::optional<std::string> message)
        : style_(style), title_(std::move(title)), message_(message.value_or("")), hasMessage(message.has_value()) {}

    std::string title() const override { return title_; }
    void setTitle(std::string title) override { title_ = std::move(title); }
    std::string message() const override { return message_; }
    void setMessage(std::string message) override { message_ = std::move(message); }
    ToastStyle style() const override { return style_; }
    void setStyle(ToastStyle style) override { style_ = style; }
    // Repeated calls all count, and the callback runs on each of them, after the increment, so it
    // already sees the new number.
    void hide() override {
        ++hides;
        if (onHide) onHide();
    }

    std::atomic<int> hides{0};
    std::function<void()> onHide;

  private:
    ToastStyle style_;
    std::string title_;
    std::string message_;

  public:
    // Tells a toast shown without a message from one with an empty message; message() returns ""
    // for both.
    const bool hasMessage;
};

// Keeps every toast it shows, as the launcher does while they are on screen,
// and records every call with whether it came on the main thread.
class FakeAppManager final : public AppManager {
  public:
    struct ShownError {
        std::string description;
        std::string title;
    };

    void closeWindow(bool animated) override {
        record(std::string("closeWindow(") + (animated ? "true" : "false") + ")");
    }
    std::shared_ptr<CommandToast> showToast(ToastStyle style, std::string title,
                                            std::optional<std::string> message) override {
        // Must come before the moves below, which empty title and message, and before the lock,
        // since record() takes the same mutex.
        record("showToast(" + std::string(rawValue(style)) + ", " + title + ", " + message.value_or("<none>") + ")");
        auto toast = std::make_shared<FakeToast>(style, std::move(title), std::move(message));
        std::lock_guard guard(mutex_);
        // The caller gets the same object that is kept here, so later changes to the toast show up
        // in toasts(), and the toast lives at least until forgetToasts().
        toasts_.push_back(toast);
        return toast;
    }
    void showHUD(std::string text) override { record("showHUD(" + text + ")"); }
    // Bypasses record(): errors appear in errors() only, neither in calls() nor in the
    // off-main-thread count.
    void showError(ErrorPtr error, std::string title) override {
        std::lock_guard guard(mutex_);
        errors_.push_back({error->localizedDescription(), std::move(title)});
    }
    void showClipboardHUD(std::string text) override { record("showClipboardHUD(" + text + ")"); }

    // The vector is a copy but the toasts are shared, so a list fetched earlier still shows their
    // current title and style.
    std::vector<std::shared_ptr<FakeToast>> toasts() const {
        std::lock_guard guard(mutex_);
        return toasts_;
    }
    // Lets the launcher drop every toast it shows.
    void forgetToasts() {
        std::lock_guard guard(mutex_);
        toasts_.clear();
    }
    std::vector<ShownError> errors() const {
        std::lock_guard guard(mutex_);
        return errors_;
    }
    // The window, toast and HUD calls in order: "closeWindow(false)",
    // "showToast(<style>, <title>, <message or <none>>)", "showHUD(<text>)",
    // "showClipboardHUD(<text>)".
    std::vector<std::string> calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    std::size_t callsOffMainThread() const {
        std::lock_guard guard(mutex_);
        return callsOffMainThread_;
    }

  private:
    // Stores the text and judges the thread of the caller: showHUD("Hi") from a worker adds
    // "showHUD(Hi)" and raises the off-main count by one.
    void record(std::string call) {
        const bool onMain = Thread::isMainThread();
        std::lock_guard guard(mutex_);
        calls_.push_back(std::move(call));
        if (!onMain) ++callsOffMainThread_;
    }

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<FakeToast>> toasts_; // guarded by mutex_
    std::vector<ShownError> errors_;                 // guarded by mutex_
    std::vector<std::string> calls_;                 // guarded by mutex_
    std::size_t callsOffMainThread_ = 0;             // guarded by mutex_
};

// Draws nothing; tests need it only as an object whose identity they can compare.
class FakeCommandView final : public KolvaneCommandView {
  public:
    void render(const KolvaneViewState&) override {}
    void render(ErrorPtr) override {}
};

// A package of the extension "ext" whose launch command is "ext.<command>"; its
// manifest's first command has the given mode.
inline ExtensionPackage makePackage(std::string command, std::string mode = "view",
                                    std::optional<std::string> uuid = "UUID-1") {
    ExtensionManifest manifest;
    manifest.name = "ext";
    manifest.title = "Extension";
    // The command name is copied, not moved, because the launch command's id below is built from
    // it as well.
    manifest.commands.push_back({command, "Title", "", std::nullopt, std::nullopt, mode, std::nullopt});
    ExtensionId extensionId("ext", uuid);
    // Both ids carry the same uuid, so makePackage("list") yields an extension and a launch
    // command that belong together.
    return ExtensionPackage(extensionId, URL::fileURL("/tmp/extensions/ext", true), std::move(manifest),
                            ExtensionLaunchCommand(ExtensionId("ext", command, uuid), std::nullopt));
}

// The shared hub, configured with fakes; reset afterwards.
class HubTest : public testing::Test {
  protected:
    void SetUp() override {
        UserDefaults::setStandardForTesting(defaults);
        LocalStorage::setStandardForTesting(localStorage);
        OSLog::setDebugEnabled(true);
        OSLogStore::removeAllEntries();
        drainMainQueue(); // the test thread becomes the main thread
        // The factory reads the client member when it is called, so a test can assign another
        // client and configure again. It captures the fixture, which is one more reason for the
        // reset in TearDown.
        hub->configure(appManager, nullptr, [this](const std::shared_ptr<KolvaneAPI>&) { return client; });
    }
    void TearDown() override {
        // Reset while the fakes are still installed, then drain, so that work left on the main
        // queue runs here and not in the next test.
        hub->resetForTesting();
        drainMainQueue();
        OSLog::setDebugEnabled(false);
        LocalStorage::setStandardForTesting(nullptr);
        UserDefaults::setStandardForTesting(nullptr);
    }

    // Entries of the system log of the extension "ext".
    static std::vector<OSLogEntry> commandLogEntries() {
        std::vector<OSLogEntry> entries;
        // Matches the subsystem exactly. SetUp empties the store, so what is found was logged
        // during the current test.
        for (auto& entry : OSLogStore::recentEntries())
            if (entry.subsystem == "com.kolvane.extensions.ext") entries.push_back(std::move(entry));
        return entries;
    }

    // The hub is shared between tests, while the members below are built anew for each one.
    const std::shared_ptr<KolvaneAPI>& hub = KolvaneAPI::shared();
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<LocalStorage> localStorage = LocalStorage::inMemory();
    std::shared_ptr<FakeAppManager> appManager = std::make_shared<FakeAppManager>();
    std::shared_ptr<FakeCommandAPIClient> client = std::make_shared<FakeCommandAPIClient>();
};

} // namespace kolvane::test
