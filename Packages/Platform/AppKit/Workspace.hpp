#pragma once
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Foundation/URL.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

// The desktop service that opens URLs, files and applications and shows files
// in the file manager. An application is identified by its desktop file
// identifier ("org.example.Editor.desktop"; the ".desktop" may be left out) and
// stands as the file URL of its desktop file.
//
// The operations block while they start programs or talk to the desktop: call
// them off the main thread (inBackground does). Nothing goes through a shell.
// Implementations are safe to call from any thread.
class Workspace : public std::enable_shared_from_this<Workspace> {
  public:
    using Completion = std::move_only_function<void(Expected<void>)>;

    virtual ~Workspace() = default;

    // Opens the URL with its default application: a file by its content type,
    // any other URL by its scheme.
    virtual Expected<void> open(const URL& url) = 0;
    // Opens the URLs with the application (its desktop file's URL).
    virtual Expected<void> open(const std::vector<URL>& urls, const URL& applicationURL) = 0;
    // Opens the URLs with the application that the desktop knows by the identifier.
    virtual Expected<void> open(const std::vector<URL>& urls, std::string_view withAppBundleIdentifier) = 0;
    // Starts the application at the URL. A desktop file's application gets the
    // arguments as the files or URLs to open: a text with a URL scheme stays a
    // URL, any other text is a file path (relative to the current folder). Any
    // other executable file is started with the arguments as they are, detached
    // from this process.
    virtual Expected<void> launchApplication(const URL& applicationURL, const std::vector<std::string>& arguments) = 0;
    // Shows the files selected in the file manager: through the desktop's
    // org.freedesktop.FileManager1 service when a session bus is there, else by
    // opening the folders that hold them.
    virtual Expected<void> activateFileViewerSelecting(const std::vector<URL>& fileURLs) = 0;

    // The desktop file of the application with the identifier.
    virtual std::optional<URL> urlForApplication(std::string_view bundleIdentifier) const = 0;
    // The desktop file of the application that opens the URL by default.
    virtual std::optional<URL> urlForApplicationToOpen(const URL& url) const = 0;
    // The desktop file of the application called so: by identifier, else by its
    // name (case-insensitive), else by the file name of its program.
    virtual std::optional<URL> urlForApplicationNamed(std::string_view name) const = 0;
    // The identifier of the application whose desktop file is at the URL.
    virtual std::optional<std::string> applicationIdentifier(const URL& applicationURL) const = 0;

    // Finds the application called so and launches it with the arguments; fails with
    // "Unable to find application named '<name>'" when there is none.
    Expected<void> launchApplicationNamed(std::string_view name, const std::vector<std::string>& arguments);

    // Runs the work on a global queue of user-initiated quality of service and
    // hands its outcome to the completion on the main queue, never inside the call.
    void inBackground(std::move_only_function<Expected<void>(Workspace&)> work, Completion completion);

    // The workspace's own notification centre.
    const std::shared_ptr<NotificationCenter>& notificationCenter() const { return notificationCenter_; }

    // The desktop's own, through GIO.
    static std::shared_ptr<Workspace> system();
    // The workspace the rest of the system uses: the system one unless a test set another.
    static std::shared_ptr<Workspace> shared();
    // Replaces the shared workspace; nullptr restores the system one.
    static void setShared(std::shared_ptr<Workspace> workspace);

  private:
    std::shared_ptr<NotificationCenter> notificationCenter_ = NotificationCenter::make();
};

} // namespace kolvane
