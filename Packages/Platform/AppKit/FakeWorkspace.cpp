/*
 * Stands in for the desktop by answering from maps and sets filled beforehand. Each request method
 * first calls record, which notes the request and whether it came off the main thread, and then
 * takes the mutex again to decide from the registered failures whether to return an error, so
 * failed requests are listed too. The application lookups leave requests_ alone, and of these only
 * urlForApplicationToOpen keeps a log.
 */
#include "Platform/AppKit/FakeWorkspace.hpp"

#include "Platform/Dispatch/Thread.hpp"

namespace kolvane {

namespace {

// Brings identifiers into one form for both storing and searching, so "editor" and
// "editor.desktop" name the same entry.
std::string withDesktopSuffix(std::string identifier) {
    if (!identifier.ends_with(".desktop")) identifier += ".desktop";
    return identifier;
}

ErrorPtr failure(std::string_view verb, const URL& url) {
    return makeError("FakeWorkspace", 1, std::string(verb) + " " + url.absoluteString());
}

} // namespace

URL FakeWorkspace::addApplication(std::string identifier, std::string name) {
    identifier = withDesktopSuffix(std::move(identifier));
    auto url = URL::fileURL("/applications/" + identifier, false);
    std::lock_guard guard(mutex_);
    byIdentifier_.insert_or_assign(identifier, url);
    // Registering an identifier again under a second name leaves both names leading to the same
    // URL.
    byName_.insert_or_assign(std::move(name), url);
    return url;
}

void FakeWorkspace::addApplicationWithoutFile(std::string identifier) {
    std::lock_guard guard(mutex_);
    withoutFile_.insert(withDesktopSuffix(std::move(identifier)));
}

void FakeWorkspace::setDefaultApplication(std::string schemeOrFileExtension, URL application) {
    std::lock_guard guard(mutex_);
    defaults_.insert_or_assign(std::move(schemeOrFileExtension), std::move(application));
}

void FakeWorkspace::failOpening(URL url) {
    std::lock_guard guard(mutex_);
    failingURLs_.insert(std::move(url));
}

void FakeWorkspace::failApplication(URL application) {
    std::lock_guard guard(mutex_);
    failingApplications_.insert(std::move(application));
}

std::vector<FakeWorkspace::Request> FakeWorkspace::requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
}

std::vector<URL> FakeWorkspace::applicationLookups() const {
    std::lock_guard guard(mutex_);
    return applicationLookups_;
}

std::vector<bool> FakeWorkspace::requestsOffMainThread() const {
    std::lock_guard guard(mutex_);
    return offMainThread_;
}

void FakeWorkspace::record(Request request) {
    const bool offMain = !Thread::isMainThread();
    std::lock_guard guard(mutex_);
    // Both vectors grow under one lock, so the same index in each describes the same request even
    // when threads race.
    requests_.push_back(std::move(request));
    offMainThread_.push_back(offMain);
}

Expected<void> FakeWorkspace::open(const URL& url) {
    record({Request::Kind::open, {url}, std::nullopt, {}});
    // Taken only after record has returned, because record locks the same mutex and std::mutex is
    // not recursive.
    std::lock_guard guard(mutex_);
    if (failingURLs_.contains(url)) return std::unexpected(failure("Cannot open", url));
    return {};
}

Expected<void> FakeWorkspace::open(const std::vector<URL>& urls, const URL& applicationURL) {
    record({Request::Kind::openWithApplication, urls, applicationURL, {}});
    std::lock_guard guard(mutex_);
    // The application is checked before the URLs, so when both are set to fail the error names the
    // application. Among the URLs, the first failing one in list order is reported.
    if (failingApplications_.contains(applicationURL)) return std::unexpected(failure("Cannot launch", applicationURL));
    for (const auto& url : urls)
        if (failingURLs_.contains(url)) return std::unexpected(failure("Cannot open", url));
    return {};
}

