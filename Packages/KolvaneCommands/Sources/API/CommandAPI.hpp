#pragma once
#include "KolvaneCommands/API/App/ClipboardContents.hpp"
#include "KolvaneCommands/API/App/Launch.hpp"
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
#include "Platform/Foundation/URL.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Foundation/Value.hpp"
#include "Platform/OSLog/OSLog.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

    // Removes the extension's stored data (its local storage, "extension__<extensionDirectory>").
    void uninstall();

    void cancelHTTPRequests();
    void clearTimeouts();
    // Whether HTTP requests or timeouts of the command are still running, or a
    // call of the command is still being handled: the launcher waits for them
    // before it calls the command finished.
    bool hasPendingWork();
    // Counts one call of the command as being handled until the returned token
    // goes (with the call's completion, whether it was called or dropped).
    std::shared_ptr<void> beginCall();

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

    // Handlers: toasts. app.hideToast and app.changeToast are answered by the
    // dispatch with hideToast() and changeToast(); the launcher's toast work
    // always runs on the main thread, after the answer.
    struct ToastArguments {
        std::optional<ToastStyle> style;
        std::optional<std::string> title;
        std::optional<std::string> message;
    };
    // "style" (a text naming no style gives success), "title" and "message";
    // values of another type count as absent.
    static ToastArguments toastArguments(const ValueMap& arguments);
    void showToast(ValueMap arguments, Completion completion);
    // Schedules hideCurrentToast() on the main thread.
    void hideToast();
    // Schedules updateCurrentToast() on the main thread when a toast is still shown.
    void changeToast(const ValueMap& arguments);
    // On the main thread: a HUD after closing the window, or a toast that becomes the current one.
    void showToastOnMain(ToastStyle style, std::string title, std::optional<std::string> message);
    void hideCurrentToast();
    void updateCurrentToast(std::optional<ToastStyle> style, std::optional<std::string> title,
                            std::optional<std::string> message);

    // Handlers: timeouts. Each fires once on a global background queue with a
    // "timeout" event, unless cleared first or this object is gone.
    void setTimeout(ValueMap arguments, Callback callback, Completion completion);
    void clearTimeout(ValueMap arguments, Completion completion);
    // Returns the new timeout's identifier. A deadline beyond the clock's range
    // is clamped to the farthest one.
    std::string setTimeout(std::int64_t milliseconds, std::move_only_function<void()> handler);
    // Never waits for a handler that is already running.
    void clearTimeout(std::string_view timeoutId);
    // How many timeouts have neither fired nor been cleared.
    std::size_t pendingTimeoutCount() const;

    // Handlers: utilities (utils.uuid is answered by the dispatch).
    // utils.uuids answers count + 1 identifiers; counts outside 0...kMaxUUIDCount fail.
    static constexpr std::int64_t kMaxUUIDCount = 10'000;
    void uuids(ValueMap arguments, Completion completion);
    void base64Encode(ValueMap arguments, Completion completion);
    void base64Decode(ValueMap arguments, Completion completion);
    static std::string uuid();
    static Result<std::vector<std::string>> uuids(std::int64_t count);
    // Base64 of the text's UTF-8 bytes; absent when the text is no UTF-8.
    static std::optional<std::string> base64Encode(std::string_view text);
    // Characters outside the Base64 alphabet are skipped; absent when the rest is
    // no Base64 or its bytes are no UTF-8 text.
    static std::optional<std::string> base64Decode(std::string_view text);

    // Handlers: clipboard. The copy and its confirmation run on the main thread,
    // after the answer; they need nothing of this object.
    void setClipboardContents(ValueMap arguments, Completion completion);
    void setClipboardContents(ClipboardContents contents, bool shouldCloseWindow);
    void copyToClipboard(std::string content, std::optional<std::string> name, bool shouldCloseWindow);
    // Empties the general pasteboard on the calling thread.
    void clearClipboardContents();

    // Handlers: opening URLs, files and applications and showing files. The work
    // runs on the main thread, blocking calls of the desktop on a global queue;
    // completions run on the main thread.
    using OpenCompletion = kolvane::Completion<Unit>;
    void open(ValueMap arguments, Completion completion);
    void open(Launch launch, OpenCompletion completion = nullptr);
    static void openURL(URL url, OpenCompletion completion = nullptr);
    static void openApp(std::string name, std::vector<std::string> arguments, OpenCompletion completion = nullptr);
    static void openInFinder(std::vector<URL> urls, OpenCompletion completion = nullptr);

    // Handlers: local storage. The extension's items are the storage
    // "extension__<extensionDirectory>" of the standard LocalStorage, one row an
    // item; each change is one transaction, and a failed one changes nothing.
    void allLocalStorageItems(Completion completion);
    void getLocalStorageItem(ValueMap arguments, Completion completion);
    void setLocalStorageItem(ValueMap arguments, Completion completion);
    void removeLocalStorageItem(ValueMap arguments, Completion completion);
    void clearLocalStorage(Completion completion);
    Result<ValueMap> allLocalStorageItems() const;
    Result<std::optional<Value>> getLocalStorageItem(std::string_view key) const;
    Result<Unit> setLocalStorageItem(std::string key, Value value);
    Result<Unit> removeLocalStorageItem(std::string_view key);
    Result<Unit> clearLocalStorage();
    Result<Unit> updateLocalStorage(const ValueMap& values);

    // Handlers: fs namespace. A path is absolute, starts with "~", or is relative
    // to the command's own folder under the application-support directory (not
    // resolved any further: the command acts with the user's rights). The work
    // runs synchronously on the delivering queue; each completes before it returns.
    enum class FileType { file, directory, symlink };
    // "File", "Directory", "Symlink".
    static std::string_view rawValue(FileType type);
    static std::optional<FileType> fileTypeFromRawValue(std::string_view raw);

    struct FileInfo {
        using Date = std::chrono::system_clock::time_point;
        FileType fileType;
        std::uint64_t size;
        std::optional<Date> creationDate;
        std::optional<Date> modificationDate;

        // What "stat" answers: the type, its three flags, the size, and the
        // dates in milliseconds since 1970 (left out when unknown).
        ValueMap dictionary() const;
    };
    enum class TextEncoding { utf8 };

    void readTextFile(ValueMap arguments, Completion completion);
    void writeTextFile(ValueMap arguments, Completion completion);
    void exists(ValueMap arguments, Completion completion);
    void copy(ValueMap arguments, Completion completion);
    void rename(ValueMap arguments, Completion completion);
    void remove(ValueMap arguments, Completion completion);
    void stat(ValueMap arguments, Completion completion);
    void makeDirectory(ValueMap arguments, Completion completion);
    void readDirectory(ValueMap arguments, Completion completion);

    // The file URL that a command's path text names; absent without a text or
    // for a text with a NUL character, which no path can hold.
    std::optional<URL> fileURL(std::optional<std::string> path) const;

    // A regular file's whole text; anything else (a folder, a pipe, a device)
    // fails at once rather than blocking.
    void readTextFile(const URL& url, TextEncoding encoding, Completion completion);
    // Replacing builds the new file beside the old one and renames it into place.
    void writeTextFile(const URL& url, std::string_view data, bool append, TextEncoding encoding,
                       Completion completion);
    void exists(const URL& url, Completion completion);
    // An item at the destination is replaced only once the copy is complete.
    void copy(const URL& fromURL, const URL& toURL, bool overwrite, Completion completion);
    void rename(const URL& oldURL, const URL& toURL, Completion completion);
    void remove(const URL& url, Completion completion);
    void stat(const URL& url, Completion completion);
    void makeDirectory(const URL& url, Completion completion);
    void readDirectory(const URL& url, Completion completion);

  private:
    friend class KolvaneAPI;

    CommandAPI(ExtensionId id, ExtensionPackage package, const std::shared_ptr<KolvaneCommandView>& view);

    // The name of the extension's storage: also the user-defaults key under
    // which older launchers kept its items.
    std::string localStorageKey() const;

    const OSLog& systemLog() const;
    // One entry with the format "%{public}s".
    void writeSystemLog(OSLogType type, std::string_view text) const;

    const ExtensionId id_;
    const ExtensionPackage package_;
    const std::weak_ptr<KolvaneCommandView> view_;
    // When the command was loaded: its local-storage writes fail once its
    // extension is uninstalled after that.
    const std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();

    mutable std::once_flag systemLogOnce_;
    mutable std::optional<OSLog> systemLog_; // made once under systemLogOnce_, then read-only

    mutable std::mutex lock_;
    std::unordered_map<std::string, std::shared_ptr<Cancellable>> httpRequests_;      // guarded by lock_
    std::unordered_map<std::string, std::shared_ptr<DispatchWorkItem>> timeoutTasks_; // guarded by lock_
    // Shared with the tokens of beginCall, which may outlive this object.
    std::shared_ptr<std::atomic<int>> callsInProgress_ = std::make_shared<std::atomic<int>>(0);

    mutable std::mutex toastLock_;
    std::weak_ptr<CommandToast> currentToast_; // guarded by toastLock_
};

} // namespace kolvane
