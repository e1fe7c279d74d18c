#pragma once
#include "KolvaneCommands/API/AppManager.hpp"
#include "KolvaneCommands/API/CommandToast.hpp"
#include "KolvaneCommands/API/KolvaneAPI.hpp"
#include "KolvaneCommands/API/KolvaneCommandView.hpp"
#include "KolvaneCommands/API/Support/LogLevel.hpp"
#include "KolvaneCommands/Commands/ExtensionId.hpp"
#include "KolvaneCommands/Commands/ExtensionPackage.hpp"
#include "KolvaneKit/Helpers/Cancellable.hpp"
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Dispatch/DispatchWorkItem.hpp"
#include "Platform/Foundation/Value.hpp"
#include "Platform/OSLog/OSLog.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kolvane {

// The launcher side of one loaded command: the receiver of every API handler.
// It knows the command, its package and view, remembers the toast it showed
// last, owns its running HTTP requests and pending timeouts, and its system log.
// Releasing the last reference cancels what still runs and hides the toast.
//
// Handlers are named after the JavaScript method and take the message's
// arguments and a completion that is called exactly once:
//   void <method>(ValueMap arguments, Completion completion);
// those that report later events also take a KolvaneAPI::Callback.
class CommandAPI : public std::enable_shared_from_this<CommandAPI> {
  public:
    using Completion = KolvaneAPI::MessageCompletion;
    using Callback = KolvaneAPI::Callback;

    static std::shared_ptr<CommandAPI> make(ExtensionId id, ExtensionPackage package,
                                            const std::shared_ptr<KolvaneCommandView>& view);
    ~CommandAPI();
    CommandAPI(const CommandAPI&) = delete;
    CommandAPI& operator=(const CommandAPI&) = delete;

    const ExtensionId& id() const { return id_; }
    const ExtensionPackage& package() const { return package_; }
    std::shared_ptr<KolvaneCommandView> view() const { return view_.lock(); }

    // "extensions/" and the extension's id, or its name for a development extension.
    std::string extensionDirectory() const;
    // The hub's AppManager; the process stops when the hub was never configured.
    static std::shared_ptr<AppManager> appManager();

    // The toast the command showed last, while the launcher still shows it.
    std::shared_ptr<CommandToast> currentToast() const;
    void setCurrentToast(const std::shared_ptr<CommandToast>& toast);

    // Removes the extension's stored data ("extension__<extensionDirectory>").
    void uninstall();

    void cancelHTTPRequests();
    void clearTimeouts();

    // Handlers: debug namespace.
    void ping(ValueMap arguments, Completion completion);
    void log(ValueMap arguments, Completion completion);
    // Writes the text to the command's system log at the level's type.
    void log(LogLevel level, std::string_view message);

    // Handlers: net namespace. The types are defined in
    // Networking/CommandAPI+Networking.hpp. Every command's requests go through
    // one URL session of the process; cookies are kept per extension.
    enum class HTTPMethod;
    struct HTTPBody;
    struct HTTPRequest;
    struct HTTPResponse;
    class HTTPRequestTask;
    // Answers {"id": <request id>} at once; the response, or why there is none,
    // reaches the callback later, once. A cancelled request never calls back.
    void resumeHTTPRequest(ValueMap arguments, Callback callback, Completion completion);
    // Answers success without a value.
    void cancelHTTPRequest(ValueMap arguments, Completion completion);
    // Starts the request; none when it could not be started, after the completion
    // was called with the reason. The completion is not called once the request is
    // cancelled, nor after this object is gone.
    std::shared_ptr<HTTPRequestTask> resumeHTTPRequest(HTTPRequest request,
                                                       kolvane::Completion<HTTPResponse> completion);
    void cancelHTTPRequest(const std::string& requestId);

    // Handlers: ui namespace. Builds the view models of the command's view tree
    // and hands them to its view; later view events go to the callback.
    void render(std::string_view commandId, ValueMap arguments, Callback callback, Completion completion);

  private:
    friend class KolvaneAPI;

    CommandAPI(ExtensionId id, ExtensionPackage package, const std::shared_ptr<KolvaneCommandView>& view);

    const OSLog& systemLog() const;
    // One entry with the format "%{public}s".
    void writeSystemLog(OSLogType type, std::string_view text) const;

    const ExtensionId id_;
    const ExtensionPackage package_;
    const std::weak_ptr<KolvaneCommandView> view_;

    mutable std::once_flag systemLogOnce_;
    mutable std::optional<OSLog> systemLog_; // made once under systemLogOnce_, then read-only

    std::mutex lock_;
    std::unordered_map<std::string, std::shared_ptr<Cancellable>> httpRequests_;      // guarded by lock_
    std::unordered_map<std::string, std::shared_ptr<DispatchWorkItem>> timeoutTasks_; // guarded by lock_

    mutable std::mutex toastLock_;
    std::weak_ptr<CommandToast> currentToast_; // guarded by toastLock_
};

} // namespace kolvane
