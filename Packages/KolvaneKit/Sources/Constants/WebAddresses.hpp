#pragma once
#include <string_view>

namespace kolvane {

// The addresses of the maker's web pages that the launcher links to.
inline constexpr std::string_view kWebsiteAddress = "https://www.kolvane.com";
inline constexpr std::string_view kSocialProfileAddress = "https://x.com/kolvaneapp";
inline constexpr std::string_view kScriptCommandsDocumentationAddress = "https://github.com/kolvane/script-commands";

} // namespace kolvane
