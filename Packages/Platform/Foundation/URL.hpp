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

    URL appendingPathComponent(std::string_view component, std::optional<bool> isDirectory = std::nullopt) const;
    URL deletingLastPathComponent() const;
    URL appendingPathExtension(std::string_view extension) const;
    URL deletingPathExtension() const;

    // The file-system path of a file URL.
    std::filesystem::path filePath() const { return std::filesystem::path(path()); }

    bool operator==(const URL& other) const { return text_ == other.text_; }
    std::strong_ordering operator<=>(const URL& other) const { return text_ <=> other.text_; }

  private:
    explicit URL(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

} // namespace kolvane

template <> struct std::hash<kolvane::URL> {
    std::size_t operator()(const kolvane::URL& url) const noexcept {
        return std::hash<std::string>{}(url.absoluteString());
    }
};
