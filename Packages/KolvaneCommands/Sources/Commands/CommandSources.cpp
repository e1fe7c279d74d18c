/*
 * Checks the API script against the built-in digest and turns the optional environment bytes into
 * a map.
 */
#include "KolvaneCommands/Commands/CommandSources.hpp"

#include "KolvaneCommands/KolvaneAPISha.hpp"
#include "KolvaneKit/Extensions/String+Additions.hpp"
#include "KolvaneKit/Logging/FileLogger.hpp"

#include <string_view>

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

namespace kolvane {

bool CommandSources::hasValidAPI() const {
    auto digest = sha256(api);
    // Without a digest the text counts as not valid.
    return digest && *digest == std::string_view(kolvaneAPISha);
}

ValueMap CommandSources::envVars() const {
    if (!envData || envData->empty()) return {};
    std::string_view text(reinterpret_cast<const char*>(envData->data()), envData->size());
    auto parsed = Value::fromJSON(text);
    if (!parsed) {
        logger().error("Failed parsing env vars", *parsed.error());
        return {};
    }
    // "[1]" parses but is no map, so it falls through to the empty result without a log entry.
    if (auto* object = parsed->asMap()) return std::move(*object);
    return {};
}

} // namespace kolvane
