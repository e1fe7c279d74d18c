#pragma once
#include "Platform/Foundation/OperatingSystemVersion.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

// The operating-system version as "major.minor.patch", always all three ("11.2.0").
std::string versionString(const OperatingSystemVersion& version);

// Facts about the processor and the process.
class SystemInformation {
  public:
    enum class CPUType { x86_64, arm64 };
    // Made only from exactly "x86_64" or "arm64".
    static std::optional<CPUType> cpuType(std::string_view rawValue);
    static std::string_view rawValue(CPUType type);

    // Whether the process runs as built for the machine or translated.
    enum class ProcessTranslationType : std::int32_t { native = 0, emulated = 1, unknown = -1 };
    static std::optional<ProcessTranslationType> processTranslationType(std::int32_t rawValue);
    // "native", "emulated" or "unknown".
    static std::string_view displayString(ProcessTranslationType type);

    // The answer of the system to "is this process translated": the number it
    // gives, or the error number of a failed query.
    using TranslationQuery = std::function<std::expected<std::int32_t, int>()>;
    // The query this system answers: Linux runs no translated processes and
    // knows no such name, so it fails with ENOENT.
    static TranslationQuery systemTranslationQuery();

    // The machine's processor, not the build's: an x86_64 build that runs
    // translated is on an arm64 machine.
    static CPUType currentCPUType(const TranslationQuery& query = systemTranslationQuery());
    // 0 is native, 1 emulated, any other number unknown; a query that fails
    // because the name is unknown (ENOENT) is native, any other failure unknown.
    static ProcessTranslationType currentProcessType(const TranslationQuery& query = systemTranslationQuery());

    SystemInformation() = delete;
};

} // namespace kolvane
