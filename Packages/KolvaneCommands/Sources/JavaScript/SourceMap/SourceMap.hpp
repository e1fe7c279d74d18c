#pragma once
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/URL.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

// The inline source map of a generated script: the script carries its map as a
// Base64 data URL in a trailing "//# sourceMappingURL=" comment. Reading it gives
// the table of mappings from generated to original positions, which translates
// the position of an exception back into the original file.
//
// Supported: inline maps of version 3 with segments of one to five fields; a
// fifth field (a name index, written where the bundler renamed an identifier)
// must name an entry of "names" but is not kept.
class SourceMap {
  public:
    struct OriginalCode {
        // As written in "sources", relative or absolute.
        URL url;
        // The matching entry of "sourcesContent".
        std::optional<std::string> code;

        bool operator==(const OriginalCode&) const = default;
    };

    struct Mapping {
        struct Location {
            // From 1.
            std::int32_t line = 0;
            // From 0.
            std::int32_t column = 0;

            bool operator==(const Location&) const = default;
        };
        struct FileLocation {
            // From 1 (the map's own lines count from 0).
            std::int32_t line = 0;
            // From 0.
            std::int32_t column = 0;
            // Index into originalCode(); checked only when a translation uses it.
            std::int16_t file = 0;

            bool operator==(const FileLocation&) const = default;
        };

        Location generatedCode;
        FileLocation originalCode;

        // "1, 0 \t| 1, 0": generated line and column, then original line and column.
        std::string debugDescription() const;

        bool operator==(const Mapping&) const = default;
    };

    // A position in an original source file.
    struct Target {
        struct End {
            std::int64_t line = 0;
            std::int64_t column = 0;

            bool operator==(const End&) const = default;
        };

        // The original source's path as the map's "sources" gives it (relative to
        // the map's source root).
        std::string source;
        std::int64_t line = 0;
        std::int64_t column = 0;
        std::optional<End> end;

        // "index.ts\t1:0 -> 1:5" (the end only when there is one).
        std::string debugDescription() const;

        bool operator==(const Target&) const = default;
    };

    // The decoded map object, with the keys that reading uses.
    struct JSON {
        std::int64_t version = 0;
        std::optional<std::string> file;
        std::vector<URL> sources;
        std::vector<std::optional<std::string>> sourcesContent;
        std::vector<std::string> names;
        std::string mappings;

        // Decodes a JSON object; fails with the decoding error.
        static Expected<JSON> decode(std::string_view text);

        // "sources" paired with "sourcesContent".
        Result<std::vector<OriginalCode>> extractOriginalCode() const;
        // The Base64 VLQ segments of "mappings" as absolute positions, in the order
        // they are written.
        Result<std::vector<Mapping>> extractMappings() const;
    };

    // Reads the map of a generated script, keeping the text for generatedCode().
    static Result<SourceMap> make(std::shared_ptr<const std::string> generatedCode);
    static Result<SourceMap> make(std::string generatedCode) {
        return make(std::make_shared<const std::string>(std::move(generatedCode)));
    }

    // The script's text up to its source-map comment.
    std::string_view generatedCode() const { return std::string_view(*script_).substr(0, generatedCodeLength_); }
    const std::vector<OriginalCode>& originalCode() const { return originalCode_; }
    // Never empty.
    const std::vector<Mapping>& mappings() const { return mappings_; }

    // The original position of a generated one: the line counts from 1 as the
    // engine reports it, the column from 0. A position before every mapping
    // starts at line 0, column 0 of the first mapping's file.
    Result<Target> translate(std::int64_t line, std::int64_t column) const;

  private:
    SourceMap(std::shared_ptr<const std::string> script, std::size_t generatedCodeLength,
              std::vector<OriginalCode> originalCode, std::vector<Mapping> mappings)
        : script_(std::move(script)), generatedCodeLength_(generatedCodeLength), originalCode_(std::move(originalCode)),
          mappings_(std::move(mappings)) {}

    // Every translation's result passes through here: a negative start or end, or
    // an end before the start, is refused.
    static Result<Target> result(std::string source, std::int32_t startLine, std::int32_t startColumn,
                                 std::optional<Target::End> end);

    std::shared_ptr<const std::string> script_;
    std::size_t generatedCodeLength_;
    std::vector<OriginalCode> originalCode_;
    std::vector<Mapping> mappings_;
};

} // namespace kolvane
