#include "KolvaneKit/Helpers/Optional+Additions.hpp"

#include <cstdlib>
#include <unistd.h>

namespace kolvane {

void stopForMissingRequiredValue(const RequiredHint& hint, const char* file, std::uint_least32_t line) {
    std::string reason = "Optional value was nil in " + std::string(file) + ", at line " + std::to_string(line);
    if (hint) {
        if (auto text = hint()) reason += ". Hint: " + *text;
    }
    const std::string report = "Fatal error: " + reason + "\n";
    // One write, straight to the descriptor: nothing buffered is lost by abort().
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, report.data(), report.size());
    std::abort();
}

} // namespace kolvane
