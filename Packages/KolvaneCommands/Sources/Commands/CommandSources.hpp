#pragma once
#include "Platform/Foundation/Value.hpp"

#include <optional>
#include <string>

namespace kolvane {

// The two scripts that a command runs, the module's API script first and the
// command's entry script second, with optional environment data.
struct CommandSources {
    // The text of "api/index.js" of the module's bundle.
    std::string api;
    // The text of the package's entry file.
    std::string entryPoint;
    // JSON text of environment variables; the loader never sets it.
    std::optional<Bytes> envData;

    // Whether the API text is exactly the script this build ships: its SHA-256
    // digest equals kolvaneAPISha.
    bool hasValidAPI() const;

    // The members of envData when it holds a JSON object. Absent or empty data,
    // and any other JSON value, give no variables; data that is not JSON gives
    // none and logs "Failed parsing env vars" with the parser's error.
    ValueMap envVars() const;

    bool operator==(const CommandSources&) const = default;
};

} // namespace kolvane
