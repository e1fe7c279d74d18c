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
#include "Platform/Foundation/URL.hpp"
#include "Platform/Foundation/Value.hpp"
#include "Platform/OSLog/OSLog.hpp"

#include <chrono>
#include <cstdint>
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

    // Handlers: ui namespace. Builds the view models of the command's view tree
    // and hands them to its view; later view events go to the callback.
    void render(std::string_view commandId, ValueMap arguments, Callback callback, Completion completion);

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