Expected<void> FakeWorkspace::open(const std::vector<URL>& urls, std::string_view withAppBundleIdentifier) {
    const auto identifier = withDesktopSuffix(std::string(withAppBundleIdentifier));
    // The request keeps the identifier as the caller wrote it, while the searches below use the
    // suffixed form.
    record({Request::Kind::openWithIdentifier, urls, std::nullopt, {std::string(withAppBundleIdentifier)}});
    std::lock_guard guard(mutex_);
    const auto known = byIdentifier_.find(identifier);
    // failingApplications_ holds URLs, so only an identifier registered with a URL can fail here.
    if (known != byIdentifier_.end() && failingApplications_.contains(known->second))
        return std::unexpected(failure("Cannot launch", known->second));
    // An identifier in withoutFile_ passes although it has no URL, and can then fail only through
    // the URLs to open.
    if (known == byIdentifier_.end() && !withoutFile_.contains(identifier))
        return std::unexpected(makeError("FakeWorkspace", 1, "Cannot launch " + identifier));
    for (const auto& url : urls)
        if (failingURLs_.contains(url)) return std::unexpected(failure("Cannot open", url));
    return {};
}

Expected<void> FakeWorkspace::launchApplication(const URL& applicationURL, const std::vector<std::string>& arguments) {
    record({Request::Kind::launch, {}, applicationURL, arguments});
    std::lock_guard guard(mutex_);
    if (failingApplications_.contains(applicationURL)) return std::unexpected(failure("Cannot launch", applicationURL));
    return {};
}

Expected<void> FakeWorkspace::activateFileViewerSelecting(const std::vector<URL>& fileURLs) {
    record({Request::Kind::reveal, fileURLs, std::nullopt, {}});
    std::lock_guard guard(mutex_);
    // An empty list succeeds, since there is nothing to match.
    for (const auto& url : fileURLs)
        if (failingURLs_.contains(url)) return std::unexpected(failure("Cannot reveal", url));
    return {};
}

std::optional<URL> FakeWorkspace::urlForApplication(std::string_view bundleIdentifier) const {
    // Without this, an empty identifier would be searched for as ".desktop".
    if (bundleIdentifier.empty()) return std::nullopt;
    std::lock_guard guard(mutex_);
    auto found = byIdentifier_.find(withDesktopSuffix(std::string(bundleIdentifier)));
    if (found == byIdentifier_.end()) return std::nullopt;
    return found->second;
}

std::optional<URL> FakeWorkspace::urlForApplicationToOpen(const URL& url) const {
    std::string key = url.scheme().value_or("");
    // An https URL gives the key "https", a file a.txt gives "file.txt", and a file with an empty
    // extension gives "file." with the dot, which differs from plain "file".
    if (url.isFileURL()) key += "." + url.pathExtension();
    std::lock_guard guard(mutex_);
    // Logged before the search, so URLs without a default application are listed too.
    applicationLookups_.push_back(url);
    auto found = defaults_.find(key);
    if (found == defaults_.end()) return std::nullopt;
    return found->second;
}

std::optional<URL> FakeWorkspace::urlForApplicationNamed(std::string_view name) const {
    // An identifier wins over a name, so a name equal to some identifier finds that application.
    // This call locks the mutex itself and must therefore stay ahead of the lock below.
    if (auto byIdentifier = urlForApplication(name)) return byIdentifier;
    std::lock_guard guard(mutex_);
    auto found = byName_.find(name);
    if (found == byName_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> FakeWorkspace::applicationIdentifier(const URL& applicationURL) const {
    std::lock_guard guard(mutex_);
    // The map is keyed by identifier, so finding one by URL means scanning the values. The result
    // carries the ".desktop" suffix, whatever form was registered.
    for (const auto& [identifier, url] : byIdentifier_)
        if (url == applicationURL) return identifier;
    return std::nullopt;
}

} // namespace kolvane
