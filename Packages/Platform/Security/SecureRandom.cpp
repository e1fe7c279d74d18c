/*
 * Fills buffers from the kernel's random source, aborting the process on failure, so callers have
 * no error to handle.
 */
#include "Platform/Security/SecureRandom.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/random.h>

namespace kolvane {

void SecureRandom::fill(std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        // May deliver fewer bytes than asked, so the loop advances and requests the rest.
        ssize_t got = getrandom(data, size, 0);
        if (got < 0) {
            // A signal interrupted the call; try again.
            if (errno == EINTR) continue;
            std::fputs("SecureRandom: the system has no random bytes to give\n", stderr);
            std::abort();
        }
        data += got;
        size -= static_cast<std::size_t>(got);
    }
}

std::vector<std::uint8_t> SecureRandom::bytes(std::size_t count) {
    std::vector<std::uint8_t> result(count);
    fill(result.data(), result.size());
    return result;
}

} // namespace kolvane
