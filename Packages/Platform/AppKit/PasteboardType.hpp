#pragma once
#include <string_view>

namespace kolvane {

// The pasteboard types that the platform itself writes and reads.
namespace PasteboardType {
// UTF-8 text; what the desktop back end hands to the system clipboard.
inline constexpr std::string_view string = "public.utf8-plain-text";
// The absolute text of any URL.
inline constexpr std::string_view url = "public.url";
// The absolute text of a file URL.
inline constexpr std::string_view fileURL = "public.file-url";
inline constexpr std::string_view png = "public.png";
inline constexpr std::string_view tiff = "public.tiff";
} // namespace PasteboardType

} // namespace kolvane
