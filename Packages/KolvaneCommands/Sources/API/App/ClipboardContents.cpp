/*
 * Turns the loosely typed arguments of a copy command into typed contents or an error. An absent
 * key and a value that is no text look the same to the checks, so a numeric "type" fails as a
 * missing one.
 */
#include "KolvaneCommands/API/App/ClipboardContents.hpp"

namespace kolvane {

namespace {

const std::string* textArgument(const ValueMap& arguments, std::string_view key) {
    auto found = arguments.find(key);
    return found == arguments.end() ? nullptr : found->second.asString();
}

} // namespace

Result<ClipboardContents> ClipboardContents::fromArguments(const ValueMap& arguments) {
    const auto* type = textArgument(arguments, "type");
    if (!type) return std::unexpected(KolvaneError("Missing contents type"));
    std::optional<std::string> name;
    // Optional: a name that is no text is dropped silently and the copy goes on without a label.
    if (const auto* text = textArgument(arguments, "name")) name = *text;
    if (*type != "text") return std::unexpected(KolvaneError("Unsupported contents type: " + *type));
    const auto* text = textArgument(arguments, "text");
    if (!text) return std::unexpected(KolvaneError("Invalid text contents"));
    return ClipboardContents{*text, std::move(name)};
}

} // namespace kolvane
