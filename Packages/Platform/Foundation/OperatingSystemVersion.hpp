#pragma once
#include <cstdint>
#include <string_view>

namespace kolvane {

// The version of the running operating system: on Linux, the kernel's release.
struct OperatingSystemVersion {
    std::int64_t majorVersion = 0;
    std::int64_t minorVersion = 0;
    std::int64_t patchVersion = 0;

    static OperatingSystemVersion current();
    // The leading "major.minor.patch" numbers of a release text such as
    // "6.1.0-18-amd64"; missing or unreadable parts are 0.
    static OperatingSystemVersion fromRelease(std::string_view release);

    bool operator==(const OperatingSystemVersion&) const = default;
};

} // namespace kolvane
