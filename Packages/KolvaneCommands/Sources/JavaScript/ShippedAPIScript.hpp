#pragma once
#include "Platform/Foundation/URL.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace kolvane {

// The API script this build ships, as last read from its file and found to be
// that script, with what identified the file before that reading. A load whose
// file is still the same takes the text from here instead of reading, decoding
// and hashing 80 kB again; a file that changed in any way (replaced, written,
// touched) is read and checked anew. Process-wide, for loads and spare engines
// alike; thread-safe.
class ShippedAPIScript {
  public:
    // What tells one version of a file from another: device, inode, size and the
    // modification and status-change times.
    struct Stamp {
        unsigned long long device = 0;
        unsigned long long inode = 0;
        long long size = 0;
        long long modified = 0; // nanoseconds
        long long changed = 0;  // nanoseconds
        bool operator==(const Stamp&) const = default;
    };

    // The file's stamp, taken before it is read; nothing when the file cannot be
    // stat'ed or changed so recently that a change right after it could keep the
    // same times (file times advance in steps coarser than a nanosecond).
    static std::optional<Stamp> stamp(const URL& file);

    // Whether the text is exactly the script this build ships (its SHA-256 digest
    // is the one the build computed). A text found valid before is not hashed
    // again. A valid text, read from `file` after `stamp` was taken, is
    // remembered with both.
    static bool check(const std::string& text, const URL& file, const std::optional<Stamp>& stamp);

    // The text last found valid, when it was read from this file and the file's
    // stamp is still the one taken before that reading; else null.
    static std::shared_ptr<const std::string> unchanged(const URL& file);

    // Forgets the remembered text, and sets how long ago a file must have changed
    // for its stamp to count (absent: the default of two seconds). Tests only.
    static void resetForTesting(std::optional<std::chrono::nanoseconds> settled = std::nullopt);
};

} // namespace kolvane
