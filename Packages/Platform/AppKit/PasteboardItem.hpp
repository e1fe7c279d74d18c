#pragma once
#include "Platform/AppKit/Image.hpp"
#include "Platform/Foundation/URL.hpp"
#include "Platform/Foundation/Value.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kolvane {

// One item of a pasteboard: the same content in several types, each type once,
// in the order the types were first set.
class PasteboardItem {
  public:
    PasteboardItem() = default;

    // A URL as its absolute text ("public.url", and "public.file-url" for a file
    // URL) and as plain text: a file URL's path, any other URL's absolute text.
    static PasteboardItem withURL(const URL& url);
    // The image's data under its own type identifier.
    static PasteboardItem withImage(const Image& image);

    std::vector<std::string> types() const;
    std::optional<Bytes> data(std::string_view type) const;
    // The data of the type as text (bytes as they are).
    std::optional<std::string> string(std::string_view type) const;
    // Replaces the type's data, or adds the type at the end. False for an empty type.
    bool setData(Bytes data, std::string_view type);
    bool setString(std::string_view text, std::string_view type);
    bool isEmpty() const { return entries_.empty(); }

    bool operator==(const PasteboardItem&) const = default;

  private:
    std::vector<std::pair<std::string, Bytes>> entries_;
};

} // namespace kolvane
