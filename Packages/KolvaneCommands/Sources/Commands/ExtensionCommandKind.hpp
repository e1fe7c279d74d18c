#pragma once
#include <optional>
#include <string_view>

namespace kolvane {

// Whether a command renders a view. Raw texts "default" and "view".
enum class ExtensionCommandKind { default_, view };

// Exact, case-sensitive match of the raw text; anything else gives absent.
std::optional<ExtensionCommandKind> extensionCommandKindFromRawValue(std::string_view raw);
std::string_view rawValue(ExtensionCommandKind kind);
// A command's mode text: `view` only for exactly "view", `default_` for any other text.
ExtensionCommandKind extensionCommandKindFromMode(std::string_view mode);

} // namespace kolvane
