#pragma once
#include "Platform/Foundation/Error.hpp"

#include <filesystem>
#include <span>
#include <string_view>

namespace kolvane {

// A store's file that does not read as one is never overwritten or removed: it
// is renamed out of the way, so that a new store can start while someone may
// still want the old content back.
namespace DamagedFile {

// Renames the file to "<file>.corrupt-<UTC time>" ("20240506T070809Z"; "-2",
// "-3"... added when that name is taken) and each companion "<file><suffix>"
// that exists to that new name plus the suffix. Gives the new name of the file.
Expected<std::filesystem::path> keepAside(const std::filesystem::path& file,
                                          std::span<const std::string_view> companionSuffixes = {});

} // namespace DamagedFile

} // namespace kolvane
