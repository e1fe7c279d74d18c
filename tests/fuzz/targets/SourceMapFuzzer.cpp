// Inline source maps of command scripts and the translation of positions.
//
// The input: a control byte, two positions (two bytes each for line and
// column), the generated code (a piece), and the rest as the map's JSON text,
// which the harness puts into the script's comment as Base64 unless the
// control's low bit asks for the rest to follow the comment marker as it is.

#include "KolvaneCommands/JavaScript/SourceMap/SourceMap.hpp"
#include "Platform/Foundation/Base64.hpp"
#include "fuzz/support/FuzzInput.hpp"

#include <utility>

using namespace kolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    auto control = input.byte();
    std::int64_t positions[2][2];
    for (auto& position : positions) {
        // Signed, so that positions before the start are tried too.
        position[0] = static_cast<std::int16_t>(input.shortNumber());
        position[1] = static_cast<std::int16_t>(input.shortNumber());
    }
    auto code = input.text(input.shortNumber());
    auto map = input.rest();

    (void)SourceMap::JSON::decode(map);
    std::string script = code + "\n//# sourceMappingURL=" +
                         ((control & 1) ? map : "data:application/json;base64," + base64Encoded(map)) + "\n";
    auto sourceMap = SourceMap::make(std::move(script));
    if (!sourceMap) return 0;
    if (sourceMap->mappings().empty()) fuzz::violated("a source map without mappings was accepted");
    for (const auto& position : positions) {
        auto target = sourceMap->translate(position[0], position[1]);
        if (!target) continue;
        if (target->line < 0 || target->column < 0) fuzz::violated("a translation starts before the start");
        if (target->end && std::pair(target->end->line, target->end->column) < std::pair(target->line, target->column))
            fuzz::violated("a translation ends before it starts");
        (void)target->debugDescription();
    }
    return 0;
}
