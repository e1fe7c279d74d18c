#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace kolvane::fuzz {

// One private folder for the whole run of a target that works on files (in
// memory where the machine has /dev/shm), removed when the process exits. A
// harness empties what it made there after each input.
inline const std::filesystem::path& scratchFolder() {
    static const std::filesystem::path made = [] {
        std::string pattern =
            std::filesystem::exists("/dev/shm") ? "/dev/shm/kolvane-fuzz-XXXXXX" : "/tmp/kolvane-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchFolder(), ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return made;
}

} // namespace kolvane::fuzz
