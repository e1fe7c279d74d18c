#pragma once
#include <optional>

namespace kolvane {

// A colour as red, green, blue and alpha in double precision, nominally 0 to 1
// but never clamped: components read back exactly as they were given. Hue,
// saturation and brightness are derived by the standard HSB (HSV) rule. Every
// colour is in one RGB space, so the device-RGB form is the colour itself.
class Color {
  public:
    constexpr Color() = default;

    static constexpr Color withRGBA(double red, double green, double blue, double alpha) {
        return Color(red, green, blue, alpha);
    }
    // HSB components 0 to 1 (a hue of 1 is red again), converted to RGB.
    static Color withHSBA(double hue, double saturation, double brightness, double alpha);
    // Fully transparent: all four components 0.
    static constexpr Color clear() { return Color(0, 0, 0, 0); }

    constexpr double redComponent() const { return red_; }
    constexpr double greenComponent() const { return green_; }
    constexpr double blueComponent() const { return blue_; }
    constexpr double alphaComponent() const { return alpha_; }
    // 0 to 1 from red through yellow, green, cyan, blue and magenta; 0 for greys.
    double hueComponent() const;
    // (max - min) / max of red, green and blue; 0 for black.
    double saturationComponent() const;
    // The largest of red, green and blue.
    double brightnessComponent() const;

    // The colour in device RGB; every colour here has that form.
    std::optional<Color> usingDeviceRGB() const { return *this; }
    Color withAlphaComponent(double alpha) const { return Color(red_, green_, blue_, alpha); }

    constexpr bool operator==(const Color&) const = default;

  private:
    constexpr Color(double red, double green, double blue, double alpha)
        : red_(red), green_(green), blue_(blue), alpha_(alpha) {}

    double red_ = 0;
    double green_ = 0;
    double blue_ = 0;
    double alpha_ = 0;
};

} // namespace kolvane
