#pragma once
#include "Platform/AppKit/Color.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

// Colour strings (see ColorStringParser): the colour, or none when the text is no colour.
std::optional<Color> colorFromString(std::string_view text);
bool isColor(std::string_view text);

// Colours from numbers. None of these clamps its inputs.
// 0xRRGGBB, each channel / 255.
Color colorWithHex(std::int64_t hex, double alpha = 1);
// Channels 0 to 255, each / 255.
Color colorWithRed(std::int64_t red, std::int64_t green, std::int64_t blue, double alpha = 1);
// 0xRRGGBB and an alpha 0 to 255, each / 255.
Color colorWithRGB(std::uint64_t rgb, std::uint64_t alpha = 255);
// Hue in degrees, saturation and lightness in percent, alpha 0 to 1.
Color colorWithHSL(double hue, double saturation, double lightness, double alpha = 1);

// Red, green and blue 0 and alpha 1.
bool isBlack(const Color& color);
// The HSL saturation: 0 for greys (and for colours whose HSB saturation is at most 0.00001).
double hslSaturationComponent(const Color& color);
// The HSL lightness: (max + min) / 2 of red, green and blue.
double lightnessComponent(const Color& color);
// A copy whose alpha is the colour's alpha times the factor.
Color multiplyingAlpha(const Color& color, double factor);

// Texts of a colour. Components are taken in single precision, scaled and
// rounded half away from zero, never clamped: a component above 1 prints with
// more digits. A component that is not a finite number prints as 0. Alpha in
// the rgba and hsl forms prints with two significant digits ("1", "0.5").
std::string hexString(const Color& color);            // "#FF8000"
std::string hexAlphaString(const Color& color);       // "#FF800080"
std::string rgbaString(const Color& color);           // "rgba(255, 128, 0, 0.5)"
std::string rgbaPercentageString(const Color& color); // "rgba(100%, 50%, 0%, 0.5)"
std::string hslString(const Color& color);            // "hsl(30deg, 100%, 50%)"
std::string hslaString(const Color& color);           // "hsl(30deg, 100%, 50%, 0.5)"
// Source code: "NSColor(red: 1, green: 0.502, blue: 0, alpha: 0.5)".
std::string nsColorString(const Color& color);
std::string uiColorString(const Color& color);

} // namespace kolvane
