#pragma once
#include "Platform/AppKit/Workspace.hpp"

#include <map>
#include <mutex>
#include <set>

namespace kolvane {

// A workspace held in memory, for tests: it records what it was asked to do,
// knows the applications and defaults it was given, and fails where told to.
class FakeWorkspace final : public Workspace {
  public:
    // One request, in the order made.
    struct Request {
        enum class Kind { open, openWithApplication, openWithIdentifier, launch, reveal };
        Kind kind;
        std::vector<URL> urls;
        std::optional<URL> application;
        // The arguments of a launch; the identifier of an opening by identifier.
        std::vector<std::string> arguments;

        bool operator==(const Request&) const = default;
    };

    static std::shared_ptr<FakeWorkspace> make() { return std::make_shared<FakeWorkspace>(); }

    // An application known by identifier (the ".desktop" suffix is added when
    // missing) and by name; its URL is file:///applications/<identifier>.
    URL addApplication(std::string identifier, std::string name);
    // An application that opening by identifier reaches but that has no desktop
    // file to find (the ".desktop" suffix is added when missing).
    void addApplicationWithoutFile(std::string identifier);
    // The application that opens URLs of the scheme, or files of the extension
    // (scheme "file" with the extension after a dot: "file.txt").
    void setDefaultApplication(std::string schemeOrFileExtension, URL application);
    // Requests about these URLs or applications fail with "Cannot open <url>",
    // "Cannot reveal <url>" or "Cannot launch <url>"; opening by an identifier that
    // names no application fails with "Cannot launch <identifier>".
    void failOpening(URL url);
    void failApplication(URL application);

    std::vector<Request> requests() const;
    // The URLs that urlForApplicationToOpen was asked about, in order.
    std::vector<URL> applicationLookups() const;
    // Whether each request was made off the main thread.
    std::vector<bool> requestsOffMainThread() const;

    Expected<void> open(const URL& url) override;
    Expected<void> open(const std::vector<URL>& urls, const URL& applicationURL) override;
    Expected<void> open(const std::vector<URL>& urls, std::string_view withAppBundleIdentifier) override;
    Expected<void> launchApplication(const URL& applicationURL, const std::vector<std::string>& arguments) override;
    Expected<void> activateFileViewerSelecting(const std::vector<URL>& fileURLs) override;
    std::optional<URL> urlForApplication(std::string_view bundleIdentifier) const override;
    std::optional<URL> urlForApplicationToOpen(const URL& url) const override;
    std::optional<URL> urlForApplicationNamed(std::string_view name) const override;
    std::optional<std::string> applicationIdentifier(const URL& applicationURL) const override;

  private:
    void record(Request request);

    mutable std::mutex mutex_;
    // All guarded by mutex_.
    std::map<std::string, URL, std::less<>> byIdentifier_;
    std::map<std::string, URL, std::less<>> byName_;
    std::set<std::string, std::less<>> withoutFile_;
    std::map<std::string, URL, std::less<>> defaults_;
    std::set<URL> failingURLs_;
    std::set<URL> failingApplications_;
    std::vector<Request> requests_;
    std::vector<bool> offMainThread_;
    mutable std::vector<URL> applicationLookups_;
};

} // namespace kolvane
