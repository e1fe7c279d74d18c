#include "KolvaneCommands/Commands/CommandSources.hpp"

#include "KolvaneCommands/KolvaneAPISha.hpp"
#include "KolvaneKit/Logging/FileLogger.hpp"

#include <glib.h>
#include <string_view>

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

namespace kolvane {

bool CommandSources::hasValidAPI() const {
    // GLib's digest: GLib comes with JavaScriptCore, while OpenSSL would be one
    // more library for the service to load as it starts.
    gchar* digest =
        g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(api.data()), api.size());
    bool valid = digest && std::string_view(digest) == std::string_view(kolvaneAPISha);
    g_free(digest);
    return valid;
}

ValueMap CommandSources::envVars() const {
    if (!envData || envData->empty()) return {};
    std::string_view text(reinterpret_cast<const char*>(envData->data()), envData->size());
    auto parsed = Value::fromJSON(text);
    if (!parsed) {
        logger().error("Failed parsing env vars", *parsed.error());
        return {};
    }
    if (auto* object = parsed->asMap()) return std::move(*object);
    return {};
}

} // namespace kolvane
