#pragma once
#include "KolvaneKit/Helpers/AnyCancellable.hpp"
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/AppKit/Workspace.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

// The kit's additions to the desktop workspace. Applications are named by their
// desktop file identifier where the kit speaks of a bundle identifier, and stand
// as the file URL of their desktop file.

// A link to a pane of the system settings.
struct SystemPreferencesDeeplink {
    std::string rawValue;

    explicit SystemPreferencesDeeplink(std::string rawValue) : rawValue(std::move(rawValue)) {}

    // The privacy panes. Their links use the "x-apple.systempreferences" scheme,
    // which the Linux desktops do not handle: opening one succeeds only where
    // an application has registered that scheme.
    static const SystemPreferencesDeeplink privacyDesktopFolders;
    static const SystemPreferencesDeeplink privacyCalendars;
    static const SystemPreferencesDeeplink privacyReminders;
    static const SystemPreferencesDeeplink privacyContacts;
    static const SystemPreferencesDeeplink privacyFullDisk;

    bool operator==(const SystemPreferencesDeeplink&) const = default;
};

// Observes the notifications of the name that the workspace itself posts on its
// own centre; the block runs on the posting thread. Cancelling or releasing the
// handle ends the observation; once the workspace is gone, cancelling does nothing.
std::shared_ptr<AnyCancellable> observeNotification(const std::shared_ptr<Workspace>& workspace, std::string named,
                                                    std::function<void(const Notification&)> block);

// Opens the URL with the application of the identifier: the one whose desktop
// file is found, else the one the desktop opens by that identifier; with its
// default application when the identifier is empty or both ways fail.
// The work runs on a global queue and the completion, called once, on the main
// queue, never inside the call; only a failure of the default application is
// reported, as "Cannot open file". Uses the shared workspace.
void openAsync(const URL& url, std::string_view inAppWithBundleID, Completion<Unit> completion);
// The same with the application at the URL (its desktop file).
void openAsync(const URL& url, const URL& withAppAt, Completion<Unit> completion);

// Whether the workspace knows an application that opens the URL.
bool canOpenWithApplication(const Workspace& workspace, const URL& url);

// Starts the restart helper, the executable "Kolvane Restart Helper" in the main
// bundle's folder, with three arguments: this process's identifier, the path of
// the application to start again and the launch arguments joined by ":::". It
// does not end this process. Fails with "Cannot find restart helper in app
// bundle", or with the workspace's error when the helper cannot be started.
Result<Unit> restartApplication(std::string_view at, const std::vector<std::string>& launchArguments);

// The identifier of the application that opens the maker's home page (the
// default web browser), else "com.apple.Safari".
std::string defaultBrowserBundleID();

// Opens the settings pane; false when the link is no URL or opening it fails.
bool openSystemPreferences(Workspace& workspace, const SystemPreferencesDeeplink& deeplink);

} // namespace kolvane
