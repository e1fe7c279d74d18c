#include "KolvaneCommands/Commands/Bundle+Module.hpp"

#include "Platform/Foundation/ProcessInfo.hpp"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <system_error>

namespace kolvane {

namespace {

std::mutex overrideLock;
// Guarded by overrideLock.
std::shared_ptr<const Bundle> moduleOverride;

// Any object of this file: dladdr() tells which loaded file holds it.
const char codeAnchor = 0;

// The folder of the file (executable or shared library) that holds this code.
std::optional<std::filesystem::path> codeFolder() {
    const auto executable = ProcessInfo::executablePath();
    Dl_info info{};
    if (dladdr(&codeAnchor, &info) != 0 && info.dli_fname && *info.dli_fname) {
        const std::filesystem::path file(info.dli_fname);
        std::error_code error;
        // The main program is reported by the name it was started with, which may
        // be relative or a link; its real place is known.
        if (file.is_absolute() && !std::filesystem::equivalent(file, executable, error) && !error)
            return file.parent_path();
    }
    if (executable.empty()) return std::nullopt;
    return executable.parent_path();
}

} // namespace

std::vector<std::optional<std::filesystem::path>> moduleBundleCandidateFolders() {
    auto executableFolder = ProcessInfo::executableDirectory();
    return {
        executableFolder,
        (executableFolder / ".." / "share" / "kolvane").lexically_normal(),
        codeFolder(),
    };
}

std::shared_ptr<const Bundle> findModuleBundle(std::span<const std::optional<std::filesystem::path>> candidates) {
    for (const auto& candidate : candidates) {
        if (!candidate) continue;
        auto folder = *candidate / kModuleBundleFolderName;
        std::error_code error;
        if (!std::filesystem::is_directory(folder, error)) continue;
        return std::make_shared<const Bundle>(URL::fileURL(folder, true), ValueMap{});
    }
    return nullptr;
}

std::shared_ptr<const Bundle> requireModuleBundle(std::span<const std::optional<std::filesystem::path>> candidates) {
    if (auto bundle = findModuleBundle(candidates)) return bundle;
    std::fprintf(stderr, "Fatal error: unable to find bundle named %.*s\n", static_cast<int>(kModuleBundleName.size()),
                 kModuleBundleName.data());
    std::fflush(stderr);
    std::abort();
}

std::shared_ptr<const Bundle> moduleBundle() {
    {
        std::lock_guard lock(overrideLock);
        if (moduleOverride) return moduleOverride;
    }
    static const std::shared_ptr<const Bundle> found = requireModuleBundle(moduleBundleCandidateFolders());
    return found;
}

void setModuleBundleForTesting(std::shared_ptr<const Bundle> bundle) {
    std::lock_guard lock(overrideLock);
    moduleOverride = std::move(bundle);
}

} // namespace kolvane
