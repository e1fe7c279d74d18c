/*
 * Stores one item's data as a short list of type and bytes pairs, searched linearly, so that the
 * order of first setting is kept. Text goes through the same path as bytes, with no conversion
 * either way.
 */
#include "Platform/AppKit/PasteboardItem.hpp"

#include "Platform/AppKit/PasteboardType.hpp"

#include <algorithm>

namespace kolvane {

// A file URL yields three entries and any other URL two; the plain text entry is the one a
// pasteboard announces to its back end.
PasteboardItem PasteboardItem::withURL(const URL& url) {
    PasteboardItem item;
    item.setString(url.absoluteString(), PasteboardType::url);
    if (url.isFileURL()) item.setString(url.absoluteString(), PasteboardType::fileURL);
    item.setString(url.isFileURL() ? url.path() : url.absoluteString(), PasteboardType::string);
    return item;
}

PasteboardItem PasteboardItem::withImage(const Image& image) {
    PasteboardItem item;
    item.setData(image.data(), image.typeIdentifier());
    return item;
}

std::vector<std::string> PasteboardItem::types() const {
    std::vector<std::string> types;
    types.reserve(entries_.size());
    for (const auto& entry : entries_)
        types.push_back(entry.first);
    return types;
}

std::optional<Bytes> PasteboardItem::data(std::string_view type) const {
    // The projection views each stored name as a string_view, so the search builds no temporary
    // strings.
    auto found = std::ranges::find(entries_, type, [](const auto& entry) { return std::string_view(entry.first); });
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> PasteboardItem::string(std::string_view type) const {
    auto bytes = data(type);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

bool PasteboardItem::setData(Bytes data, std::string_view type) {
    if (type.empty()) return false;
    auto found = std::ranges::find(entries_, type, [](const auto& entry) { return std::string_view(entry.first); });
    if (found != entries_.end())
        found->second = std::move(data);
    else
        entries_.emplace_back(std::string(type), std::move(data));
    return true;
}

bool PasteboardItem::setString(std::string_view text, std::string_view type) {
    return setData(Bytes(text.begin(), text.end()), type);
}

} // namespace kolvane
