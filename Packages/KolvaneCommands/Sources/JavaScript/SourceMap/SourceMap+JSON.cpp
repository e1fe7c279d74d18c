#include "KolvaneCommands/JavaScript/SourceMap/SourceMap.hpp"

#include "Platform/Foundation/ValueDecoder.hpp"

namespace kolvane {

Expected<SourceMap::JSON> SourceMap::JSON::decode(std::string_view text) {
    return decodeJSON(text, [](const ValueReader& reader) -> Expected<JSON> {
        auto keyed = reader.keyed();
        if (!keyed) return std::unexpected(keyed.error());
        JSON json;
        auto version = keyed->integer("version");
        if (!version) return std::unexpected(version.error());
        json.version = *version;
        auto file = keyed->optionalText("file");
        if (!file) return std::unexpected(file.error());
        json.file = std::move(*file);
        auto sources = keyed->list("sources", [](const ValueReader& entry) { return entry.url(); });
        if (!sources) return std::unexpected(sources.error());
        json.sources = std::move(*sources);
        auto sourcesContent = keyed->list("sourcesContent", [](const ValueReader& entry) {
            using Entry = Expected<std::optional<std::string>>;
            if (entry.value().isNull()) return Entry(std::nullopt);
            auto text = entry.text();
            if (!text) return Entry(std::unexpected(text.error()));
            return Entry(std::move(*text));
        });
        if (!sourcesContent) return std::unexpected(sourcesContent.error());
        json.sourcesContent = std::move(*sourcesContent);
        auto names = keyed->textList("names");
        if (!names) return std::unexpected(names.error());
        json.names = std::move(*names);
        auto mappings = keyed->text("mappings");
        if (!mappings) return std::unexpected(mappings.error());
        json.mappings = std::move(*mappings);
        return json;
    });
}

Result<std::vector<SourceMap::OriginalCode>> SourceMap::JSON::extractOriginalCode() const {
    if (sources.empty())
        return std::unexpected(KolvaneError("The source map doesn't have any associated original source file"));
    if (sources.size() != sourcesContent.size()) return std::unexpected(KolvaneError("The source map JSON is invalid"));
    std::vector<OriginalCode> originalCode;
    originalCode.reserve(sources.size());
    for (std::size_t index = 0; index < sources.size(); ++index)
        originalCode.push_back(OriginalCode{sources[index], sourcesContent[index]});
    return originalCode;
}

} // namespace kolvane
