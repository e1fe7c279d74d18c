/*
 * Reads the kernel's release text through uname and parses up to three dot-separated numbers from
 * its front.
 */
#include "Platform/Foundation/OperatingSystemVersion.hpp"

#include <sys/utsname.h>

#include <array>
#include <charconv>

namespace kolvane {

OperatingSystemVersion OperatingSystemVersion::current() {
    utsname names{};
    // A failed call gives version 0.0.0.
    if (::uname(&names) != 0) return {};
    return fromRelease(names.release);
}

OperatingSystemVersion OperatingSystemVersion::fromRelease(std::string_view release) {
    std::array<std::int64_t, 3> parts{};
    for (auto& part : parts) {
        auto [end, error] = std::from_chars(release.data(), release.data() + release.size(), part);
        if (error != std::errc()) {
            part = 0;
            break;
        }
        release.remove_prefix(static_cast<std::size_t>(end - release.data()));
        // Anything but a dot ends the reading: "6.1-rc2" gives 6, 1 and 0.
        if (!release.starts_with('.')) break;
        release.remove_prefix(1);
    }
    return {parts[0], parts[1], parts[2]};
}

} // namespace kolvane
