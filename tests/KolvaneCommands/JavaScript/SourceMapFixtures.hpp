#pragma once
#include "KolvaneCommands/JavaScript/JSException.hpp"
#include "KolvaneCommands/JavaScript/SourceMap/SourceMap.hpp"
#include "Platform/Foundation/Base64.hpp"

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane::test {

// The JSON of a small map with the given mappings, sources (no contents) and names.
inline std::string sourceMapJSON(std::string_view mappings, std::vector<std::string> sources = {"src/index.ts"},
                                 std::vector<std::string> names = {}) {
    nlohmann::json map = {{"version", 3},
                          {"sources", sources},
                          {"sourcesContent", std::vector<std::nullptr_t>(sources.size(), nullptr)},
                          {"names", names},
                          {"mappings", mappings}};
    return map.dump();
}

// A generated script that carries the JSON as its inline source map, the way a bundler writes it.
inline std::string scriptWithInlineMap(std::string_view json, std::string_view code = "var a = 1;\n",
                                       std::string_view trailer = "\n") {
    return std::string(code) + "//# sourceMappingURL=data:application/json;base64," + base64Encoded(json) +
           std::string(trailer);
}

inline std::string scriptWithMappings(std::string_view mappings, std::vector<std::string> sources = {"src/index.ts"},
                                      std::vector<std::string> names = {}) {
    return scriptWithInlineMap(sourceMapJSON(mappings, std::move(sources), std::move(names)));
}

} // namespace kolvane::test

namespace kolvane {

// Readable values in test failures.
inline void PrintTo(const JSException& exception, std::ostream* out) {
    *out << exception.debugDescription();
    if (exception.stack) *out << " stack: " << *exception.stack;
}
inline void PrintTo(const JSException::Location& location, std::ostream* out) {
    PrintTo(JSException{"at", {}, location, {}}, out);
}
inline void PrintTo(const SourceMap::Mapping& mapping, std::ostream* out) {
    *out << mapping.debugDescription() << " in file " << mapping.originalCode.file;
}
inline void PrintTo(const SourceMap::Target& target, std::ostream* out) {
    *out << target.debugDescription();
}

} // namespace kolvane
