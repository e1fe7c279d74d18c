/*
 * Builds a source map from a script that embeds it as Base64 JSON. The steps run in a fixed chain:
 * find the comment, isolate the payload, decode Base64, decode JSON, then extract sources and
 * mappings. The first failure ends the chain with an error, so a constructed map has at least one
 * mapping.
 */
#include "KolvaneCommands/JavaScript/SourceMap/SourceMap.hpp"

#include "Platform/Foundation/Base64.hpp"

namespace kolvane {
namespace {

constexpr std::string_view kCommentMarker = "//# sourceMappingURL=";
constexpr std::string_view kInlineMapPrefix = "data:application/json;base64,";

} // namespace

Result<SourceMap> SourceMap::make(std::shared_ptr<const std::string> generatedCode) {
    // A null pointer is treated as an empty script, which then fails for lack of a marker.
    if (!generatedCode) generatedCode = std::make_shared<const std::string>();
    std::string_view script = *generatedCode;

    // This offset also becomes the length of generatedCode(): for "a();" and a newline before the
    // comment it is 5, newline included.
    auto markerAt = script.find(kCommentMarker);
    if (markerAt == std::string_view::npos)
        return std::unexpected(KolvaneError("The given generated code doesn't contain source map data"));

    auto reference = script.substr(markerAt + kCommentMarker.size());
    auto prefixAt = reference.find(kInlineMapPrefix);
    if (prefixAt == std::string_view::npos) {
        // An empty reference names no file, so it is no URL either.
        if (!reference.empty() && URL::parse(reference))
            return std::unexpected(KolvaneError("Only inline source maps are supported"));
        return std::unexpected(KolvaneError("Unknown source map type"));
    }

    auto base64 = reference.substr(prefixAt + kInlineMapPrefix.size());
    // The payload runs to the end of the script, so final newlines are cut before decoding.
    while (base64.ends_with('\n'))
        base64.remove_suffix(1);
    auto bytes = base64Decoded(base64);
    if (!bytes) return std::unexpected(KolvaneError("The source map Base64 data is invalid"));

    auto json = JSON::decode(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!json) return std::unexpected(KolvaneError::wrapping(json.error(), "The source map JSON is invalid"));
    auto originalCode = KOLVANE_TRY(json->extractOriginalCode());
    auto mappings = KOLVANE_TRY(json->extractMappings());
    // Text such as ";;" decodes without error but yields no mappings; translate() reads the first
    // mapping unchecked and relies on this refusal.
    if (mappings.empty()) return std::unexpected(KolvaneError("The source map JSON doesn't define any mappings"));

    return SourceMap(std::move(generatedCode), markerAt, std::move(originalCode), std::move(mappings));
}

std::string SourceMap::Mapping::debugDescription() const {
    return std::to_string(generatedCode.line) + ", " + std::to_string(generatedCode.column) + " \t| " +
           std::to_string(originalCode.line) + ", " + std::to_string(originalCode.column);
}

} // namespace kolvane
