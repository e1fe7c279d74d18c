#pragma once
#include <string_view>

namespace kolvane {

// Whether outside text can name one entry of a folder: not empty, not "." or
// "..", no "/" and no NUL. Check before joining it to a path.
inline bool isPlainPathComponent(std::string_view text) {
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string_view::npos &&
           text.find('\0') == std::string_view::npos;
}

} // namespace kolvane
