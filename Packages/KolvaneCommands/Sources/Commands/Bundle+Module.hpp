#pragma once
#include "Platform/Foundation/Bundle.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kolvane {

// The resource bundle of the commands module: the folder
// "KolvaneCommands_KolvaneCommands.bundle" with "api/index.js", the "api"
// folder and "templates/<id>". The build stages it beside the executables and
// installation puts it under "share/kolvane". On this platform the bundle's
// folder is its resource folder.

inline constexpr std::string_view kModuleBundleName = "KolvaneCommands_KolvaneCommands";
inline constexpr std::string_view kModuleBundleFolderName = "KolvaneCommands_KolvaneCommands.bundle";

// The module's bundle, looked up once per process (the first call may come from
// any thread; others wait for it). Without a bundle the process stops with
// "unable to find bundle named KolvaneCommands_KolvaneCommands".
std::shared_ptr<const Bundle> moduleBundle();

// The folders that may hold the bundle, in the order they are tried: the
// executable's folder, "../share/kolvane" from it, and the folder of the file
// that holds the module's code (the executable again when the module is linked
// in statically). An entry is absent when it cannot be worked out.
std::vector<std::optional<std::filesystem::path>> moduleBundleCandidateFolders();

// The bundle in the first candidate folder that holds a folder named
// kModuleBundleFolderName; absent candidates are skipped. nullptr when none does.
std::shared_ptr<const Bundle> findModuleBundle(std::span<const std::optional<std::filesystem::path>> candidates);

// findModuleBundle(), or the process stops with "unable to find bundle named
// KolvaneCommands_KolvaneCommands": a missing bundle is a broken installation.
std::shared_ptr<const Bundle> requireModuleBundle(std::span<const std::optional<std::filesystem::path>> candidates);

// Makes moduleBundle() answer the given bundle in this process (tests);
// nullptr goes back to the one that was looked up.
void setModuleBundleForTesting(std::shared_ptr<const Bundle> bundle);

} // namespace kolvane
