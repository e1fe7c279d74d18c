// An extension's zip archive from the check of its central directory to the
// unpacked folder: any bytes are refused with an error or pass, without reading
// past the file or allocating what the archive merely claims. Each input is also
// unpacked (whatever the check said, so that what an archive declares and what
// it holds may disagree) into a folder that afterwards holds only files and
// folders, within the limits, with our modes, whether unpacking failed or not.
//
// The archive lives in a memory file, replaced for each input; the folder it is
// unpacked into is emptied after each input, so nothing is left between inputs.

#include "KolvaneCommands/Commands/PackageArchive.hpp"
#include "fuzz/support/FuzzFolder.hpp"
#include "fuzz/support/FuzzInput.hpp"

#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kolvane;
namespace fs = std::filesystem;

namespace {

constexpr PackageArchive::Limits kUnpackLimits{.entries = 64, .bytes = 256 * 1024};

// What unpacking may leave, even when it failed part way.
void checkUnpackedFolder(const fs::path& folder) {
    std::uint64_t bytes = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator walk(folder, error), end; !error && walk != end; walk.increment(error)) {
        struct stat status {};
        if (::lstat(walk->path().c_str(), &status) != 0) fuzz::violated("an unpacked item vanished");
        if (S_ISREG(status.st_mode)) {
            bytes += static_cast<std::uint64_t>(status.st_size);
            if ((status.st_mode & 07777 & ~mode_t(0644)) != 0) fuzz::violated("a file has modes beyond 0644");
        } else if (S_ISDIR(status.st_mode)) {
            if ((status.st_mode & 07777 & ~mode_t(0755)) != 0) fuzz::violated("a folder has modes beyond 0755");
        } else {
            fuzz::violated("unpacking made something that is not a file or a folder");
        }
    }
    if (error) fuzz::violated("the unpacked folder cannot be walked");
    if (bytes > kUnpackLimits.bytes) fuzz::violated("unpacking wrote more bytes than the limit");
}

} // namespace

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
        const auto path = "/proc/self/fd/" + std::to_string(file);
        // Small limits too, so that inputs reach the limit checks.
        (void)PackageArchive::checkEntries(path, {});
        (void)PackageArchive::checkEntries(path, {.entries = 3, .bytes = 1000});

        if (auto archive = PackageArchive::open(path)) {
            const auto folder = fuzz::scratchFolder() / "unpacked";
            fs::create_directory(folder);
            if (archive->unpack(folder, kUnpackLimits)) {
                (void)PackageArchive::checkUnpacked(folder, kUnpackLimits);
                (void)PackageArchive::packageRoot(URL::fileURL(folder, true));
            }
            checkUnpackedFolder(folder);
            std::error_code error;
            fs::remove_all(folder, error);
            if (error) fuzz::violated("the unpacked folder cannot be removed");
        }
    }
    ::close(file);
    return 0;
}
