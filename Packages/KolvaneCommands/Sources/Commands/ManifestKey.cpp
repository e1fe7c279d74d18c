/*
 * Gives manifest keys a sortable form and takes it away again. ManifestKeyedWriter looks each name
 * up in its table and turns the position into a numbered prefix when the user information asks for
 * it, so sorting the keys as text restores table order. Once the JSON is written,
 * removingManifestKeyPrefixes() scans the text and strips the prefixes from object keys only. The
 * scan works on raw text without parsing it, after repairing its UTF-8.
 */
#include "KolvaneCommands/Commands/ManifestKey.hpp"

#include "Platform/Foundation/UTF8.hpp"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>

namespace kolvane {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Each maximal ill-formed subsequence becomes one U+FFFD.
std::string repairedUTF8(std::string_view bytes) {
    if (isValidUTF8(bytes)) return std::string(bytes);
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string result;
    result.reserve(bytes.size() + 16);
    std::size_t index = 0;
    while (index < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[index]);
        std::size_t length = 0;
        // Only the second byte has a narrower range for some leads: E0 and F0 raise the minimum to
        // exclude overlong forms, ED lowers the maximum to exclude surrogates, and F4 lowers it to
        // stay within U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        if (lead < 0x80)
            length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        // Stray continuation bytes and the leads C0, C1 and F5 to FF begin no sequence, so each is
        // replaced alone.
        if (length == 0) {
            result += kReplacement;
            ++index;
            continue;
        }
        std::size_t valid = 1;
        while (valid < length && index + valid < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[index + valid]);
            const auto min = valid == 1 ? low : static_cast<unsigned char>(0x80);
            const auto max = valid == 1 ? high : static_cast<unsigned char>(0xBF);
            // The offending byte is not consumed, since it may start a character of its own: E2 82
            // 41 stops with valid at 2, gives one U+FFFD, and 41 is then read as "A".
            if (next < min || next > max) break;
            ++valid;
        }
        if (valid == length)
            result.append(bytes.substr(index, length));
        else
            result += kReplacement;
        index += valid;
    }
    return result;
}

// The key text with every prefix-and-two-digits removed, left to right.
std::string strippedKey(std::string_view key) {
    std::string result;
    std::size_t index = 0;
    while (index < key.size()) {
        const auto found = key.find(ManifestKey::kPrefix, index);
        if (found == std::string_view::npos) break;
        const auto digits = found + ManifestKey::kPrefix.size();
        // For "__kol__03title" the digits are "03" and "title" remains. Without two digits, as in
        // "__kol__7x", the prefix is copied and the search resumes after it, so the loop moves
        // forward either way.
        if (digits + 2 <= key.size() && isDigit(key[digits]) && isDigit(key[digits + 1])) {
            result.append(key.substr(index, found - index));
            index = digits + 2;
        } else {
            result.append(key.substr(index, digits - index));
            index = digits;
        }
    }
    result.append(key.substr(index));
    return result;
}

} // namespace

std::string ManifestKey::stringValue() const {
    if (!prefix) return name;
    // Order 0 becomes "01". Orders up to 98 fit in two digits, which both the text sorting and
    // strippedKey() depend on.
    return fmt::format("{}{:02d}{}", *prefix, order + 1, name);
}

std::optional<std::string> ManifestKey::prefixFor(const ValueMap& userInfo) {
    auto entry = userInfo.find(kUserInfoKey);
    if (entry == userInfo.end() || entry->second.asBool() != true) return std::nullopt;
    return std::string(kPrefix);
}

ManifestKeyedWriter::ManifestKeyedWriter(std::span<const std::string_view> names, const ValueMap& userInfo)
    : names_(names), prefix_(ManifestKey::prefixFor(userInfo)) {}

void ManifestKeyedWriter::write(std::string_view name, Value value) {
    const auto found = std::ranges::find(names_, name);
    if (found == names_.end()) {
        fmt::print(stderr, "Fatal error: {} is not a manifest key of this record\n", name);
        std::abort();
    }
    // The index in the table becomes the order, so rearranging the table rearranges the written
    // members. Writing a name twice replaces its first value.
    const ManifestKey key{static_cast<int>(found - names_.begin()), std::string(name), prefix_};
    object_.insert_or_assign(key.stringValue(), std::move(value));
}

void ManifestKeyedWriter::writeIfPresent(std::string_view name, const std::optional<std::vector<std::string>>& texts) {
    // A list that is present but empty is still written, as an empty list.
    if (texts) write(name, encodedTextList(*texts));
}

Value encodedTextList(const std::vector<std::string>& texts) {
    ValueList list;
    list.reserve(texts.size());
    for (const auto& text : texts)
        list.emplace_back(text);
    return Value(std::move(list));
}

std::string removingManifestKeyPrefixes(std::string_view json) {
    const auto text = repairedUTF8(json);
    std::string result;
    result.reserve(text.size());
    std::size_t index = 0;
    while (index < text.size()) {
        if (text[index] != '"') {
            result += text[index++];
            continue;
        }
        // A string literal, up to its closing quote (or the end of a broken text).
        auto end = index + 1;
        // A backslash skips the character after it, so an escaped quote does not end the literal.
        // A backslash at the very end can push the index past the text, which the clamp below
        // corrects.
        while (end < text.size() && text[end] != '"')
            end += text[end] == '\\' ? 2 : 1;
        end = std::min(end + 1, text.size());
        const auto literal = std::string_view(text).substr(index, end - index);
        // A string followed by ":" is an object key.
        auto next = end;
        while (next < text.size() &&
               (text[next] == ' ' || text[next] == '\n' || text[next] == '\r' || text[next] == '\t'))
            ++next;
        // In {"__kol__01name" : "__kol__01x"} the first literal is followed by a colon and becomes
        // "name", while the second is a value and stays. The scan resumes at the literal's end, so
        // the whitespace peeked over is still copied.
        result += next < text.size() && text[next] == ':' ? strippedKey(literal) : std::string(literal);
        index = end;
    }
    return result;
}

} // namespace kolvane
