#pragma once
#include "Platform/Foundation/Value.hpp"
#include "Platform/Foundation/ValueDecoder.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

// A semantic version: three numbers with optional pre-release and build-metadata
// identifiers. Its JSON form is one string, its description.
struct Version {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;
    std::vector<std::string> prereleaseIdentifiers;
    std::vector<std::string> buildMetadataIdentifiers;

    // Stops the process when a number is negative: such a value is a programming error.
    Version(std::int64_t major, std::int64_t minor, std::int64_t patch,
            std::vector<std::string> prereleaseIdentifiers = {},
            std::vector<std::string> buildMetadataIdentifiers = {});

    // "1.2.3-beta.1+exp.sha.5"; absent when the text is not a version.
    static std::optional<Version> fromString(std::string_view text);

    std::string description() const;

    // Whether this version is old enough to ask for an update: a major or minor
    // version behind by more than one, or a patch behind. A newer major, or a newer
    // minor of the same major, is never outdated. Identifiers take no part.
    bool isOutdated(const Version& comparedTo) const;

    // The main bundle's version; stops the process when it has none.
    static Version versionFromBundle();
    // 0.0.0 with the identifiers of the main bundle's version.
    static Version versionForceUpdate();

    // JSON: one string, the description.
    Value encoded() const { return Value(description()); }
    // Fails as corrupted data ("Invalid semantic version") for a text that is not a
    // version, and with the reader's type mismatch for a value that is not a text.
    static Expected<Version> decode(const ValueReader& reader);

    // All five fields; build metadata counts here, unlike in precedence.
    bool operator==(const Version&) const = default;
};

// Semantic-version precedence; build metadata takes no part.
bool operator<(const Version& left, const Version& right);
inline bool operator>(const Version& left, const Version& right) {
    return right < left;
}
inline bool operator<=(const Version& left, const Version& right) {
    return !(right < left);
}
inline bool operator>=(const Version& left, const Version& right) {
    return !(left < right);
}

} // namespace kolvane
