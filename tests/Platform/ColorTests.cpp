/*
 * Checks colour conversion between HSB and RGB in both directions and that components are stored
 * as given. Each case goes through expectComponents, which allows for rounding in the three colour
 * channels.
 */
#include "Platform/AppKit/Color.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace kolvane;

namespace {

struct RGBA {
    double red, green, blue, alpha;
};

// Red, green and blue may come out of HSB arithmetic, so they get an absolute tolerance. Alpha
// takes no part in the conversion and must match to within a few units in the last place.
void expectComponents(const Color& color, RGBA expected) {
    EXPECT_NEAR(color.redComponent(), expected.red, 1e-12);
    EXPECT_NEAR(color.greenComponent(), expected.green, 1e-12);
    EXPECT_NEAR(color.blueComponent(), expected.blue, 1e-12);
    EXPECT_DOUBLE_EQ(color.alphaComponent(), expected.alpha);
}

} // namespace

TEST(Color, HSBConvertsToRGBByTheStandardRule) {
    struct Case {
        const char* name;
        double hue, saturation, brightness;
        RGBA rgb;
    };
    // Worked example, "between sectors": hue 0.25 * 6 = 1.5, halfway through the sector from
    // yellow to green. Green is the brightness 0.8, blue is 0.8 * (1 - 0.5) = 0.4, and red lies
    // midway at 0.6. A hue of -1/6 wraps to 5/6, which is magenta.
    const Case cases[] = {
        {"red", 0, 1, 1, {1, 0, 0, 0.5}},
        {"yellow", 1.0 / 6, 1, 1, {1, 1, 0, 0.5}},
        {"green", 2.0 / 6, 1, 1, {0, 1, 0, 0.5}},
        {"cyan", 3.0 / 6, 1, 1, {0, 1, 1, 0.5}},
        {"blue", 4.0 / 6, 1, 1, {0, 0, 1, 0.5}},
        {"magenta", 5.0 / 6, 1, 1, {1, 0, 1, 0.5}},
        {"a hue of 1 is red again", 1, 1, 1, {1, 0, 0, 0.5}},
        {"a negative hue counts from the top", -1.0 / 6, 1, 1, {1, 0, 1, 0.5}},
        {"between sectors", 0.25, 0.5, 0.8, {0.6, 0.8, 0.4, 0.5}},
        {"grey", 0.7, 0, 0.5, {0.5, 0.5, 0.5, 0.5}},
        {"black", 0.3, 1, 0, {0, 0, 0, 0.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectComponents(Color::withHSBA(c.hue, c.saturation, c.brightness, 0.5), c.rgb);
    }
}

TEST(Color, HueSaturationAndBrightnessReadBackFromRGB) {
    struct Case {
        RGBA rgb;
        double hue, saturation, brightness;
    };
    // Greys and black have no hue of their own and read as 0; black also has saturation 0, where
    // dividing by its largest component would fail. 300/255 stays above 1 as brightness.
    const Case cases[] = {
        {{1, 0, 0, 1}, 0, 1, 1},         {{1, 0, 1, 1}, 5.0 / 6, 1, 1}, {{0.6, 0.8, 0.4, 1}, 0.25, 0.5, 0.8},
        {{0.5, 0.5, 0.5, 1}, 0, 0, 0.5}, {{0, 0, 0, 1}, 0, 0, 0},       {{300.0 / 255, 0, 0, 1}, 0, 1, 300.0 / 255},
    };
    for (const auto& c : cases) {
        auto color = Color::withRGBA(c.rgb.red, c.rgb.green, c.rgb.blue, c.rgb.alpha);
        SCOPED_TRACE(testing::Message() << c.rgb.red << " " << c.rgb.green << " " << c.rgb.blue);
        EXPECT_NEAR(color.hueComponent(), c.hue, 1e-12);
        EXPECT_NEAR(color.saturationComponent(), c.saturation, 1e-12);
        EXPECT_NEAR(color.brightnessComponent(), c.brightness, 1e-12);
        auto back = Color::withHSBA(color.hueComponent(), color.saturationComponent(), color.brightnessComponent(),
                                    c.rgb.alpha);
        expectComponents(back, c.rgb);
    }
}

TEST(Color, ComponentsReadBackAsGivenAndNothingIsClamped) {
    auto color = Color::withRGBA(1.5, -0.25, 0.1, 50);
    expectComponents(color, {1.5, -0.25, 0.1, 50});
    // Fatal because the optional is dereferenced on the next line.
    ASSERT_TRUE(color.usingDeviceRGB());
    EXPECT_EQ(*color.usingDeviceRGB(), color);
    expectComponents(color.withAlphaComponent(0.3), {1.5, -0.25, 0.1, 0.3});
    expectComponents(Color::clear(), {0, 0, 0, 0});

    auto undefined = Color::withHSBA(std::nan(""), 1, 1, 1);
    EXPECT_TRUE(std::isnan(undefined.redComponent())) << "a hue that is no number gives no colour value, and no crash";
}
