/*
 * Formats system versions and works out which processor the machine has and whether the process is
 * translated. The translation query is passed in as a function; currentProcessType turns its
 * number or error into a type, and currentCPUType builds on that answer where the build alone
 * cannot tell.
 */
#include "KolvaneKit/System/SystemInformation.hpp"

#include <fmt/format.h>

#include <cerrno>

namespace kolvane {

std::string versionString(const OperatingSystemVersion& version) {
    return fmt::format("{}.{}.{}", version.majorVersion, version.minorVersion, version.patchVersion);
}

// The comparison is case-sensitive, so "ARM64" gives nothing.
std::optional<SystemInformation::CPUType> SystemInformation::cpuType(std::string_view rawValue) {
    if (rawValue == "x86_64") return CPUType::x86_64;
    if (rawValue == "arm64") return CPUType::arm64;
    return std::nullopt;
}

std::string_view SystemInformation::rawValue(CPUType type) {
    return type == CPUType::arm64 ? "arm64" : "x86_64";
}

std::optional<SystemInformation::ProcessTranslationType>
SystemInformation::processTranslationType(std::int32_t rawValue) {
    // Numbers are matched one by one rather than cast, so a value such as 7 gives nothing instead
    // of an enum value without a name.
    switch (rawValue) {
    case 0:
        return ProcessTranslationType::native;
    case 1:
        return ProcessTranslationType::emulated;
    case -1:
        return ProcessTranslationType::unknown;
    default:
        return std::nullopt;
    }
}

std::string_view SystemInformation::displayString(ProcessTranslationType type) {
    switch (type) {
    case ProcessTranslationType::native:
        return "native";
    case ProcessTranslationType::emulated:
        return "emulated";
    case ProcessTranslationType::unknown:
        return "unknown";
    }
    // Reached only by a value outside the named enumerators.
    return "unknown";
}

SystemInformation::TranslationQuery SystemInformation::systemTranslationQuery() {
    return []() -> std::expected<std::int32_t, int> { return std::unexpected(ENOENT); };
}

SystemInformation::CPUType SystemInformation::currentCPUType(const TranslationQuery& query) {
#if defined(__aarch64__)
    (void)query;
    // An arm64 build settles the answer by itself, so the query is not called.
    return CPUType::arm64;
#else
    // Only a certain "emulated" points to arm64; an unknown state falls back to the build's own
    // x86_64.
    return currentProcessType(query) == ProcessTranslationType::emulated ? CPUType::arm64 : CPUType::x86_64;
#endif
}

SystemInformation::ProcessTranslationType SystemInformation::currentProcessType(const TranslationQuery& query) {
    // Calling an empty function would throw, so an empty query is treated as an unknown name and
    // ends up as native.
    const std::expected<std::int32_t, int> result = query ? query() : std::unexpected(ENOENT);
    if (!result) return result.error() == ENOENT ? ProcessTranslationType::native : ProcessTranslationType::unknown;
    // Both an explicit -1 and an unlisted number such as 7 end as unknown.
    return processTranslationType(*result).value_or(ProcessTranslationType::unknown);
}

} // namespace kolvane
