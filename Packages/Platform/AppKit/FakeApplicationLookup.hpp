#pragma once
#include "Platform/AppKit/ApplicationLookup.hpp"

#include <map>
#include <mutex>

namespace kolvane {

// An application database held in memory, for tests: applications are
// registered per content type, and items are typed by their registered type,
// else by kind (a folder is "inode/directory") and filename extension.
class FakeApplicationLookup final : public ApplicationLookup {
  public:
    // Adds the application for the type, after those already there; the first
    // one added, or one added as the default, is the type's default.
    void addApplication(std::string contentType, Application application, bool isDefault = false);
    void setContentType(const std::filesystem::path& path, std::string contentType);
    void setURLSchemeHandler(std::string scheme, Application application);

    // Every content type that a lookup asked about, in order.
    std::vector<std::string> queriedContentTypes() const;

    std::string contentType(const std::filesystem::path& path) const override;
    std::optional<Application> defaultApplication(std::string_view contentType) const override;
    std::vector<Application> applications(std::string_view contentType) const override;
    std::optional<Application> defaultApplicationForURLScheme(std::string_view scheme) const override;

  private:
    mutable std::mutex lock_;
    // All guarded by lock_.
    std::map<std::string, std::vector<Application>, std::less<>> applications_;
    std::map<std::string, Application, std::less<>> defaults_;
    std::map<std::filesystem::path, std::string> contentTypes_;
    std::map<std::string, Application, std::less<>> schemes_;
    mutable std::vector<std::string> queried_;
};

} // namespace kolvane
