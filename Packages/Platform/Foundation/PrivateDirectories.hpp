#pragma once
#include "Platform/Foundation/Error.hpp"

#include <filesystem>

namespace kolvane {

// Makes the folder and each missing folder above it private to the user
// (0700) whatever the umask, as folders of our own settings, data and caches
// should be; folders that already exist keep their mode. Fails when something
// other than a folder (or a link to one) is in the way.
Expected<void> createPrivateDirectories(const std::filesystem::path& directory);

} // namespace kolvane
