// The checks of an extension's zip archive before it is unpacked: any bytes are
// refused with an error or pass, without reading past the file or allocating
// what the archive merely claims.
//
// The archive lives in a memory file, replaced for each input, so nothing
// touches the disk and nothing is left between inputs.

#include "KolvaneCommands/Commands/PackageArchive.hpp"
#include "fuzz/support/FuzzInput.hpp"

#include <string>
#include <sys/mman.h>
#include <unistd.h>

using namespace kolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int file = ::memfd_create("archive.zip", MFD_CLOEXEC);
    if (file < 0) return 0;
    std::size_t written = 0;
    while (written < size) {
        auto n = ::write(file, data + written, size - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    if (written == size) {
        // Small limits too, so that inputs reach the limit checks.
        (void)PackageArchive::checkEntries("/proc/self/fd/" + std::to_string(file), {});
        (void)PackageArchive::checkEntries("/proc/self/fd/" + std::to_string(file), {.entries = 3, .bytes = 1000});
    }
    ::close(file);
    return 0;
}
