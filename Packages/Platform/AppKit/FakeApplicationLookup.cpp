/*
 * Answers lookups from maps that a test fills, with one mutex around every access to them. The
 * setters replace earlier entries, while addApplication appends to a type's list and settles its
 * default. Queries for a type's default or list note the type asked about; typing a path or asking
 * for a scheme does not.
 */
#include "Platform/AppKit/FakeApplicationLookup.hpp"

#include "Platform/CoreServices/ContentType.hpp"

#include <algorithm>
#include <system_error>

namespace kolvane {

void FakeApplicationLookup::addApplication(std::string contentType, Application application, bool isDefault) {
    std::lock_guard guard(lock_);
    // Must come before the next line, which moves from both arguments. With A and B added plainly
    // and then C as the default, the list is A, B, C and the default changes from A to C.
    if (isDefault || !defaults_.contains(contentType)) defaults_.insert_or_assign(contentType, application);
    applications_[std::move(contentType)].push_back(std::move(application));
}

void FakeApplicationLookup::setContentType(const std::filesystem::path& path, std::string contentType) {
    std::lock_guard guard(lock_);
    contentTypes_.insert_or_assign(path, std::move(contentType));
}

void FakeApplicationLookup::setURLSchemeHandler(std::string scheme, Application application) {
    std::lock_guard guard(lock_);
    schemes_.insert_or_assign(std::move(scheme), std::move(application));
}

std::vector<std::string> FakeApplicationLookup::queriedContentTypes() const {
    std::lock_guard guard(lock_);
    return queried_;
}

std::string FakeApplicationLookup::contentType(const std::filesystem::path& path) const {
    {
        std::lock_guard guard(lock_);
        // Registered types win over the disk, so the item need not exist.
        if (auto found = contentTypes_.find(path); found != contentTypes_.end()) return found->second;
    }
    std::error_code error;
    // The error_code overload returns false instead of throwing when the item is missing or cannot
    // be examined, and the extension then decides.
    if (std::filesystem::is_directory(path, error)) return "inode/directory";
    if (auto type = ContentType::withFilenameExtension(path.extension().string())) {
        if (auto mime = type->preferredMIMEType()) return *mime;
    }
    return "application/octet-stream";
}

std::optional<Application> FakeApplicationLookup::defaultApplication(std::string_view contentType) const {
    std::lock_guard guard(lock_);
    // Noted before the search, so types without an application are listed too.
    queried_.emplace_back(contentType);
    if (auto found = defaults_.find(contentType); found != defaults_.end()) return found->second;
    return std::nullopt;
}

std::vector<Application> FakeApplicationLookup::applications(std::string_view contentType) const {
    std::lock_guard guard(lock_);
    queried_.emplace_back(contentType);
    if (auto found = applications_.find(contentType); found != applications_.end()) return found->second;
    return {};
}

std::optional<Application> FakeApplicationLookup::defaultApplicationForURLScheme(std::string_view scheme) const {
    std::lock_guard guard(lock_);
    if (auto found = schemes_.find(scheme); found != schemes_.end()) return found->second;
    return std::nullopt;
}

} // namespace kolvane
