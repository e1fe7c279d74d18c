#include "KolvaneCommands/JavaScript/SourceMap/SourceMap.hpp"

#include "Platform/Text/Graphemes.hpp"

#include <array>
#include <limits>

namespace kolvane {
namespace {

// The value of each Base64 digit, -1 for every other byte (also "=", "-", "_"
// and white space).
constexpr std::array<std::int8_t, 256> makeBase64VLQValues() {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::array<std::int8_t, 256> values{};
    for (auto& value : values)
        value = -1;
    for (std::size_t index = 0; index < alphabet.size(); ++index)
        values[static_cast<unsigned char>(alphabet[index])] = static_cast<std::int8_t>(index);
    return values;
}

constexpr auto base64VLQValues = makeBase64VLQValues();

constexpr std::uint32_t kContinuationBit = 32;
constexpr std::uint32_t kDigitBits = 31;
// The fifth field, when there is one, is an index into "names".
constexpr std::size_t kMaxFields = 5;

// The character around a byte of the segment as a reader sees it: a whole
// cluster, so that a multi-byte character or "\r\n" is quoted whole.
std::string_view characterAt(std::string_view segment, std::size_t offset) {
    auto boundaries = Graphemes::boundaries(segment);
    for (std::size_t index = 1; index < boundaries.size(); ++index) {
        if (offset < boundaries[index])
            return segment.substr(boundaries[index - 1], boundaries[index] - boundaries[index - 1]);
    }
    return segment.substr(offset, 1);
}

// The one to five fields of a segment.
struct Fields {
    std::array<std::int32_t, kMaxFields> values{};
    std::size_t count = 0;
};

Result<Fields> decodeSegment(std::string_view segment, std::size_t lineIndex, std::size_t segmentIndex) {
    auto where = [&] { return "line " + std::to_string(lineIndex) + " and segment " + std::to_string(segmentIndex); };
    Fields fields;
    // Unsigned, so that bits beyond 32 fall off without overflow.
    std::uint32_t accumulator = 0;
    unsigned shift = 0;
    bool continues = false;
    for (std::size_t offset = 0; offset < segment.size(); ++offset) {
        auto digit = base64VLQValues[static_cast<unsigned char>(segment[offset])];
        if (digit < 0) {
            return std::unexpected(KolvaneError("A source map decoded mapping character '" +
                                                std::string(characterAt(segment, offset)) + "' is invalid at " +
                                                where() + ". Segment: " + std::string(segment)));
        }
        auto bits = static_cast<std::uint32_t>(digit);
        // Digits past the 32nd bit add nothing; an over-long field is read on.
        if (shift <= 31) accumulator += (bits & kDigitBits) << shift;
        continues = (bits & kContinuationBit) != 0;
        if (continues) {
            if (shift <= 31) shift += 5;
            continue;
        }
        auto value = static_cast<std::int32_t>(accumulator) >> 1;
        if (accumulator & 1) value = -value;
        if (fields.count == kMaxFields) {
            return std::unexpected(KolvaneError("A VLQ segment has at most 5 fields. Unsupported segment at " +
                                                where() + ". Segment: " + std::string(segment)));
        }
        fields.values[fields.count++] = value;
        accumulator = 0;
        shift = 0;
    }
    if (continues) {
        return std::unexpected(
            KolvaneError("The VLQ field in the " + where() + " is malformed. Segment: " + std::string(segment)));
    }
    return fields;
}

// Signed 32-bit sums that wrap around, computed without overflow.
std::int32_t wrappingAdd(std::int32_t left, std::int32_t right) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(left) + static_cast<std::uint32_t>(right));
}

} // namespace

Result<std::vector<SourceMap::Mapping>> SourceMap::JSON::extractMappings() const {
    std::vector<Mapping> result;
    // A typical segment with its separator takes five to eight characters.
    result.reserve(mappings.size() / 6);

    // The previous mapping's values, which the next one's are relative to; they
    // run on across lines. The original line counts from 0 here.
    std::int16_t sourceIndex = 0;
    std::int32_t originalLine = 0;
    std::int32_t originalColumn = 0;
    // Only segments of five fields move it; the name itself is not used.
    std::int32_t nameIndex = 0;

    std::string_view text = mappings;
    std::size_t lineIndex = 0;
    while (true) {
        auto lineEnd = std::min(text.find(';'), text.size());
        auto line = text.substr(0, lineEnd);
        if (!line.empty()) {
            // The generated line (index + 1) must fit its 32 bits.
            if (lineIndex >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
                return std::unexpected(KolvaneError("The source map mappings have too many lines at line index '" +
                                                    std::to_string(lineIndex) + "'"));
            }
            std::int32_t generatedColumn = 0;
            std::size_t segmentIndex = 0;
            while (true) {
                auto segmentEnd = std::min(line.find(','), line.size());
                auto segment = line.substr(0, segmentEnd);
                if (segment.empty()) {
                    return std::unexpected(KolvaneError("A VLQ empty segment was encountered at segment index '" +
                                                        std::to_string(segmentIndex) + "' and line index '" +
                                                        std::to_string(lineIndex) + "'"));
                }
                auto fields = KOLVANE_TRY(decodeSegment(segment, lineIndex, segmentIndex));
                generatedColumn = wrappingAdd(generatedColumn, fields.values[0]);
                auto nextSource = wrappingAdd(sourceIndex, fields.values[1]);
                if (nextSource < std::numeric_limits<std::int16_t>::min() ||
                    nextSource > std::numeric_limits<std::int16_t>::max()) {
                    return std::unexpected(
                        KolvaneError("The source index '" + std::to_string(nextSource) + "' at line " +
                                     std::to_string(lineIndex) + " and segment " + std::to_string(segmentIndex) +
                                     " is out of the supported range. Segment: " + std::string(segment)));
                }
                sourceIndex = static_cast<std::int16_t>(nextSource);
                originalLine = wrappingAdd(originalLine, fields.values[2]);
                originalColumn = wrappingAdd(originalColumn, fields.values[3]);
                if (fields.count == kMaxFields) {
                    nameIndex = wrappingAdd(nameIndex, fields.values[4]);
                    if (nameIndex < 0 || static_cast<std::size_t>(nameIndex) >= names.size()) {
                        return std::unexpected(KolvaneError(
                            "The name index '" + std::to_string(nameIndex) + "' at line " + std::to_string(lineIndex) +
                            " and segment " + std::to_string(segmentIndex) + " is out of the range of the " +
                            std::to_string(names.size()) + " names. Segment: " + std::string(segment)));
                    }
                }
                result.push_back(Mapping{
                    .generatedCode = {static_cast<std::int32_t>(lineIndex + 1), generatedColumn},
                    .originalCode = {wrappingAdd(originalLine, 1), originalColumn, sourceIndex},
                });
                if (segmentEnd == line.size()) break;
                line.remove_prefix(segmentEnd + 1);
                ++segmentIndex;
            }
        }
        if (lineEnd == text.size()) break;
        text.remove_prefix(lineEnd + 1);
        ++lineIndex;
    }
    return result;
}

} // namespace kolvane
