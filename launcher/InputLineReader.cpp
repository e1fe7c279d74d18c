/*
 * Joins pieces into lines: after "ab\ncd" the handler has "ab" and "cd" stays pending. Blank lines
 * are handed on too, but finish() adds none when nothing is pending.
 */
#include "launcher/InputLineReader.hpp"

#include <utility>

namespace kolvane::launcher {

void InputLineReader::append(std::string_view bytes) {
    for (auto end = bytes.find('\n'); end != std::string_view::npos; end = bytes.find('\n')) {
        pending_.append(bytes.substr(0, end));
        handler_(std::exchange(pending_, {}));
        bytes.remove_prefix(end + 1);
    }
    pending_.append(bytes);
}

void InputLineReader::finish() {
    if (!pending_.empty()) handler_(std::exchange(pending_, {}));
}

} // namespace kolvane::launcher
