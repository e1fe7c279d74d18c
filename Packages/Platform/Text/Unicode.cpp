/*
 * Reads character properties from ICU and converts between UTF-8, UTF-16 and scalars. The
 * functions that read UTF-8 mostly pass a visitor to forEachScalar, which decodes the text and
 * reports each scalar with its byte range. In the other direction, appendUTF8 does the encoding.
 * The two offset functions count UTF-16 units during the same walk, so their cost grows with the
 * distance from the start of the text.
 */
#include "Platform/Text/Unicode.hpp"

#include "Platform/Foundation/UTF8.hpp"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace kolvane {
namespace {

// Walks the text one scalar at a time; ill-formed sequences come out as U+FFFD.
template <typename Visit> void forEachScalar(std::string_view text, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int64_t>(text.size());
    std::int64_t offset = 0;
    while (offset < length) {
        const auto start = offset;
        UChar32 scalar;
        // Moves offset past one scalar or one ill-formed sequence, at least one byte, so the loop
        // comes to an end.
        U8_NEXT_OR_FFFD(bytes, offset, length, scalar);
        // The visitor gets the scalar, the byte where it starts and the byte after it, and returns
        // false to stop early.
        if (!visit(static_cast<char32_t>(scalar), static_cast<std::size_t>(start), static_cast<std::size_t>(offset)))
            return;
    }
}

// Gives a single bit for the scalar's category, so one AND tests a whole group: "A" is Lu, whose
// bit is part of U_GC_L_MASK.
int generalCategoryMask(char32_t scalar) {
    return U_GET_GC_MASK(static_cast<UChar32>(scalar));
}

} // namespace

bool Unicode::hasProperty(char32_t scalar, Property property) {
    const auto c = static_cast<UChar32>(scalar);
    switch (property) {
    case Property::whiteSpace:
        return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    case Property::alphabetic:
        return u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
    // Narrower than alphabetic: the Roman numeral U+2160 is alphabetic, but its category is Nl and
    // not a letter.
    case Property::letter:
        return generalCategoryMask(scalar) & U_GC_L_MASK;
    case Property::decimalDigit:
        return u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
    // Wider than decimalDigit: "½" is a number (No) but not a decimal digit (Nd).
    case Property::number:
        return generalCategoryMask(scalar) & U_GC_N_MASK;
    case Property::alphanumeric:
        return generalCategoryMask(scalar) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK);
    case Property::punctuation:
        return generalCategoryMask(scalar) & U_GC_P_MASK;
    case Property::symbol:
        return generalCategoryMask(scalar) & U_GC_S_MASK;
    case Property::mark:
        return generalCategoryMask(scalar) & U_GC_M_MASK;
    case Property::control:
        return u_charType(c) == U_CONTROL_CHAR;
    case Property::uppercase:
        return u_hasBinaryProperty(c, UCHAR_UPPERCASE);
    case Property::lowercase:
        return u_hasBinaryProperty(c, UCHAR_LOWERCASE);
    case Property::emoji:
        return u_hasBinaryProperty(c, UCHAR_EMOJI);
    case Property::emojiPresentation:
        return u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION);
    case Property::emojiModifier:
        return u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER);
    case Property::emojiModifierBase:
        return u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER_BASE);
    case Property::emojiComponent:
        return u_hasBinaryProperty(c, UCHAR_EMOJI_COMPONENT);
    case Property::extendedPictographic:
        return u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC);
    case Property::regionalIndicator:
        return u_hasBinaryProperty(c, UCHAR_REGIONAL_INDICATOR);
    case Property::variationSelector:
        return u_hasBinaryProperty(c, UCHAR_VARIATION_SELECTOR);
    }
    // Reached only by a value that is none of the enumerators.
    return false;
}

bool Unicode::isScalar(char32_t value) {
    return value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
}

bool Unicode::isValidUTF8(std::string_view text) {
    // The qualified name picks the function of the namespace. Without it the call would find this
    // member and recurse without end.
    return kolvane::isValidUTF8(text);
}

// Well-formed text is copied as it is. Otherwise the good scalars keep their bytes and the bad
// sequences become three bytes each, so "a", the byte FF and "b" grow from three bytes to five.
std::string Unicode::repairedUTF8(std::string_view text) {
    if (isValidUTF8(text)) return std::string(text);
    std::string repaired;
    repaired.reserve(text.size() + 8);
    forEachScalar(text, [&](char32_t scalar, std::size_t start, std::size_t end) {
        // A U+FFFD that was already in the text also comes this way and is written back as the
        // same three bytes.
        if (scalar == kReplacementCharacter)
            appendUTF8(repaired, scalar);
        else
            repaired.append(text.substr(start, end - start));
        return true;
    });
    return repaired;
}

