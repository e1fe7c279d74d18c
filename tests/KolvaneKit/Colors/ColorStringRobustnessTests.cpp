#include "KolvaneKit/Colors/Color+Additions.hpp"
#include "support/FuzzRegression.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kolvane {
namespace {

using namespace std::string_literals;

// Text from extensions and settings may be anything: no input crashes the
// parser or the printing of what it gives, and each gives a definite answer.
TEST(ColorStringRobustness, MalformedTextsGiveADefiniteAnswer) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> hex; // the colour's hexString, none for no colour
    };
    const std::string manyDigits(400, '9');
    const Case cases[] = {
        {"bad UTF-8 alone", "\xff\xfe", std::nullopt},
        {"bad UTF-8 before a keyword", "\xc3 red", "#FF0000"},
        {"bad UTF-8 inside hex",
         "#ff\xff"
         "fff",
         std::nullopt},
        {"NUL inside", "re\0d"s, std::nullopt},
        {"NUL after", "red\0"s, "#FF0000"},
        {"lone surrogate encoded", "\xed\xa0\x80", std::nullopt},
        {"non-ASCII digits", "rgb(\xd9\xa3, 0, 0)", std::nullopt},
        {"non-ASCII letters",
         "r\xc3\xa9"
         "d",
         std::nullopt},
        {"huge integer channels", "rgb(" + manyDigits + ", 0, -" + manyDigits + ")", "#000000"},
        {"huge percentage", "rgb(" + manyDigits + "%, 0%, 0%)", "#000000"},
        {"huge hue", "hsl(" + manyDigits + ", 50%, 50%)", "#BF4040"},
        {"huge saturation is clamped", "hsl(0, " + manyDigits + "%, 50%)", "#FF0000"},
        {"tiny fraction", "rgba(0, 0, 0, 0." + std::string(400, '0') + "1)", "#000000"},
        {"dots only", "hsl(0, ...%, 50%)", std::nullopt},
        {"nested parentheses", "rgb(rgb(1,2,3),0,0)", std::nullopt},
        {"unclosed", "rgba(1, 2, 3, 0.5", std::nullopt},
        {"long word", std::string(100000, 'a'), std::nullopt},
        {"long blanks", std::string(100000, ' ') + "blue" + std::string(100000, '\n'), "#0000FF"},
        {"only white space of several kinds", "\t\n\r\v\f \xc2\x85\xe2\x80\xa8", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto color = colorFromString(c.text);
        EXPECT_EQ(isColor(c.text), color.has_value());
        EXPECT_EQ(color ? std::optional(hexString(*color)) : std::nullopt, c.hex);
        if (!color) continue;
        // Every text form of whatever came out can be printed.
        for (const auto& text : {hexAlphaString(*color), rgbaString(*color), rgbaPercentageString(*color),
                                 hslaString(*color), nsColorString(*color)})
            EXPECT_FALSE(text.empty());
    }

    // Integers with too many digits saturate rather than wrap.
    auto saturated = colorFromString("rgb(" + manyDigits + ", 0, -" + manyDigits + ")");
    ASSERT_TRUE(saturated);
    EXPECT_DOUBLE_EQ(saturated->redComponent(), 9223372036854775807.0 / 255);
    EXPECT_DOUBLE_EQ(saturated->blueComponent(), -9223372036854775808.0 / 255);
}

// A number beyond single precision (1e39 and more, up to beyond double precision)
// saturates at the largest float, as a long integer saturates: the colour it
// gives is out of range, never infinite, and its hue is a number.
TEST(ColorStringRobustness, ANumberBeyondSinglePrecisionSaturates) {
    constexpr float kLargest = std::numeric_limits<float>::max();
    const std::string e39 = "1" + std::string(39, '0');
    const std::string e400 = "1" + std::string(400, '0');
    struct Case {
        const char* name;
        std::string text;
        double red, alpha;
    };
    const Case cases[] = {
        {"alpha 1e39", test::fuzzRegressionInput("color", "alpha-beyond-single-precision"), 1.0 / 255, kLargest},
        {"alpha beyond double", "rgba(1, 2, 3, " + e400 + ")", 1.0 / 255, kLargest},
        {"negative alpha", "rgba(1, 2, 3, -" + e39 + ")", 1.0 / 255, -kLargest},
        {"percentage", "rgb(" + e39 + "%, 0%, 0%)", kLargest / 100.0f, 1},
        {"hsl alpha", "hsl(0, 100%, 50%, " + e39 + ".5)", 1, kLargest},
        {"hue", "hsl(" + e39 + ", 100%, 50%)", 1, 1},
        {"negative hue", "hsl(-" + e400 + ", 100%, 50%)", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto color = colorFromString(c.text);
        ASSERT_TRUE(color);
        for (double component : {color->redComponent(), color->greenComponent(), color->blueComponent(),
                                 color->alphaComponent(), color->hueComponent()})
            EXPECT_TRUE(std::isfinite(component));
        EXPECT_DOUBLE_EQ(color->redComponent(), c.red);
        EXPECT_DOUBLE_EQ(color->alphaComponent(), c.alpha);
    }
}

} // namespace
} // namespace kolvane
