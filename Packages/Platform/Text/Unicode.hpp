#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

// Scalars, encodings and character properties of UTF-8 text, from ICU's
// Unicode data. Ill-formed UTF-8 reads as U+FFFD, one per maximal bad sequence.
class Unicode {
  public:
    static constexpr char32_t kReplacementCharacter = 0xFFFD;

    enum class Property {
        whiteSpace,           // White_Space (includes line breaks and tab)
        alphabetic,           // Alphabetic
        letter,               // General category L*
        decimalDigit,         // General category Nd
        number,               // General category N*
        alphanumeric,         // L*, M* or Nd (letters with their marks, and digits)
        punctuation,          // General category P*
        symbol,               // General category S*
        mark,                 // General category M* (combining marks)
        control,              // General category Cc
        uppercase,            // Uppercase
        lowercase,            // Lowercase
        emoji,                // Emoji (UTS #51)
        emojiPresentation,    // Emoji_Presentation
        emojiModifier,        // Emoji_Modifier (skin tones)
        emojiModifierBase,    // Emoji_Modifier_Base
        emojiComponent,       // Emoji_Component
        extendedPictographic, // Extended_Pictographic
        regionalIndicator,    // Regional_Indicator
        variationSelector,    // Variation_Selector
    };

    static bool hasProperty(char32_t scalar, Property property);
    // Whether the scalar is a Unicode scalar value (not a surrogate, at most U+10FFFF).
    static bool isScalar(char32_t value);

    static bool isValidUTF8(std::string_view text);
    // The text with every ill-formed sequence replaced by U+FFFD.
    static std::string repairedUTF8(std::string_view text);
    static std::vector<char32_t> scalars(std::string_view text);
    // The first scalar, absent for the empty text.
    static std::optional<char32_t> firstScalar(std::string_view text);
    static std::size_t scalarCount(std::string_view text);
    // The byte offset where every scalar starts, then the text's size: one more entry than scalars.
    static std::vector<std::size_t> scalarBoundaries(std::string_view text);
    // Appends the scalar in UTF-8; a value that is not a scalar appends U+FFFD.
    static void appendUTF8(std::string& text, char32_t scalar);
    static std::string utf8(char32_t scalar);

    static std::u16string utf16(std::string_view text);
    static std::string utf8(std::u16string_view text);
    // Number of UTF-16 code units of the text.
    static std::size_t utf16Length(std::string_view text);
    // The UTF-16 offset of a UTF-8 byte offset; a byte offset inside a scalar counts from that scalar's start.
    static std::size_t utf16Offset(std::string_view text, std::size_t byteOffset);
    // The UTF-8 byte offset of a UTF-16 offset; absent when it lies past the end or between the two halves
    // of a surrogate pair.
    static std::optional<std::size_t> byteOffset(std::string_view text, std::size_t utf16Offset);
};

} // namespace kolvane
