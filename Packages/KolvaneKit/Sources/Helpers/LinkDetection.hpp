#pragma once
#include "Platform/Foundation/URL.hpp"

#include <string_view>
#include <vector>

namespace kolvane {

// Links found in free text by the process-wide link detector.
struct LinkDetection {
    // Each link's own text parsed as a URL, in text order; a bare host name
    // stays a URL without scheme, exactly as written. Text that does not parse
    // as a URL is left out.
    static std::vector<URL> detectLinks(std::string_view text);
    static bool containsLink(std::string_view text);
    // The text is exactly one link, and nothing else.
    static bool isLink(std::string_view text);

    LinkDetection() = delete;
};

} // namespace kolvane
