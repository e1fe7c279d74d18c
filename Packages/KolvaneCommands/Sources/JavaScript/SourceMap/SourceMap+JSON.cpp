#include "KolvaneCommands/JavaScript/SourceMap/SourceMap.hpp"

#include "KolvaneCommands/JavaScript/SourceMap/JSONReader.hpp"
#include "Platform/Foundation/ValueDecoder.hpp"

namespace kolvane {
namespace {

// The text of a value of a document that is about to be discarded, moved out
// instead of copied (Value hands its text out read-only; the value itself is ours).
std::string takeText(Value& value) {
    return std::move(*const_cast<std::string*>(value.asString()));
}

} // namespace

Expected<SourceMap::JSON> SourceMap::JSON::decode(std::string_view text) {
    auto document = JSONReader::read(text);
    if (!document) return std::unexpected(document.error());
    auto keyed = KeyedReader::make(*document);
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
    // The contents and the mappings make up most of a map: checked here, then
    // moved out of the document instead of copied.
    auto contentsChecked = keyed->list("sourcesContent", [](const ValueReader& entry) -> Expected<bool> {
        if (entry.value().isNull() || entry.value().isString()) return true;
        return std::unexpected(entry.wrongValue(DecodingType::text));
    });
    if (!contentsChecked) return std::unexpected(contentsChecked.error());
    auto names = keyed->textList("names");
    if (!names) return std::unexpected(names.error());
    json.names = std::move(*names);
    auto mappingsReader = keyed->required("mappings");
    if (!mappingsReader) return std::unexpected(mappingsReader.error());
    if (!mappingsReader->value().isString()) return std::unexpected(mappingsReader->wrongValue(DecodingType::text));

    auto& entries = *document->asMap();
    for (auto& content : *entries.find("sourcesContent")->second.asList()) {
        if (content.isString())
            json.sourcesContent.emplace_back(takeText(content));
        else
            json.sourcesContent.emplace_back(std::nullopt);
    }
    json.mappings = takeText(entries.find("mappings")->second);
    return json;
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
