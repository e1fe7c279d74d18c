/*
 * Maps a position in the generated script to a span in one original file. The lookup scans the
 * mappings for the last one at or before the position, then scans on for a later mapping of the
 * same file to close the span. Both outcomes of the lookup end in one shared check that refuses
 * negative or reversed spans. The table must not be empty, which the factory guarantees before it
 * constructs a map.
 */
#include "KolvaneCommands/JavaScript/SourceMap/SourceMap.hpp"

#include <limits>

namespace kolvane {
namespace {

constexpr std::int64_t kMaxPosition = std::numeric_limits<std::int32_t>::max();

// Strict on purpose: for 3:10, a mapping at 3:10 does not lie after it, so a position exactly on a
// mapping resolves to that mapping.
bool liesAfter(const SourceMap::Mapping::Location& mapping, std::int64_t line, std::int64_t column) {
    return mapping.line > line || (mapping.line == line && mapping.column > column);
}

} // namespace

Result<SourceMap::Target> SourceMap::translate(std::int64_t line, std::int64_t column) const {
    if (line < 1 || line > kMaxPosition || column < 0 || column > kMaxPosition) {
        return std::unexpected(KolvaneError("The generated line '" + std::to_string(line) + "' and/or column number '" +
                                            std::to_string(column) + "' are invalid"));
    }

    // The mappings stay in the order they were written, so the walk is linear:
    // the first mapping that lies strictly after the position.
    std::size_t after = 0;
    while (after < mappings_.size() && !liesAfter(mappings_[after].generatedCode, line, column))
        ++after;

    auto source = [&](std::int16_t file) -> Result<std::string> {
        // extractMappings lets any 16-bit index through, negative ones included, so this check has
        // to come before the indexing below.
        if (file < 0 || static_cast<std::size_t>(file) >= originalCode_.size()) {
            return std::unexpected(
                KolvaneError("The source map has no original source file with index '" + std::to_string(file) + "'"));
        }
        return originalCode_[static_cast<std::size_t>(file)].url.absoluteString();
    };

    if (after == 0) {
        // Before every mapping: from the start of the first mapping's file up to it.
        const auto& first = mappings_.front().originalCode;
        auto name = KOLVANE_TRY(source(first.file));
        return result(std::move(name), 0, 0, Target::End{first.line, first.column});
    }

    const auto& start = mappings_[after - 1].originalCode;
    auto name = KOLVANE_TRY(source(start.file));
    // Stays empty when no later mapping advances within the file; result() then checks the start
    // alone.
    std::optional<Target::End> end;
    // Either coordinate further on ends the span; mappings of other files never do.
    for (std::size_t index = after; index < mappings_.size(); ++index) {
        const auto& candidate = mappings_[index].originalCode;
        // From a start of 4:10 in file 0, a repeated 4:10 is passed over, 7:0 in file 1 is
        // skipped, and 5:2 in file 0 becomes the end.
        if (candidate.file == start.file && (candidate.line > start.line || candidate.column > start.column)) {
            end = Target::End{candidate.line, candidate.column};
            break;
        }
    }
    return result(std::move(name), start.line, start.column, end);
}

Result<SourceMap::Target> SourceMap::result(std::string source, std::int32_t startLine, std::int32_t startColumn,
                                            std::optional<Target::End> end) {
    // Coordinates can be negative here because extractMappings adds its deltas with wrapping. An
    // end equal to the start is accepted.
    bool valid = startLine >= 0 && startColumn >= 0;
    if (valid && end) {
        valid = end->line >= 0 && end->column >= 0 &&
                (end->line > startLine || (end->line == startLine && end->column >= startColumn));
    }
    if (!valid) {
        return std::unexpected(KolvaneError("The location for the original source file '" + source + "' with line '" +
                                            std::to_string(startLine) + "' and column '" + std::to_string(startColumn) +
                                            "' is invalid"));
    }
    return Target{std::move(source), startLine, startColumn, end};
}

std::string SourceMap::Target::debugDescription() const {
    auto text = source + "\t" + std::to_string(line) + ":" + std::to_string(column);
    if (end) text += " -> " + std::to_string(end->line) + ":" + std::to_string(end->column);
    return text;
}

} // namespace kolvane
