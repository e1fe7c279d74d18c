#include "Platform/Crypto/SHA256.hpp"

// GLib's digests rather than OpenSSL's: both executables load GLib anyway (the
// service with the engine, the launcher with GIO), so digests add no library to
// either start. They are slower than OpenSSL's (about 130 MB/s), which matters
// nowhere they are used: the API script is checked once per service process.
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kolvane {

namespace {

struct ChecksumFree {
    void operator()(GChecksum* checksum) const { g_checksum_free(checksum); }
};

[[noreturn]] void digestFailed() {
    std::fputs("SHA256: GLib could not compute a digest\n", stderr);
    std::abort();
}

} // namespace

SHA256::Digest SHA256::hash(const void* data, std::size_t size) {
    std::unique_ptr<GChecksum, ChecksumFree> checksum(g_checksum_new(G_CHECKSUM_SHA256));
    if (!checksum) digestFailed();
    // GLib takes signed lengths: larger inputs go in pieces.
    constexpr std::size_t kLargestPiece = std::size_t{1} << 30;
    const auto* bytes = static_cast<const guchar*>(data);
    for (std::size_t done = 0; done < size;) {
        const auto piece = std::min(size - done, kLargestPiece);
        g_checksum_update(checksum.get(), bytes + done, static_cast<gssize>(piece));
        done += piece;
    }
    Digest digest{};
    gsize length = digest.size();
    g_checksum_get_digest(checksum.get(), digest.data(), &length);
    if (length != digest.size()) digestFailed();
    return digest;
}

bool SHA256::equal(const Digest& a, const Digest& b) {
    // Every byte is compared whatever the first difference, so the time tells nothing of where it is.
    volatile std::uint8_t difference = 0;
    for (std::size_t index = 0; index < a.size(); ++index)
        difference = static_cast<std::uint8_t>(difference | (a[index] ^ b[index]));
    return difference == 0;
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
