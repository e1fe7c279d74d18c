/*
 * Converts between colours and their other forms: packed or separate channel numbers, HSL values
 * and text. Text is read by ColorStringParser, and its result is rebuilt here from four
 * components. The hex, rgb and hsl printers share one path: a component is scaled and rounded by
 * scaled(), wrapped to an unsigned type and formatted, while alpha has its own formatter. The
 * parser calls back into colorWithHSL for hsl() strings, so a change to that conversion changes
 * parsed colours too.
 */
#include "KolvaneKit/Colors/Color+Additions.hpp"
#include "KolvaneKit/Colors/ColorStringParser.hpp"

#include <fmt/format.h>
#include <unicode/numberformatter.h>

#include <algorithm>
#include <cmath>

namespace kolvane {

namespace {

// A component in single precision times the scale, rounded half away from
// zero. Not clamped; a value without an integer (NaN, infinity, beyond 2^62)
// gives 0 rather than an unspecified number.
std::int64_t scaled(double component, float scale) {
    // The product is formed in float: 0.5 times 255 is 127.5, which rounds to 128 and prints as 80
    // in hex.
    const float value = static_cast<float>(component) * scale;
    if (!std::isfinite(value) || std::fabs(value) > 4.6e18f) return 0;
    return std::llround(value);
}

// The alpha of the rgba and hsl forms, two significant digits as printf's "%.2g".
std::string alphaText(double alpha) {
    return fmt::format("{:.2g}", static_cast<double>(static_cast<float>(alpha)));
}

// Wrapped as a C unsigned int, as "%u" prints a number.
unsigned int unsignedInt(std::int64_t value) {
    // A negative component wraps instead of printing a minus sign: -0.01 scaled by 255 rounds to
    // -3 and becomes 4294967293.
    return static_cast<unsigned int>(value);
}

// Wrapped as a C unsigned long, as "%lX" prints a number.
unsigned long unsignedLong(std::int64_t value) {
    return static_cast<unsigned long>(value);
}

// The member order matters: callers unpack this by position as [max, min].
struct RGBRange {
    double max;
    double min;
};

RGBRange rgbRange(const Color& color) {
    return {std::max({color.redComponent(), color.greenComponent(), color.blueComponent()}),
            std::min({color.redComponent(), color.greenComponent(), color.blueComponent()})};
}

// Up to three fraction digits, rounded half to even, no grouping, "." as the
// decimal separator, as a number formatter with those settings prints.
std::string codeNumber(double component) {
    UErrorCode status = U_ZERO_ERROR;
    // Built once and then shared by later calls; the root locale keeps the decimal separator
    // independent of the user's settings.
    static const icu::number::LocalizedNumberFormatter formatter =
        icu::number::NumberFormatter::withLocale(icu::Locale::getRoot())
            .precision(icu::number::Precision::minMaxFraction(0, 3))
            .roundingMode(UNUM_ROUND_HALFEVEN)
            .grouping(UNUM_GROUPING_OFF);
    // The narrowing to float comes before rounding. 128/255 prints as 0.502, and a tie such as
    // 0.0625 goes to the even digit, 0.062.
    auto formatted = formatter.formatDouble(static_cast<float>(component), status);
    if (U_FAILURE(status)) return "0";
    std::string text;
    formatted.toString(status).toUTF8String(text);
    if (U_FAILURE(status) || text.empty()) return "0";
    return text;
}

std::string codeString(std::string_view type, const Color& color) {
    return fmt::format("{}(red: {}, green: {}, blue: {}, alpha: {})", type, codeNumber(color.redComponent()),
                       codeNumber(color.greenComponent()), codeNumber(color.blueComponent()),
                       codeNumber(color.alphaComponent()));
}

} // namespace

std::optional<Color> colorFromString(std::string_view text) {
    auto parsed = ColorStringParser::parse(text);
    if (!parsed) return std::nullopt;
    return Color::withRGBA(parsed->redComponent(), parsed->greenComponent(), parsed->blueComponent(),
                           parsed->alphaComponent());
}

// Runs the whole parse and discards the colour, so it agrees with colorFromString but costs as
// much; call that one alone when the colour is needed too.
bool isColor(std::string_view text) {
    return ColorStringParser::parse(text).has_value();
}

// Bits above the low 24 are masked off, so 0x1FF8000 gives the same colour as 0xFF8000: channels
// 255, 128 and 0.
Color colorWithHex(std::int64_t hex, double alpha) {
    return Color::withRGBA(double((hex >> 16) & 0xFF) / 255, double((hex >> 8) & 0xFF) / 255, double(hex & 0xFF) / 255,
                           alpha);
}

// Nothing is masked here, unlike in the packed forms: a red of 300 is passed on as about 1.176.
Color colorWithRed(std::int64_t red, std::int64_t green, std::int64_t blue, double alpha) {
    return Color::withRGBA(double(red) / 255, double(green) / 255, double(blue) / 255, alpha);
}

Color colorWithRGB(std::uint64_t rgb, std::uint64_t alpha) {
    return Color::withRGBA(double((rgb >> 16) & 0xFF) / 255, double((rgb >> 8) & 0xFF) / 255, double(rgb & 0xFF) / 255,
                           double(alpha) / 255);
}

// Goes through HSB, where brightness is l + t and t is half the spread between the largest and
// smallest channel. Saturation 100 and lightness 75 give l = 0.75, t = 0.25, brightness 1 and HSB
// saturation 0.5. Black has brightness 0, and the test for it avoids dividing 0 by 0.
Color colorWithHSL(double hue, double saturation, double lightness, double alpha) {
    const double l = lightness / 100;
    const double t = (saturation / 100) * (l < 0.5 ? l : 1 - l);
    const double brightness = l + t;
    const double hsbSaturation = brightness == 0 ? 0 : 2 * t / brightness;
    return Color::withHSBA(hue / 360, hsbSaturation, brightness, alpha);
}

// A colour that can't be converted to device RGB counts as not black. The comparisons are exact,
// so a nearly black or slightly transparent colour fails as well.
bool isBlack(const Color& color) {
    auto device = color.usingDeviceRGB();
    if (!device) return false;
    return device->redComponent() == 0 && device->greenComponent() == 0 && device->blueComponent() == 0 &&
           device->alphaComponent() == 1;
}

double hslSaturationComponent(const Color& color) {
    const auto [max, min] = rgbRange(color);
    const double l = (max + min) * 0.5;
    const double s = l > 0.5 ? (max - min) / (2 - max - min) : (max - min) / (max + min);
    // Black divides 0 by 0 in the second formula and white does so in the first, so both arrive
    // here as NaN and must become 0.
    if (std::isnan(s)) return 0;
    if (color.saturationComponent() <= 0.00001) return 0;
    return s;
}

double lightnessComponent(const Color& color) {
    const auto [max, min] = rgbRange(color);
    return (max + min) * 0.5;
}

Color multiplyingAlpha(const Color& color, double factor) {
    return color.withAlphaComponent(color.alphaComponent() * factor);
}

// Alpha is dropped, so a translucent colour reads back as opaque; hexAlphaString keeps it.
std::string hexString(const Color& color) {
    return fmt::format("#{:02X}{:02X}{:02X}", unsignedLong(scaled(color.redComponent(), 255)),
                       unsignedLong(scaled(color.greenComponent(), 255)),
                       unsignedLong(scaled(color.blueComponent(), 255)));
}

std::string hexAlphaString(const Color& color) {
    return fmt::format("#{:02X}{:02X}{:02X}{:02X}", unsignedLong(scaled(color.redComponent(), 255)),
                       unsignedLong(scaled(color.greenComponent(), 255)),
                       unsignedLong(scaled(color.blueComponent(), 255)),
                       unsignedLong(scaled(color.alphaComponent(), 255)));
}

std::string rgbaString(const Color& color) {
    return fmt::format("rgba({}, {}, {}, {})", unsignedInt(scaled(color.redComponent(), 255)),
                       unsignedInt(scaled(color.greenComponent(), 255)),
                       unsignedInt(scaled(color.blueComponent(), 255)), alphaText(color.alphaComponent()));
}

std::string rgbaPercentageString(const Color& color) {
    return fmt::format("rgba({}%, {}%, {}%, {})", unsignedInt(scaled(color.redComponent(), 100)),
                       unsignedInt(scaled(color.greenComponent(), 100)),
                       unsignedInt(scaled(color.blueComponent(), 100)), alphaText(color.alphaComponent()));
}

// The hue is a fraction of a full turn, hence the factor 360. Saturation comes from
// hslSaturationComponent because the colour's own saturation is the HSB one: for channels 1, 0.5,
// 0.5 that is 0.5, while the HSL value is 1.
std::string hslString(const Color& color) {
    return fmt::format("hsl({}deg, {}%, {}%)", unsignedInt(scaled(color.hueComponent(), 360)),
                       unsignedInt(scaled(hslSaturationComponent(color), 100)),
                       unsignedInt(scaled(lightnessComponent(color), 100)));
}

// The prefix stays "hsl" although a fourth value follows; the parser's HSL pattern accepts an
// alpha after either spelling.
std::string hslaString(const Color& color) {
    return fmt::format("hsl({}deg, {}%, {}%, {})", unsignedInt(scaled(color.hueComponent(), 360)),
                       unsignedInt(scaled(hslSaturationComponent(color), 100)),
                       unsignedInt(scaled(lightnessComponent(color), 100)), alphaText(color.alphaComponent()));
}

std::string nsColorString(const Color& color) {
    return codeString("NSColor", color);
}

std::string uiColorString(const Color& color) {
    return codeString("UIColor", color);
}

} // namespace kolvane
