/*
 * Reads facts about the process from the environment, the password database and /proc/self, with
 * fallbacks where a source gives nothing. The variable lookups go through environment(), which
 * treats an empty variable as unset, so an empty HOME or XDG value moves on to the next source.
 * The XDG folders build on homeDirectory(), and executableDirectory() on executablePath().
 */
#include "Platform/Foundation/ProcessInfo.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

extern char* program_invocation_short_name; // glibc

namespace kolvane {

namespace {

struct PasswordEntry {
    std::string name;
    std::string home;
};

// getpwuid_r puts the entry's strings in a buffer of the caller's. It starts at the system's
// suggested size, or at 1024 bytes when sysconf gives none, and grows until the entry fits.
std::optional<PasswordEntry> passwordEntry(uid_t uid) {
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int status = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the buffer was too small. Doubling stops once it holds 1 MiB, and the
        // lookup then ends as if there were no entry.
        if (status == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A status of 0 without a result means that the user has no entry.
        if (status != 0 || !found) return std::nullopt;
        // The pointers lead into `buffer`, which dies on return, so the strings are copied out.
        return PasswordEntry{found->pw_name ? found->pw_name : "", found->pw_dir ? found->pw_dir : ""};
    }
}

std::filesystem::path xdgDirectory(std::string_view variable, std::string_view fallbackUnderHome) {
    if (auto value = ProcessInfo::environment(variable)) {
        std::filesystem::path path(*value);
        if (path.is_absolute()) return path;
    }
    return ProcessInfo::homeDirectory() / fallbackUnderHome;
}

} // namespace

std::string ProcessInfo::processName() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && !executable.filename().empty()) return executable.filename().string();
    return program_invocation_short_name ? program_invocation_short_name : "";
}

std::optional<std::string> ProcessInfo::environment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

std::filesystem::path ProcessInfo::homeDirectory() {
    if (auto home = environment("HOME")) return *home;
    if (auto entry = passwordEntry(getuid()); entry && !entry->home.empty()) return entry->home;
    // No home anywhere (a stripped-down container): the root keeps paths absolute.
    return "/";
}

std::string ProcessInfo::userName() {
    // The password entry comes first here, the reverse of homeDirectory(), so LOGNAME and USER
    // count only for a user without a named entry.
    if (auto entry = passwordEntry(getuid()); entry && !entry->name.empty()) return entry->name;
    if (auto name = environment("LOGNAME")) return *name;
    if (auto name = environment("USER")) return *name;
    return std::to_string(getuid());
}

std::filesystem::path ProcessInfo::configHome() {
    return xdgDirectory("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path ProcessInfo::dataHome() {
    return xdgDirectory("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path ProcessInfo::cacheHome() {
    return xdgDirectory("XDG_CACHE_HOME", ".cache");
}

std::filesystem::path ProcessInfo::executablePath() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) return executable;
    // If the current folder cannot be read either, current_path gives an empty path and the bare
    // process name remains.
    return std::filesystem::current_path(error) / processName();
}

std::filesystem::path ProcessInfo::executableDirectory() {
    return executablePath().parent_path();
}

std::optional<std::uint64_t> ProcessInfo::residentMemorySize() {
    // The second number of /proc/self/statm: resident pages. Virtual size would
    // mislead: JavaScriptCore reserves far more address space than it uses.
    std::FILE* file = std::fopen("/proc/self/statm", "re");
    if (!file) return std::nullopt;
    unsigned long long size = 0, resident = 0;
    const int read = std::fscanf(file, "%llu %llu", &size, &resident);
    std::fclose(file);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // Both numbers must have been read, since the resident count is the second. With 4096-byte
    // pages, 2500 resident pages give 10240000 bytes.
    if (read != 2 || pageSize <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(pageSize);
}

} // namespace kolvane
