#pragma once
#include "KolvaneKit/Helpers/KolvaneError.hpp"
#include "KolvaneKit/Helpers/Result.hpp"

#include <filesystem>
#include <string_view>

namespace kolvane {

// Creates the file when it is missing and makes it private to the user (0600),
// never following a link: what a database file needs before SQLite opens it,
// so that its journal files, which take its mode, are private too. The
// description names the file in errors ("Could not open <description>").
Result<Unit> makePrivateFile(const std::filesystem::path& file, std::string_view description);

} // namespace kolvane
