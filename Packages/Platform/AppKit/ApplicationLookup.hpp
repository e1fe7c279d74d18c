#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

// An installed application, as the desktop's application database lists it.
struct Application {
    // The desktop file identifier, e.g. "org.example.Editor.desktop".
    std::string identifier;
    std::string name;
    // The desktop file that describes the application; its file URL stands for the application.
    std::filesystem::path path;

    bool operator==(const Application&) const = default;
};

// Which applications open which content, and what an item's content type is.
// Content types are MIME types ("text/plain", "inode/directory" for folders).
// Implementations are safe to call from any thread.
class ApplicationLookup {
  public:
    virtual ~ApplicationLookup() = default;

    // The type of the item at the path, from its content and name; for a missing
    // item, guessed from its name alone. "application/octet-stream" when unknown.
    virtual std::string contentType(const std::filesystem::path& path) const = 0;
    // The application that opens the type by default; absent when none does.
    virtual std::optional<Application> defaultApplication(std::string_view contentType) const = 0;
    // Every application that can open the type, the preferred ones first.
    virtual std::vector<Application> applications(std::string_view contentType) const = 0;
    // The application that opens URLs of the scheme ("https", "mailto").
    virtual std::optional<Application> defaultApplicationForURLScheme(std::string_view scheme) const = 0;

    // The desktop's own database, through GIO.
    static std::shared_ptr<ApplicationLookup> system();
    // The lookup the rest of the system uses: the system one unless a test set another.
    static std::shared_ptr<ApplicationLookup> shared();
    // Replaces the shared lookup; nullptr restores the system one.
    static void setShared(std::shared_ptr<ApplicationLookup> lookup);
};

} // namespace kolvane
