/*
 * Defines which texts count as colours and what they parse to, and checks the numeric constructors
 * alongside. Tables of accepted and refused texts go through both isColor and colorFromString,
 * which must agree. The keyword table is checked by size, by sample rows and by parsing its keys
 * back. Channels are compared as fractions where 1 is full strength, and values outside 0 to 1 are
 * expected to survive except where HSL clamps them.
 */
#include "KolvaneKit/Colors/Color+Additions.hpp"
#include "KolvaneKit/Colors/Color+Names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kolvane {
namespace {

struct RGBA {
    double red, green, blue, alpha;
};

// The ASSERT stops this helper before an empty optional is dereferenced, but it returns from the
// helper alone, so the caller's loop goes on to its next row.
void expectColor(const std::optional<Color>& color, RGBA expected) {
    ASSERT_TRUE(color.has_value());
    EXPECT_NEAR(color->redComponent(), expected.red, 1e-6);
    EXPECT_NEAR(color->greenComponent(), expected.green, 1e-6);
    EXPECT_NEAR(color->blueComponent(), expected.blue, 1e-6);
    EXPECT_NEAR(color->alphaComponent(), expected.alpha, 1e-6);
}

constexpr RGBA kWhite{1, 1, 1, 1};
constexpr RGBA kRed{1, 0, 0, 1};

TEST(ColorStrings, ParseToTheirColors) {
    struct Case {
        std::string text;
        RGBA color;
    };
    // Short hex doubles each digit, so #1234 equals #11223344. Hues wrap into one turn: -30
    // becomes 330, -750 + 1080 is also 330, and 480 - 360 is 120. Alpha is read leniently: 1.2.3
    // yields 1.2, and a lone dot falls back to 1. RGB channels keep their excess, so 300 stays
    // 300/255.
    const Case cases[] = {
        // White in its many spellings: matching ignores case and surrounding blanks.
        {"#FFF", kWhite},
        {"#fff", kWhite},
        {"FFFFFF", kWhite},
        {"#ffffff", kWhite},
        {"RGBA(255, 255, 255)", kWhite},
        {"rgb(100%,100%,100%)", kWhite},
        {"HSL(0, 0%, 100%)", kWhite},
        {"white", kWhite},
        {" \t WHITE\n", kWhite},
        // Hexadecimal with alpha, long and short.
        {"#11223344", {0x11 / 255.0, 0x22 / 255.0, 0x33 / 255.0, 0x44 / 255.0}},
        {"11223344", {0x11 / 255.0, 0x22 / 255.0, 0x33 / 255.0, 0x44 / 255.0}},
        {"#1234", {0x11 / 255.0, 0x22 / 255.0, 0x33 / 255.0, 0x44 / 255.0}},
        {"#f80", {1, 0x88 / 255.0, 0, 1}},
        {"facade", {0xFA / 255.0, 0xCA / 255.0, 0xDE / 255.0, 1}},
        // Keywords: the first word only.
        {"  Red\n", kRed},
        {"RED", kRed},
        {"red blue", kRed},
        {"#red", kRed},
        {"grey", {128 / 255.0, 128 / 255.0, 128 / 255.0, 1}},
        {"rebeccapurple", {102 / 255.0, 51 / 255.0, 153 / 255.0, 1}},
        {"transparent", {0, 0, 0, 0}},
        // rgb and rgba: the "a" and the alpha are both optional; nothing is clamped.
        {"rgb(255, 0, 0, 0.5)", {1, 0, 0, 0.5}},
        {"rgba(255,0,0)", kRed},
        {"rgb( +255 , 0 , 0 )", kRed},
        {"rgb(300, -20, 0)", {300 / 255.0, -20 / 255.0, 0, 1}},
        {"rgba(1, 2, 3, 50)", {1 / 255.0, 2 / 255.0, 3 / 255.0, 50}},
        {"rgba(0, 0, 0, 1.2.3)", {0, 0, 0, 1.2}},
        {"rgba(0, 0, 0, .)", {0, 0, 0, 1}},
        {"rgb(100%, 50%, 0%)", {1, 0.5, 0, 1}},
        {"rgba(100%, 50%, 0%, .25)", {1, 0.5, 0, 0.25}},
        // hsl and hsla: saturation and lightness clamped, the hue wrapped.
        {"hsl(0, 100%, 50%)", kRed},
        {"hsl(120deg, 150%, 50%)", {0, 1, 0, 1}},
        {"hsl(-30, 100%, 50%)", {1, 0, 0.5, 1}},
        {"hsl(330, 100%, 50%)", {1, 0, 0.5, 1}},
        {"hsl(-750, 100%, 50%)", {1, 0, 0.5, 1}},
        {"hsl(480, 100%, 50%)", {0, 1, 0, 1}},
        {"hsla(0, 100%, 50%, 0.5)", {1, 0, 0, 0.5}},
        {"hsl(0, 100%, 50%, 0.5)", {1, 0, 0, 0.5}},
        {"hsl(0, 100%, 0%)", {0, 0, 0, 1}},
        {"hsl(0, -5%, 120%)", kWhite},
        {"hsl(240, 100%, 25%)", {0, 0, 0.5, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(isColor(c.text));
        expectColor(colorFromString(c.text), c.color);
    }
}

TEST(ColorStrings, TextsThatAreNoColor) {
    // Several entries sit right beside accepted ones. Three hex digits need the "#", though six do
    // not; "light blue" fails because its first word is no keyword; plain RGB channels must be
    // integers and cannot be mixed with percentages; alpha takes no percent sign. A lone dot,
    // tolerated as alpha, is refused as a saturation.
    const std::string cases[] = {
        "",
        "   ",
        "\n",
        "fff",
        "#12345",
        "#1234567",
        "#ggg",
        "light blue",
        "notacolor",
        "rgba(255, 0, 0, 50%)",
        "rgb(255, 0)",
        "rgb(1.5, 2, 3)",
        "rgb(10%, 20, 30%)",
        "hsl(0, 100, 50%)",
        "hsl(, 100%, 50%)",
        "hsl(0, .%, 50%)",
        "#-12",
        "hsl(.5e0, 100%, 50%)",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(isColor(text));
        EXPECT_FALSE(colorFromString(text).has_value());
    }
}

TEST(ColorStrings, TheKeywordTableHoldsTheCSSColorsAndTransparent) {
    const auto& names = namesToColorMap();
    // The 148 named CSS colours plus transparent; adding or dropping a key means changing this
    // number.
    EXPECT_EQ(names.size(), 149u);
    struct Row {
        const char* name;
        int red, green, blue;
    };
    // The rows cover pairs that are easily confused: gray and grey are separate keys with equal
    // values, while lime has full green and green has 128.
    const Row rows[] = {
        {"aliceblue", 240, 248, 255},  {"rebeccapurple", 102, 51, 153},
        {"gray", 128, 128, 128},       {"grey", 128, 128, 128},
        {"lime", 0, 255, 0},           {"green", 0, 128, 0},
        {"yellowgreen", 154, 205, 50}, {"darkslategrey", 47, 79, 79},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Stops the test here if a key is absent, before at() would throw.
        ASSERT_TRUE(names.contains(row.name));
        EXPECT_EQ(names.at(row.name), Color::withRGBA(row.red / 255.0, row.green / 255.0, row.blue / 255.0, 1));
    }
    EXPECT_EQ(names.at("transparent"), Color::clear());
    // A key that the parser read differently, for instance because it contained a blank and only
    // its first word counted, would fail here.
    for (const auto& [name, color] : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(colorFromString(name), color) << "every key parses to its own entry";
    }
}

TEST(ColorNumbers, InitialisersDivideAndConvertWithoutClamping) {
    // The packed value holds red in its high byte, then green and blue; alpha is a separate
    // fraction, used as given.
    expectColor(colorWithHex(0xFF8000, 0.5), {1, 128 / 255.0, 0, 0.5});
    expectColor(colorWithRed(255, 510, -255, 2), {1, 2, -1, 2});
    // Unlike colorWithHex, this one takes alpha on the 0 to 255 scale, so 0x80 becomes 128/255.
    expectColor(colorWithRGB(0x336699, 0x80), {0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 0x80 / 255.0});
    expectColor(colorWithHSL(0, 100, 50, 1), {1, 0, 0, 1});
    // Saturation and lightness are percentages. At lightness 0.75 the spread between channels is 1
    // - |2 * 0.75 - 1| = 0.5, centred on 0.75, so green reaches 1 and the other two 0.5.
    expectColor(colorWithHSL(120, 100, 75, 1), {0.5, 1, 0.5, 1});
    expectColor(colorWithHSL(0, 100, 0, 1), {0, 0, 0, 1});
}

} // namespace
} // namespace kolvane
