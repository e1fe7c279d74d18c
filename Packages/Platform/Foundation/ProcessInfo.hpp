#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

// Facts about the running process and its user. Nothing is cached: every call
// reads the environment afresh, so tests may change HOME and the XDG variables.
class ProcessInfo {
  public:
    // The executable's file name.
    static std::string processName();
    // An environment variable; an empty variable counts as unset.
    static std::optional<std::string> environment(std::string_view name);
    // HOME, else the password entry's home folder.
    static std::filesystem::path homeDirectory();
    // The login name of the user running the process.
    static std::string userName();
    // $XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_CACHE_HOME with their defaults under the home folder.
    // A relative value is ignored like an unset one, as the XDG rules ask.
    static std::filesystem::path configHome();
    static std::filesystem::path dataHome();
    static std::filesystem::path cacheHome();
    // The folder of the running executable.
    static std::filesystem::path executableDirectory();
    // The running executable itself.
    static std::filesystem::path executablePath();
    // The bytes of memory that the process holds resident now; absent when the system does not tell.
    static std::optional<std::uint64_t> residentMemorySize();
};

} // namespace kolvane
