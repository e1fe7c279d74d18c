/*
 * Compiles a pattern without regard to case and returns it by value, so callers have no error to
 * handle: a bad pattern ends the process here.
 */
#include "KolvaneKit/Extensions/RegularExpression+CaseInsensitive.hpp"

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

namespace kolvane {

RegularExpression caseInsensitiveRegularExpression(std::string_view pattern) {
    RegularExpression::Options options;
    options.caseInsensitive = true;
    auto expression = RegularExpression::make(pattern, options);
    if (!expression) {
        fmt::print(stderr, "Fatal error: Invalid regular expression {}: {}\n", pattern,
                   expression.error()->localizedDescription());
        // abort need not flush open streams, so the message is pushed out first.
        std::fflush(stderr);
        std::abort();
    }
    return std::move(*expression);
}

} // namespace kolvane
