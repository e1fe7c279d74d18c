/*
 * Opens URLs in applications, restarts the application through a helper and answers questions
 * about the desktop's defaults. The asynchronous opening functions form a chain of fallbacks: the
 * application named by its identifier, then the default application, and an error only when that
 * fails too. Each step passes the completion on by moving it, so exactly one step reports, and it
 * does so through the main thread. The remaining functions work directly on the calling thread and
 * return their result.
 */
#include "KolvaneKit/Extensions/Workspace+Additions.hpp"

#include "KolvaneKit/Helpers/AppURLs.hpp"
#include "KolvaneKit/Helpers/MainThread.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Foundation/Bundle.hpp"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kolvane {

namespace {

constexpr const char* kRestartHelper = "Kolvane Restart Helper";
constexpr const char* kFallbackBrowser = "com.apple.Safari";
constexpr const char* kLaunchArgumentSeparator = ":::";

void completeOnMain(Completion<Unit> completion, Result<Unit> result) {
    // The lambda is mutable because it moves the completion's result out of its own capture;
    // captures are const otherwise.
    mainAsync(0, [completion = std::move(completion), result = std::move(result)]() mutable {
        completion(std::move(result));
    });
}

// The move-only wrapper also takes closures that cannot be copied, so work may own what it
// captures.
void onBackgroundQueue(std::move_only_function<void()> work) {
    DispatchQueue::global(QoS::userInitiated).async(std::move(work));
}

void openWithDefaultApplication(URL url, Completion<Unit> completion) {
    onBackgroundQueue([url = std::move(url), completion = std::move(completion)]() mutable {
        // The return matters: the completion has been moved away here, and the lines below would
        // move it a second time.
        if (Workspace::shared()->open(url)) return completeOnMain(std::move(completion), Unit{});
        // The workspace's reason is left out: the caller shows this text as it is.
        completeOnMain(std::move(completion),
                       std::unexpected(KolvaneError(KolvaneError::JustMessage{"Cannot open file"}, __FILE__,
                                                    "openAsync(...)", __LINE__)));
    });
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string result;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) result += separator;
        result += texts[i];
    }
    return result;
}

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat status;
    // The test for a regular file is needed because folders usually carry the execute permission
    // too and would pass access() alone. stat() follows links, so a link to an executable file is
    // accepted.
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

const SystemPreferencesDeeplink SystemPreferencesDeeplink::privacyDesktopFolders(
    "x-apple.systempreferences:com.apple.preference.security?Privacy_DesktopFolder");
const SystemPreferencesDeeplink SystemPreferencesDeeplink::privacyCalendars(
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Calendars");
const SystemPreferencesDeeplink SystemPreferencesDeeplink::privacyReminders(
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Reminders");
const SystemPreferencesDeeplink SystemPreferencesDeeplink::privacyContacts(
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Contacts");
const SystemPreferencesDeeplink SystemPreferencesDeeplink::privacyFullDisk(
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles");

std::shared_ptr<AnyCancellable> observeNotification(const std::shared_ptr<Workspace>& workspace, std::string named,
                                                    std::function<void(const Notification&)> block) {
    auto observer = workspace->notificationCenter()->addObserver(std::move(named), workspace, std::move(block));
    // The closure holds the workspace weakly, so an outstanding handle does not keep it alive.
    // Once the workspace is gone there is nothing left to remove the observer from, and the
    // closure does nothing.
    return AnyCancellable::make([weak = std::weak_ptr<Workspace>(workspace), observer = std::move(observer)] {
        if (auto workspace = weak.lock()) workspace->notificationCenter()->removeObserver(observer);
    });
}

void openAsync(const URL& url, std::string_view inAppWithBundleID, Completion<Unit> completion) {
    // The identifier is copied into a string because the work runs later, when the text behind the
    // caller's view may be gone.
    onBackgroundQueue([url, identifier = std::string(inAppWithBundleID), completion = std::move(completion)]() mutable {
        if (identifier.empty()) return openWithDefaultApplication(std::move(url), std::move(completion));
        const auto workspace = Workspace::shared();
        // An application that is found goes to the overload taking its URL, which has its own
        // fallback to the default application.
        if (auto application = workspace->urlForApplication(identifier))
            return openAsync(url, *application, std::move(completion));
        // No desktop file to be found: the desktop may still know the application by its
        // identifier. Only when that fails too, the default application gets its turn.
        if (workspace->open({url}, identifier)) return completeOnMain(std::move(completion), Unit{});
        openWithDefaultApplication(std::move(url), std::move(completion));
    });
}

// Success means that some application opened the URL, not necessarily the requested one, since the
// completion is not told about the fallback.
void openAsync(const URL& url, const URL& withAppAt, Completion<Unit> completion) {
    onBackgroundQueue([url, application = withAppAt, completion = std::move(completion)]() mutable {
        if (Workspace::shared()->open({url}, application)) return completeOnMain(std::move(completion), Unit{});
        // That application's failure is dropped: the default one gets its turn.
        openWithDefaultApplication(std::move(url), std::move(completion));
    });
}

bool canOpenWithApplication(const Workspace& workspace, const URL& url) {
    // This only asks whether an application is registered for the URL; nothing is opened.
    return workspace.urlForApplicationToOpen(url).has_value();
}

Result<Unit> restartApplication(std::string_view at, const std::vector<std::string>& launchArguments) {
    const auto helper = Bundle::main()->bundleURL().filePath() / kRestartHelper;
    // The helper is checked before anything is launched, so an incomplete bundle gives a clear
    // error.
    if (!isExecutableFile(helper)) return std::unexpected(KolvaneError("Cannot find restart helper in app bundle"));
    // There are three arguments in every case: this process's identifier, the given path and the
    // launch arguments joined into one text. "a" and "b" become "a:::b", and an empty list becomes
    // an empty third argument.
    std::vector<std::string> arguments = {std::to_string(::getpid()), std::string(at),
                                          joined(launchArguments, kLaunchArgumentSeparator)};
    auto launched = Workspace::shared()->launchApplication(URL::fileURL(helper, false), arguments);
    if (!launched) return std::unexpected(KolvaneError::wrapping(launched.error()));
    // Success means that the helper was launched. Nothing here ends the running application; that
    // is left to others.
    return Unit{};
}

std::string defaultBrowserBundleID() {
    const auto workspace = Workspace::shared();
    // The default browser is taken to be the application that would open the homepage. The
    // fallback covers two cases: no such application, or one without an identifier.
    auto application = workspace->urlForApplicationToOpen(AppURLs::kolvaneHomepageURL());
    if (!application) return kFallbackBrowser;
    return workspace->applicationIdentifier(*application).value_or(kFallbackBrowser);
}

bool openSystemPreferences(Workspace& workspace, const SystemPreferencesDeeplink& deeplink) {
    auto url = URL::parse(deeplink.rawValue);
    // A text without a scheme can parse as a relative URL, which names no settings page, so it is
    // refused before the workspace is asked.
    if (!url || !url->scheme()) return false;
    return workspace.open(*url).has_value();
}

} // namespace kolvane