std::vector<char32_t> Unicode::scalars(std::string_view text) {
    std::vector<char32_t> result;
    // A scalar takes at least one byte, so the byte count is an upper bound.
    result.reserve(text.size());
    forEachScalar(text, [&](char32_t scalar, std::size_t, std::size_t) {
        result.push_back(scalar);
        return true;
    });
    return result;
}

std::optional<char32_t> Unicode::firstScalar(std::string_view text) {
    std::optional<char32_t> first;
    forEachScalar(text, [&](char32_t scalar, std::size_t, std::size_t) {
        first = scalar;
        // Stops after one scalar, so the length of the text does not matter. Empty text has no
        // visit and leaves the result absent.
        return false;
    });
    return first;
}

std::size_t Unicode::scalarCount(std::string_view text) {
    std::size_t count = 0;
    forEachScalar(text, [&](char32_t, std::size_t, std::size_t) {
        ++count;
        return true;
    });
    return count;
}

// "aé" gives 0, 1 and 3, and empty text gives just 0.
std::vector<std::size_t> Unicode::scalarBoundaries(std::string_view text) {
    std::vector<std::size_t> result;
    forEachScalar(text, [&](char32_t, std::size_t start, std::size_t) {
        result.push_back(start);
        return true;
    });
    result.push_back(text.size());
    return result;
}

void Unicode::appendUTF8(std::string& text, char32_t scalar) {
    // Has to come before the encoding below, which does not check its input.
    if (!isScalar(scalar)) scalar = kReplacementCharacter;
    char buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    // The buffer always has room for one scalar.
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buffer), length, static_cast<UChar32>(scalar));
    text.append(buffer, static_cast<std::size_t>(length));
}

std::string Unicode::utf8(char32_t scalar) {
    std::string text;
    appendUTF8(text, scalar);
    return text;
}

std::u16string Unicode::utf16(std::string_view text) {
    std::u16string result;
    // Four UTF-8 bytes become two units and shorter sequences one, so the units never outnumber
    // the bytes.
    result.reserve(text.size());
    forEachScalar(text, [&](char32_t scalar, std::size_t, std::size_t) {
        if (scalar <= 0xFFFF) {
            result.push_back(static_cast<char16_t>(scalar));
        } else {
            // Scalars above U+FFFF need a surrogate pair: U+1F600 becomes D83D DE00.
            result.push_back(static_cast<char16_t>(U16_LEAD(scalar)));
            result.push_back(static_cast<char16_t>(U16_TRAIL(scalar)));
        }
        return true;
    });
    return result;
}

std::string Unicode::utf8(std::u16string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t offset = 0;
    while (offset < text.size()) {
        UChar32 scalar;
        // An unpaired surrogate is read as U+FFFD, so the result is well-formed UTF-8.
        U16_NEXT_OR_FFFD(text.data(), offset, text.size(), scalar);
        appendUTF8(result, static_cast<char32_t>(scalar));
    }
    return result;
}

std::size_t Unicode::utf16Length(std::string_view text) {
    return utf16Offset(text, text.size());
}

// Counts the scalars that end at or before the byte offset. In "a😀b" the emoji fills bytes 1 to 4,
// so offset 3 gives 1 and offset 5 gives 3. An offset past the end gives the length of the whole
// text.
std::size_t Unicode::utf16Offset(std::string_view text, std::size_t byteOffset) {
    std::size_t units = 0;
    forEachScalar(text, [&](char32_t scalar, std::size_t, std::size_t end) {
        if (end > byteOffset) return false;
        units += scalar > 0xFFFF ? 2 : 1;
        return true;
    });
    return units;
}

std::optional<std::size_t> Unicode::byteOffset(std::string_view text, std::size_t utf16Offset) {
    std::size_t units = 0;
    std::optional<std::size_t> found;
    // Needs its own case, because the count is at least 1 after the first visit and empty text has
    // no visit.
    if (utf16Offset == 0) return 0;
    forEachScalar(text, [&](char32_t scalar, std::size_t, std::size_t end) {
        units += scalar > 0xFFFF ? 2 : 1;
        // Only an exact hit counts. In "a😀b" the count goes from 1 to 3, so offset 3 gives byte 5,
        // while offset 2 is stepped over and stays absent.
        if (units == utf16Offset) found = end;
        return units < utf16Offset;
    });
    return found;
}

} // namespace kolvane
