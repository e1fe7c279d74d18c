/*
 * Hashes a byte span with SHA256 and returns the digest as hexadecimal text.
 */
#include "KolvaneKit/Extensions/Data+Additions.hpp"

#include "Platform/Crypto/SHA256.hpp"

namespace kolvane {

std::string sha256(std::span<const std::uint8_t> data) {
    return SHA256::hexString(SHA256::hash(data.data(), data.size()));
}

} // namespace kolvane
