/*
 * Parses, prints, decodes and orders semantic versions. fromString() cuts the text at the first
 * "-" and the first "+", reads three numbers from the front and splits the two tails at their
 * dots; description() joins the parts again, and decode() runs fromString() on a JSON text.
 * operator< and isOutdated() both start with the major number, but only operator< goes on to the
 * pre-release identifiers, through identifierLess().
 */
#include "KolvaneKit/Helpers/Version.hpp"
#include "KolvaneKit/Extensions/Bundle+Additions.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace kolvane {

namespace {

// An optional sign and one or more ASCII digits, within 64 bits; nothing else.
std::optional<std::int64_t> readInteger(std::string_view text) {
    std::string_view digits = text;
    // Signs matter only to identifierLess(), where "-5" can be an identifier; the numeric part
    // that fromString() passes in holds neither sign.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // from_chars takes "-" but not "+".
    std::string_view parsed = text.front() == '+' ? digits : text;
    std::int64_t number = 0;
    auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), number);
    // A number beyond 64 bits also ends here, so a 20-digit identifier such as
    // "99999999999999999999" is compared as text.
    if (error != std::errc() || end != parsed.data() + parsed.size()) return std::nullopt;
    return number;
}

// "a..b." gives "a" and "b", and an empty text gives no pieces. So "1.2.3-" parses as a version
// without pre-release identifiers and prints as "1.2.3".
std::vector<std::string> splitDroppingEmpty(std::string_view text) {
    std::vector<std::string> pieces;
    while (!text.empty()) {
        const auto dot = text.find('.');
        const auto piece = text.substr(0, dot);
        if (!piece.empty()) pieces.emplace_back(piece);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return pieces;
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string text;
    for (const auto& piece : pieces) {
        if (!text.empty()) text += '.';
        text += piece;
    }
    return text;
}

// Whether the left identifier orders before the right one, given that they differ as text.
bool identifierLess(const std::string& left, const std::string& right) {
    const auto leftNumber = readInteger(left);
    const auto rightNumber = readInteger(right);
    // Compared as numbers, "9" comes before "10"; as text it would come after. "01" and "1" come
    // out as neither less, although operator== tells them apart.
    if (leftNumber && rightNumber) return *leftNumber < *rightNumber;
    // A number orders before a text, so "1" comes before "alpha".
    if (leftNumber) return true;
    if (rightNumber) return false;
    return left < right;
}

} // namespace

Version::Version(std::int64_t major, std::int64_t minor, std::int64_t patch,
                 std::vector<std::string> prereleaseIdentifiers, std::vector<std::string> buildMetadataIdentifiers)
    : major(major), minor(minor), patch(patch), prereleaseIdentifiers(std::move(prereleaseIdentifiers)),
      buildMetadataIdentifiers(std::move(buildMetadataIdentifiers)) {
    // In this body the names mean the parameters, and the two vectors have already been moved
    // from.
    if (major < 0 || minor < 0 || patch < 0) {
        std::fprintf(stderr, "Fatal error: version numbers must not be negative (%lld.%lld.%lld)\n",
                     static_cast<long long>(major), static_cast<long long>(minor), static_cast<long long>(patch));
        std::abort();
    }
}

std::optional<Version> Version::fromString(std::string_view text) {
    const auto dash = text.find('-');
    const auto plus = text.find('+');
    // Past this check a "+" can only follow the "-", which keeps the length end - dash - 1 below
    // from wrapping round.
    if (dash != std::string_view::npos && plus != std::string_view::npos && plus < dash) return std::nullopt;

    const auto numericEnd = dash != std::string_view::npos ? dash : plus;
    std::string_view numeric = text.substr(0, numericEnd);
    std::vector<std::int64_t> numbers;
    for (int piece = 0; piece < 3; ++piece) {
        const auto dot = piece < 2 ? numeric.find('.') : std::string_view::npos;
        if (auto number = readInteger(numeric.substr(0, dot))) numbers.push_back(*number);
        if (dot == std::string_view::npos) break;
        numeric.remove_prefix(dot + 1);
    }
    // The numeric part holds no "-", so no number is negative.
    if (numbers.size() != 3) return std::nullopt;

    std::vector<std::string> prerelease;
    if (dash != std::string_view::npos) {
        const auto end = plus != std::string_view::npos ? plus : text.size();
        prerelease = splitDroppingEmpty(text.substr(dash + 1, end - dash - 1));
    }
    std::vector<std::string> metadata;
    if (plus != std::string_view::npos) metadata = splitDroppingEmpty(text.substr(plus + 1));
    return Version(numbers[0], numbers[1], numbers[2], std::move(prerelease), std::move(metadata));
}

std::string Version::description() const {
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!prereleaseIdentifiers.empty()) text += "-" + joined(prereleaseIdentifiers);
    if (!buildMetadataIdentifiers.empty()) text += "+" + joined(buildMetadataIdentifiers);
    return text;
}

Expected<Version> Version::decode(const ValueReader& reader) {
    auto text = reader.text();
    if (!text) return std::unexpected(text.error());
    auto version = fromString(*text);
    if (!version) return std::unexpected(reader.dataCorrupted("Invalid semantic version"));
    return std::move(*version);
}

bool Version::isOutdated(const Version& comparedTo) const {
    if (major != comparedTo.major) return major < comparedTo.major;
    if (minor > comparedTo.minor) return false;
    // One minor behind is still judged by the patch: against 1.5.3, 1.4.2 is outdated and 1.4.3 is
    // not, while 1.3.9 is outdated whatever its patch.
    if (minor < comparedTo.minor - 1) return true;
    return patch < comparedTo.patch;
}

Version Version::versionFromBundle() {
    return version(*Bundle::main());
}

// With all numbers zero, isOutdated() holds against any version without negative numbers except
// 0.0.0 and 0.1.0.
Version Version::versionForceUpdate() {
    auto fromBundle = versionFromBundle();
    return Version(0, 0, 0, std::move(fromBundle.prereleaseIdentifiers),
                   std::move(fromBundle.buildMetadataIdentifiers));
}

bool operator<(const Version& left, const Version& right) {
    if (left.major != right.major) return left.major < right.major;
    if (left.minor != right.minor) return left.minor < right.minor;
    if (left.patch != right.patch) return left.patch < right.patch;
    // The numbers are equal from here on. A version without pre-release identifiers is the highest
    // of them, so 1.0.0-beta is less than 1.0.0 and not the other way round.
    if (left.prereleaseIdentifiers.empty()) return false;
    if (right.prereleaseIdentifiers.empty()) return true;
    const auto& a = left.prereleaseIdentifiers;
    const auto& b = right.prereleaseIdentifiers;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) return identifierLess(a[i], b[i]);
    // When all shared identifiers match, the shorter list is lower: "beta" comes before "beta.1".
    // Equal lists give false, as a strict order needs.
    return a.size() < b.size();
}

} // namespace kolvane
