#pragma once
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace kolvane {

// Finds links in free text: URLs with a scheme ("https://example.com/a?b",
// "mailto:someone@example.com"), bare host names with a known top-level domain
// ("www.example.com", "example.org/path"), and e-mail addresses. Surrounding
// brackets, quotes and closing punctuation are not part of a link. Immutable
// once made: one detector may be used from many threads at once.
class DataDetector {
  public:
    enum class Kind { link, emailAddress };

    struct Match {
        // UTF-8 byte range in the searched text.
        std::size_t location = 0;
        std::size_t length = 0;
        Kind kind = Kind::link;

        bool operator==(const Match&) const = default;
    };

    static std::shared_ptr<const DataDetector> makeLinkDetector();

    // The links in text order.
    std::vector<Match> matches(std::string_view text) const;

  private:
    struct Impl;
    explicit DataDetector(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

} // namespace kolvane
