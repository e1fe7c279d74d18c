/*
 * Converts text between UTF-8 and the engine's UTF-16 and holds one reference to an engine string.
 * On the way in, bytes are decoded to scalar values and written as UTF-16 units; on the way out,
 * both utf8 forms end in appendUTF8, which joins surrogate pairs and encodes each scalar. Both
 * directions copy a leading ASCII run directly and start the slower decoding at the first other
 * character. The held pointer may be null, after a move for instance, so reading and releasing
 * check it first.
 */
#include "Platform/JavaScriptCore/JSString.hpp"

#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace kolvane {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar value at index, advancing it; malformed input gives U+FFFD
// and consumes one byte, so decoding always makes progress.
char32_t decodeUTF8(std::string_view text, std::size_t& index) {
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
    const std::uint8_t lead = byte(index);
    std::size_t length = 0;
    char32_t scalar = 0;
    // The smallest scalar that needs this length, so that overlong forms are refused: C0 80
    // decodes to 0, below 0x80, and gives two U+FFFD, one for each byte.
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++index;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, scalar = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, scalar = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, scalar = lead & 0x07, minimum = 0x10000;
    } else {
        ++index;
        return kReplacement;
    }
    if (index + length > text.size()) {
        ++index;
        return kReplacement;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = byte(index + i);
        // Only the lead byte is consumed here, so a valid character after a broken sequence
        // survives: E2 41 gives U+FFFD and then "A".
        if ((next & 0xC0) != 0x80) {
            ++index;
            return kReplacement;
        }
        scalar = (scalar << 6) | (next & 0x3F);
    }
    if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
        ++index;
        return kReplacement;
    }
    index += length;
    return scalar;
}

// Does not check for surrogates or values above 0x10FFFF: callers replace those first. U+20AC
// takes the three-byte branch and becomes E2 82 AC.
void appendScalar(std::string& out, char32_t scalar) {
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

} // namespace

JSString::JSString(std::string_view utf8) {
    // Most texts (scripts above all) are ASCII throughout, or for long stretches:
    // that part is widened as it is, eight bytes checked at a time.
    std::size_t ascii = 0;
    for (std::uint64_t word = 0; ascii + sizeof word <= utf8.size(); ascii += sizeof word) {
        std::memcpy(&word, utf8.data() + ascii, sizeof word);
        if (word & 0x8080808080808080ULL) break;
    }
    // Finds the exact end of the ASCII run inside the word that stopped the loop above, and covers
    // a tail shorter than eight bytes.
    while (ascii < utf8.size() && static_cast<std::uint8_t>(utf8[ascii]) < 0x80)
        ++ascii;
    std::vector<JSChar> units;
    // The byte count is an upper bound on the units: a four-byte sequence makes two, and a
    // malformed byte makes one.
    units.reserve(utf8.size());
    units.assign(utf8.begin(), utf8.begin() + static_cast<std::ptrdiff_t>(ascii));
    for (std::size_t index = ascii; index < utf8.size();) {
        const char32_t scalar = decodeUTF8(utf8, index);
        if (scalar >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600: its upper ten bits give D83D, its lower ten DE00.
            units.push_back(static_cast<JSChar>(0xD800 + ((scalar - 0x10000) >> 10)));
            units.push_back(static_cast<JSChar>(0xDC00 + ((scalar - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<JSChar>(scalar));
        }
    }
    string_ = JSStringCreateWithCharacters(units.data(), units.size());
}

// Takes no reference of its own: the destructor releases the caller's, so the caller must not
// release it too.
JSString JSString::adopt(OpaqueJSString* string) {
    JSString result;
    result.string_ = string;
    return result;
}

JSString::JSString(JSString&& other) noexcept : string_(std::exchange(other.string_, nullptr)) {}

JSString& JSString::operator=(JSString&& other) noexcept {
    // Without this check, a self-move would release the string and then keep the released pointer.
    if (this != &other) {
        if (string_) JSStringRelease(string_);
        string_ = std::exchange(other.string_, nullptr);
    }
    return *this;
}

JSString::~JSString() {
    if (string_) JSStringRelease(string_);
}

std::string JSString::utf8() const {
    if (!string_) return {};
    static_assert(sizeof(JSChar) == sizeof(char16_t));
    return utf8(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(string_)), JSStringGetLength(string_));
}

std::string JSString::utf8(const char16_t* units, std::size_t length) {
    std::string out;
    appendUTF8(out, units, length);
    return out;
}

void JSString::appendUTF8(std::string& out, const char16_t* units, std::size_t length) {
    std::size_t ascii = 0;
    while (ascii < length && units[ascii] < 0x80)
        ++ascii;
    // Most texts are ASCII throughout: one pass, no growth.
    const std::size_t start = out.size();
    out.resize(start + ascii);
    for (std::size_t i = 0; i < ascii; ++i)
        out[start + i] = static_cast<char>(units[i]);
    if (ascii == length) return;
    // Three bytes per unit is enough: a surrogate pair takes four bytes for its two units.
    out.reserve(out.size() + (length - ascii) * 3);
    for (std::size_t i = ascii; i < length; ++i) {
        const char32_t unit = units[i];
        // The bound is tested before the next unit is read, so a high surrogate at the very end
        // counts as lone.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            appendScalar(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            appendScalar(out, kReplacement);
        } else {
            appendScalar(out, unit);
        }
    }
}

} // namespace kolvane
