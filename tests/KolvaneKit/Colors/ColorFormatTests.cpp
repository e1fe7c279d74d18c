/*
 * Pins down how a Color is turned into text and into HSL figures. Tables pair a colour with the
 * exact strings expected for hex, CSS-style and source-code forms, including components outside 0
 * to 1, which are printed without clamping. The remaining tests cover components that have no
 * usable number, the test for black, HSL saturation and lightness, and alpha scaling.
 */
#include "KolvaneKit/Colors/Color+Additions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kolvane {
namespace {

// Field order matters because the table below fills this by position.
struct Texts {
    std::string hex, hexAlpha, rgba, rgbaPercentage, hsl, hsla;
};

TEST(ColorTexts, EveryFormatOfATableOfColors) {
    struct Case {
        const char* name;
        Color color;
        Texts texts;
    };
    // Channels are scaled by 255 and rounded: 0.5 gives 127.5, then 128 or 80 in hex. Hex pads to
    // two digits but does not cut, so 300 prints as 12C and an alpha of 50 becomes 12750, or 31CE.
    // For that red of 300/255, about 1.176, lightness is half of it, 59%, and saturation is 1.176
    // / (2 - 1.176), or 143%.
    const Case cases[] = {
        {"opaque red",
         Color::withRGBA(1, 0, 0, 1),
         {"#FF0000", "#FF0000FF", "rgba(255, 0, 0, 1)", "rgba(100%, 0%, 0%, 1)", "hsl(0deg, 100%, 50%)",
          "hsl(0deg, 100%, 50%, 1)"}},
        {"white",
         Color::withRGBA(1, 1, 1, 1),
         {"#FFFFFF", "#FFFFFFFF", "rgba(255, 255, 255, 1)", "rgba(100%, 100%, 100%, 1)", "hsl(0deg, 0%, 100%)",
          "hsl(0deg, 0%, 100%, 1)"}},
        {"half-transparent azure, halves rounded away from zero",
         Color::withRGBA(0, 0.5, 1, 0.5),
         {"#0080FF", "#0080FF80", "rgba(0, 128, 255, 0.5)", "rgba(0%, 50%, 100%, 0.5)", "hsl(210deg, 100%, 50%)",
          "hsl(210deg, 100%, 50%, 0.5)"}},
        {"two significant digits of alpha",
         Color::withRGBA(0.2, 0.4, 0.6, 1.0 / 3),
         {"#336699", "#33669955", "rgba(51, 102, 153, 0.33)", "rgba(20%, 40%, 60%, 0.33)", "hsl(210deg, 50%, 40%)",
          "hsl(210deg, 50%, 40%, 0.33)"}},
        {"a component above 1 prints with more digits",
         Color::withRGBA(300.0 / 255, 0, 0, 1),
         {"#12C0000", "#12C0000FF", "rgba(300, 0, 0, 1)", "rgba(118%, 0%, 0%, 1)", "hsl(0deg, 143%, 59%)",
          "hsl(0deg, 143%, 59%, 1)"}},
        {"an alpha of 50 is not clamped",
         Color::withRGBA(0, 0, 0, 50),
         {"#000000", "#00000031CE", "rgba(0, 0, 0, 50)", "rgba(0%, 0%, 0%, 50)", "hsl(0deg, 0%, 0%)",
          "hsl(0deg, 0%, 0%, 50)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hexString(c.color), c.texts.hex);
        EXPECT_EQ(hexAlphaString(c.color), c.texts.hexAlpha);
        EXPECT_EQ(rgbaString(c.color), c.texts.rgba);
        EXPECT_EQ(rgbaPercentageString(c.color), c.texts.rgbaPercentage);
        EXPECT_EQ(hslString(c.color), c.texts.hsl);
        EXPECT_EQ(hslaString(c.color), c.texts.hsla);
    }
}

TEST(ColorTexts, ComponentsThatAreNoNumberPrintAsZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // 1e30 is finite, yet it is expected to print as 0 just like NaN and infinity, so one unusable
    // component does not spoil the text.
    auto color = Color::withRGBA(nan, infinity, 1e30, 1);
    EXPECT_EQ(hexString(color), "#000000");
    EXPECT_EQ(rgbaString(color), "rgba(0, 0, 0, 1)");
    EXPECT_EQ(hslString(Color::withRGBA(nan, nan, nan, 1)), "hsl(0deg, 0%, 0%)");
}

TEST(ColorTexts, SourceCodeTextsUseUpToThreeFractionDigits) {
    struct Case {
        Color color;
        std::string components;
    };
    // 0.0625 and 0.1875 are exact in binary, which makes them true ties that reveal the rounding
    // rule. Trailing zeros are dropped, and 1234.5 gets no grouping separator.
    const Case cases[] = {
        {Color::withRGBA(1, 0, 0, 1), "red: 1, green: 0, blue: 0, alpha: 1"},
        {Color::withRGBA(0.2, 0.5, 1.0 / 3, 0.25), "red: 0.2, green: 0.5, blue: 0.333, alpha: 0.25"},
        // Halves go to the even digit: 0.0625 to 0.062, 0.1875 to 0.188.
        {Color::withRGBA(0.0625, 0.1875, -0.5, 2.5), "red: 0.062, green: 0.188, blue: -0.5, alpha: 2.5"},
        {Color::withRGBA(1234.5, 0, 0, 1), "red: 1234.5, green: 0, blue: 0, alpha: 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.components);
        EXPECT_EQ(nsColorString(c.color), "NSColor(" + c.components + ")");
        EXPECT_EQ(uiColorString(c.color), "UIColor(" + c.components + ")");
    }
}

TEST(ColorComponents, BlacknessHSLComponentsAndAlphaScaling) {
    // Black means all three channels at zero and full alpha: half-transparent black, clear and a
    // blue of 0.001 all fail.
    EXPECT_TRUE(isBlack(Color::withRGBA(0, 0, 0, 1)));
    EXPECT_TRUE(isBlack(*colorFromString("hsl(0, 100%, 0%)")));
    EXPECT_FALSE(isBlack(Color::withRGBA(0, 0, 0, 0.5)));
    EXPECT_FALSE(isBlack(Color::clear()));
    EXPECT_FALSE(isBlack(Color::withRGBA(0, 0, 0.001, 1)));

    struct Case {
        Color color;
        double saturation, lightness;
    };
    // For (0.2, 0.4, 0.6) lightness is (0.6 + 0.2) / 2 = 0.4 and saturation 0.4 / 0.8 = 0.5. Above
    // lightness 0.5 the divisor becomes 2 - max - min, so (0.8, 0.6, 0.4) gives 0.4 / 0.8 = 0.5
    // again.
    const Case cases[] = {
        {Color::withRGBA(1, 0, 0, 1), 1, 0.5},
        {Color::withRGBA(1, 1, 1, 1), 0, 1},
        {Color::withRGBA(0, 0, 0, 1), 0, 0},
        {Color::withRGBA(0.2, 0.4, 0.6, 1), 0.5, 0.4},
        {Color::withRGBA(0.8, 0.6, 0.4, 1), 0.5, 0.6},
        // HSB saturation 2e-6: counted as grey.
        {Color::withRGBA(0.5, 0.5, 0.500001, 1), 0, 0.5000005},
    };
    // The tolerance is far below the roughly 1e-6 that the near-grey row would yield without its
    // cutoff, so that row does test the cutoff.
    for (const auto& c : cases) {
        EXPECT_NEAR(hslSaturationComponent(c.color), c.saturation, 1e-9);
        EXPECT_NEAR(lightnessComponent(c.color), c.lightness, 1e-9);
    }

    auto faded = multiplyingAlpha(Color::withRGBA(0.1, 0.2, 0.3, 0.5), 0.5);
    // Exact comparison works because 0.5 * 0.5 is exact in binary and the colour channels must
    // pass through untouched.
    EXPECT_EQ(faded, Color::withRGBA(0.1, 0.2, 0.3, 0.25));
}

} // namespace
} // namespace kolvane
