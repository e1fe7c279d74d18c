#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

// A content type in reverse-DNS form ("public.png"), from a fixed table of
// known types. Types form a conformance graph: every PNG image is an image,
// every image is data. Filename extensions and MIME types map to types and
// back; the first one listed for a type is its preferred one.
class ContentType {
  public:
    // Known types by identifier; absent for identifiers the table lacks.
    static std::optional<ContentType> withIdentifier(std::string_view identifier);
    // The type for a filename extension (without the dot, any letter case).
    // With a constraint, only a type that conforms to it is returned, so that
    // "xml" under public.image finds nothing rather than public.xml.
    static std::optional<ContentType> withFilenameExtension(std::string_view extension,
                                                            std::optional<ContentType> conformingTo = std::nullopt);
    // The type for a MIME type ("image/png"; parameters such as "; charset=utf-8" are ignored).
    static std::optional<ContentType> withMIMEType(std::string_view mimeType,
                                                   std::optional<ContentType> conformingTo = std::nullopt);
    // The type of an item on disk: public.folder for a folder (links followed),
    // the extension's type for a file, public.data for a file of unknown type;
    // absent when nothing is there.
    static std::optional<ContentType> ofItem(const std::filesystem::path& path);

    // Well-known types.
    static ContentType item();
    static ContentType content();
    static ContentType data();
    static ContentType directory();
    static ContentType folder();
    static ContentType text();
    static ContentType plainText();
    static ContentType utf8PlainText();
    static ContentType sourceCode();
    static ContentType json();
    static ContentType image();
    static ContentType png();
    static ContentType jpeg();
    static ContentType archive();
    static ContentType zip();
    static ContentType url();
    static ContentType fileURL();
    static ContentType executable();
    static ContentType applicationBundle();

    const std::string& identifier() const;
    std::optional<std::string> preferredFilenameExtension() const;
    std::optional<std::string> preferredMIMEType() const;
    const std::vector<std::string>& filenameExtensions() const;
    const std::vector<std::string>& mimeTypes() const;
    // Every type this one conforms to, itself excluded, nearest first, each once.
    std::vector<ContentType> supertypes() const;

    // True for the type itself and for every type above it in the graph.
    bool conforms(const ContentType& other) const;
    bool isSupertype(const ContentType& other) const { return other.conforms(*this); }

    bool operator==(const ContentType& other) const { return entry_ == other.entry_; }

    struct Entry;

  private:
    explicit ContentType(const Entry* entry) : entry_(entry) {}
    const Entry* entry_;
};

} // namespace kolvane

template <> struct std::hash<kolvane::ContentType> {
    std::size_t operator()(const kolvane::ContentType& type) const noexcept {
        return std::hash<std::string>{}(type.identifier());
    }
};
