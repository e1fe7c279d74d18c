#include "Platform/Crypto/SHA256.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kolvane {

SHA256::Digest SHA256::hash(const void* data, std::size_t size) {
    // GLib's digest: the library is loaded anyway (the engine and the desktop
    // layer need it), where loading and starting OpenSSL would add to every start.
    std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(g_checksum_new(G_CHECKSUM_SHA256),
                                                                    &g_checksum_free);
    if (!checksum) {
        std::fputs("SHA256: GLib could not make a digest\n", stderr);
        std::abort();
    }
    // GLib takes a signed length: large inputs go in pieces.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    const auto* bytes = static_cast<const guchar*>(data);
    for (std::size_t done = 0; done < size;) {
        const std::size_t piece = std::min(kPiece, size - done);
        g_checksum_update(checksum.get(), bytes + done, static_cast<gssize>(piece));
        done += piece;
    }
    Digest digest{};
    gsize length = digest.size();
    g_checksum_get_digest(checksum.get(), digest.data(), &length);
    if (length != digest.size()) {
        std::fputs("SHA256: GLib gave a digest of the wrong size\n", stderr);
        std::abort();
    }
    return digest;
}

std::string SHA256::hexString(const Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (auto byte : digest) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

} // namespace kolvane
