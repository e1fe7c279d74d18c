#pragma once
#include <compare>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

// A URL value with the semantics that the system relies on: absolute URLs and
// references without a scheme, file URLs with path components, query items,
// and one exact, stable absolute string (equality compares it).
//
// The absolute string is the text exactly as parsed or built: nothing is
// normalised behind the caller's back, so a URL written out and read back is
// equal to itself. Parsing follows RFC 3986 strictly: spaces, non-ASCII text,
// characters outside the grammar ("<", ">", "\"", "{", "|", ...), broken
// percent escapes, a second "#" and a first path segment with ":" but no valid
// scheme in front are refused. Built URLs percent-encode what needs it.
class URL {
  public:
    // Parses an RFC 3986 reference. Absent when the text is not a valid URL.
    static std::optional<URL> parse(std::string_view text);
    // A file URL for an absolute path (a relative path is taken from the current folder).
    // Directories end with "/"; when isDirectory is absent, the file system is asked.
    static URL fileURL(const std::filesystem::path& path, std::optional<bool> isDirectory = std::nullopt);

    const std::string& absoluteString() const { return text_; }
    std::optional<std::string> scheme() const;
    bool isFileURL() const;
    std::optional<std::string> host() const;
    std::optional<int> port() const;
    // The percent-decoded path; for a file URL, without the trailing "/" of a folder.
    std::string path() const;
    std::vector<std::string> pathComponents() const;
    std::string lastPathComponent() const;
    std::string pathExtension() const;
    bool hasDirectoryPath() const;
    std::optional<std::string> query() const;
    std::optional<std::string> fragment() const;

    // The decoded user name of the authority, when there is one.
    std::optional<std::string> user() const;

    // The component is percent-encoded as needed ("/" inside it separates
    // components). isDirectory true ends the path with "/"; when absent, a file
    // URL asks the file system and other URLs keep the component as given.
    // Query and fragment stay.
    URL appendingPathComponent(std::string_view component, std::optional<bool> isDirectory = std::nullopt) const;
    // The parent folder, ending with "/"; the root stays the root.
    URL deletingLastPathComponent() const;
    URL appendingPathExtension(std::string_view extension) const;
    URL deletingPathExtension() const;

    // The reference resolved against this URL as its base (RFC 3986, section 5);
    // absent when the reference does not parse.
    std::optional<URL> resolving(std::string_view reference) const;

    // The file-system path of a file URL.
    std::filesystem::path filePath() const { return std::filesystem::path(path()); }

    bool operator==(const URL& other) const { return text_ == other.text_; }
    std::strong_ordering operator<=>(const URL& other) const { return text_ <=> other.text_; }

  private:
    explicit URL(std::string text) : text_(std::move(text)) {}
    // This URL with another percent-encoded path; itself when that makes no valid URL.
    URL withRawPath(std::string_view path) const;

    std::string text_;
};

} // namespace kolvane

template <> struct std::hash<kolvane::URL> {
    std::size_t operator()(const kolvane::URL& url) const noexcept {
        return std::hash<std::string>{}(url.absoluteString());
    }
};
