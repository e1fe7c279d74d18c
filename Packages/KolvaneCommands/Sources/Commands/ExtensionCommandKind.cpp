/*
 * Maps mode texts to command kinds and back, with a strict parser that the lenient mode lookup
 * builds on.
 */
#include "KolvaneCommands/Commands/ExtensionCommandKind.hpp"

namespace kolvane {

std::optional<ExtensionCommandKind> extensionCommandKindFromRawValue(std::string_view raw) {
    if (raw == "default") return ExtensionCommandKind::default_;
    if (raw == "view") return ExtensionCommandKind::view;
    return std::nullopt;
}

std::string_view rawValue(ExtensionCommandKind kind) {
    return kind == ExtensionCommandKind::view ? "view" : "default";
}

// An empty mode or "View" is no exact match and so becomes default_.
ExtensionCommandKind extensionCommandKindFromMode(std::string_view mode) {
    return extensionCommandKindFromRawValue(mode).value_or(ExtensionCommandKind::default_);
}

} // namespace kolvane
