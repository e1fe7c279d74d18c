#include "KolvaneCommands/JavaScript/SourceMap/SourceMap.hpp"
#include "Platform/Foundation/Base64.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

namespace kolvane {
namespace {

// Base64 VLQ of one field, as bundlers write it.
void appendVLQ(std::string& out, std::int64_t value) {
    constexpr std::string_view digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    auto rest = static_cast<std::uint64_t>(value < 0 ? ((-value) << 1) | 1 : value << 1);
    do {
        auto digit = rest & 31;
        rest >>= 5;
        if (rest) digit |= 32;
        out += digits[digit];
    } while (rest);
}

struct Bundle {
    std::shared_ptr<const std::string> script;
    std::int64_t middleLine = 0;
};

// A bundle of many modules with its map inline, of about the given size in bytes:
// one original TypeScript file per module (kept in "sourcesContent") and five
// mappings per generated line.
Bundle makeBundle(std::size_t targetSize) {
    constexpr int kLinesPerModule = 200;
    constexpr std::array<int, 5> kGeneratedColumns = {4, 10, 22, 30, 45};
    std::string code = "(() => {\n";
    std::string mappings = ";";
    nlohmann::json sources = nlohmann::json::array();
    nlohmann::json contents = nlohmann::json::array();
    std::int64_t previousSource = 0, previousLine = 0, previousColumn = 0;
    std::int64_t generatedLines = 1;
    // The script is about 2.9 times its code: the contents again, the mappings and Base64.
    for (int module = 0; code.size() * 29 / 10 < targetSize; ++module) {
        sources.push_back("../src/module" + std::to_string(module) + "/index.ts");
        std::string original;
        code += "  // src/module" + std::to_string(module) + "/index.ts\n";
        mappings += ";";
        ++generatedLines;
        for (int line = 0; line < kLinesPerModule; ++line) {
            auto index = std::to_string(line);
            original += "  const value" + index + ": number = compute(" + index + ", \"text\") + other" + index + ";\n";
            code += "    const value" + index + " = compute(" + index + ", \"text\") + other" + index + ";\n";
            std::int64_t generatedColumn = 0;
            for (std::size_t segment = 0; segment < kGeneratedColumns.size(); ++segment) {
                if (segment) mappings += ',';
                appendVLQ(mappings, kGeneratedColumns[segment] - generatedColumn);
                generatedColumn = kGeneratedColumns[segment];
                appendVLQ(mappings, module - previousSource);
                appendVLQ(mappings, line - previousLine);
                appendVLQ(mappings, kGeneratedColumns[segment] - 2 - previousColumn);
                previousSource = module;
                previousLine = line;
                previousColumn = kGeneratedColumns[segment] - 2;
            }
            mappings += ';';
            ++generatedLines;
        }
        contents.push_back(std::move(original));
    }
    code += "})();\n";
    nlohmann::json map = {{"version", 3},
                          {"sources", std::move(sources)},
                          {"sourcesContent", std::move(contents)},
                          {"names", nlohmann::json::array()},
                          {"mappings", std::move(mappings)}};
    auto script =
        std::move(code) + "//# sourceMappingURL=data:application/json;base64," + base64Encoded(map.dump()) + "\n";
    return {std::make_shared<const std::string>(std::move(script)), generatedLines / 2};
}

// Reading a bundle's inline map and translating one position, as the engine does
// at a command's first exception. The argument is the bundle's size in MB.
void ReadSourceMapAndTranslate(benchmark::State& state) {
    auto bundle = makeBundle(static_cast<std::size_t>(state.range(0)) * 1000 * 1000);
    for (auto _ : state) {
        auto map = SourceMap::make(bundle.script);
        if (!map) {
            state.SkipWithError(map.error().errorDescription().c_str());
            return;
        }
        auto target = map->translate(bundle.middleLine, 24);
        if (!target) {
            state.SkipWithError(target.error().errorDescription().c_str());
            return;
        }
        benchmark::DoNotOptimize(target);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bundle.script->size()));
    state.counters["bundleMB"] = static_cast<double>(bundle.script->size()) / 1e6;
}
BENCHMARK(ReadSourceMapAndTranslate)->Arg(5)->Arg(15)->Unit(benchmark::kMillisecond);

// Translating one more position with a map already read.
void TranslateWithAReadMap(benchmark::State& state) {
    auto bundle = makeBundle(5 * 1000 * 1000);
    auto map = SourceMap::make(bundle.script);
    if (!map) {
        state.SkipWithError(map.error().errorDescription().c_str());
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(map->translate(bundle.middleLine, 24));
}
BENCHMARK(TranslateWithAReadMap)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kolvane
