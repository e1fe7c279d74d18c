/*
 * Opens or creates the file, refusing a link as its last path component, forces its mode to 0600
 * and closes it again.
 */
#include "KolvaneKit/Storage/PrivateFile.hpp"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kolvane {

Result<Unit> makePrivateFile(const std::filesystem::path& file, std::string_view description) {
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return std::unexpected(KolvaneError::wrapping(makePOSIXError("Could not open " + std::string(description))));
    // The mode passed to open counts only for a new file, so one that already existed with wider
    // rights is narrowed here.
    const bool madePrivate = ::fchmod(descriptor, 0600) == 0;
    ::close(descriptor);
    if (!madePrivate)
        return std::unexpected(KolvaneError::wrapping(makePOSIXError("Could not make " + file.string() + " private")));
    return Unit{};
}

} // namespace kolvane
