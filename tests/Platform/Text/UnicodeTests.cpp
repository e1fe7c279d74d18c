/*
 * Checks the scalar-level Unicode helpers: property lookup, UTF-8 validation and repair,
 * conversion to and from UTF-16, and translation of offsets between the two encodings. Tables pair
 * each input with its expected result, and the cases concentrate on borders such as surrogates,
 * truncated sequences and offsets inside a character. Ill-formed input is expected to turn into
 * U+FFFD, while an offset with no counterpart may give an empty optional.
 */
#include "Platform/Text/Unicode.hpp"

#include <gtest/gtest.h>

namespace kolvane {
namespace {

using Property = Unicode::Property;

TEST(Unicode, Properties) {
    struct Case {
        char32_t scalar;
        Property property;
        bool expected;
    };
    // Several rows mark where categories differ from intuition: one half (U+00BD) is a number but
    // no decimal digit, + is a symbol and not punctuation, and a combining mark is alphanumeric
    // without being a letter. # and 7 have the emoji property because they are keycap bases, yet #
    // is not shown as an emoji by default.
    const Case cases[] = {
        {U' ', Property::whiteSpace, true},
        {U'\t', Property::whiteSpace, true},
        {U'\n', Property::whiteSpace, true},
        {0x00A0, Property::whiteSpace, true},
        {0x2028, Property::whiteSpace, true},
        {0x200B, Property::whiteSpace, false}, // zero-width space is no white space
        {U'x', Property::whiteSpace, false},
        {0x00E9, Property::letter, true},
        {0x05D0, Property::letter, true},
        {U'1', Property::letter, false},
        {0x0301, Property::letter, false},
        {0x0301, Property::mark, true},
        {0x0301, Property::alphanumeric, true},
        {U'7', Property::decimalDigit, true},
        {0x0663, Property::decimalDigit, true}, // Arabic-Indic three
        {0x00BD, Property::decimalDigit, false},
        {0x00BD, Property::number, true},
        {U'!', Property::punctuation, true},
        {0x00BF, Property::punctuation, true},
        {U'+', Property::punctuation, false},
        {U'+', Property::symbol, true},
        {U'A', Property::uppercase, true},
        {0x00DF, Property::lowercase, true},
        {U'\x01', Property::control, true},
        {U'#', Property::emoji, true},
        {U'7', Property::emoji, true},
        {U'#', Property::emojiPresentation, false},
        {0x231A, Property::emoji, true},
        {0x231A, Property::emojiPresentation, true},
        {0x2764, Property::emojiPresentation, false},
        {0x1F600, Property::emoji, true},
        {0x1F3FD, Property::emojiModifier, true},
        {0x1F44D, Property::emojiModifierBase, true},
        {0x20E3, Property::emojiComponent, true},
        {0x1F1E9, Property::regionalIndicator, true},
        {0xFE0F, Property::variationSelector, true},
        {0x1F600, Property::extendedPictographic, true},
        {U'a', Property::emoji, false},
    };
    for (const auto& c : cases) {
        // The cast prints the scalar as a number, since char32_t has no usable output to a narrow
        // stream. std::hex stays in force, so the property number is in hex as well.
        SCOPED_TRACE(testing::Message() << std::hex << static_cast<unsigned>(c.scalar) << " property "
                                        << static_cast<int>(c.property));
        EXPECT_EQ(Unicode::hasProperty(c.scalar, c.property), c.expected);
    }
}

TEST(Unicode, ScalarsAndRepair) {
    EXPECT_EQ(Unicode::scalars("a\u00e9\U0001F600"), (std::vector<char32_t>{U'a', 0xE9, 0x1F600}));
    EXPECT_TRUE(Unicode::isValidUTF8("a\u00e9\U0001F600"));
    struct Case {
        std::string_view bytes;
        std::string_view repaired;
    };
    // Each maximal bad part becomes one U+FFFD. E2 82 is a valid start cut short, so it counts
    // once. In ED A0 80 the second byte is already not allowed after ED, so all three bytes are
    // replaced one by one; the same holds for F4 90, which would exceed U+10FFFF.
    const Case cases[] = {
        {"\xFF", "\uFFFD"},
        {"a\xC3", "a\uFFFD"},
        {"\xE2\x82", "\uFFFD"},                 // a truncated sequence is one maximal bad part
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"}, // an encoded surrogate
        {"\xC0\xAF", "\uFFFD\uFFFD"},           // an overlong "/"
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        EXPECT_FALSE(Unicode::isValidUTF8(c.bytes));
        EXPECT_EQ(Unicode::repairedUTF8(c.bytes), c.repaired);
        // Counting treats a bad part as one scalar, just as repair does: "a\xC3" counts 2 before
        // and after.
        EXPECT_EQ(Unicode::scalarCount(c.bytes), Unicode::scalarCount(c.repaired));
    }
    EXPECT_EQ(Unicode::firstScalar(""), std::nullopt);
    EXPECT_EQ(Unicode::firstScalar("\U0001F44Dx"), 0x1F44Du);
    EXPECT_EQ(Unicode::utf8(0x1F44D), "\U0001F44D");
    // Surrogates and values above U+10FFFF have no UTF-8 form, so the encoder writes U+FFFD for
    // them.
    EXPECT_EQ(Unicode::utf8(char32_t{0xD800}), "\uFFFD");
    EXPECT_EQ(Unicode::utf8(char32_t{0x110000}), "\uFFFD");
}

TEST(Unicode, UTF16Offsets) {
    const std::string_view text = "a\u00e9\U0001F600b"; // bytes 1, 2, 4, 1; units 1, 1, 2, 1
    EXPECT_EQ(Unicode::utf16Length(text), 5u);
    EXPECT_EQ(Unicode::utf16(text), u"a\u00e9\U0001F600b");
    EXPECT_EQ(Unicode::utf8(std::u16string_view(u"a\u00e9\U0001F600b")), text);
    // A high surrogate without its low half is replaced, and the x after it is kept.
    EXPECT_EQ(Unicode::utf8(std::u16string_view(u"\xD800x")), "\uFFFDx");
    // Byte 5 lies inside the emoji, which spans bytes 3 to 6; the result is rounded down to the
    // unit where that scalar starts, 2.
    const std::pair<std::size_t, std::size_t> byteToUnits[] = {{0, 0}, {1, 1}, {3, 2}, {7, 4}, {8, 5}, {5, 2}};
    for (auto [bytes, units] : byteToUnits) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(Unicode::utf16Offset(text, bytes), units);
    }
    // This direction does not round: unit 3 falls between the two surrogates of the emoji and unit
    // 6 is past the length of 5, so both give no offset. Unit 5, the end itself, is valid and maps
    // to byte 8.
    const std::pair<std::size_t, std::optional<std::size_t>> unitsToBytes[] = {
        {0, 0}, {1, 1}, {2, 3}, {3, std::nullopt}, {4, 7}, {5, 8}, {6, std::nullopt}};
    for (auto [units, bytes] : unitsToBytes) {
        SCOPED_TRACE(units);
        EXPECT_EQ(Unicode::byteOffset(text, units), bytes);
    }
}

} // namespace
} // namespace kolvane
