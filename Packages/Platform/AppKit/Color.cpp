/*
 * Converts between HSB and the stored RGB components: withHSBA picks one of six hue sectors, and
 * the component getters work back from the largest and smallest of red, green and blue.
 */
#include "Platform/AppKit/Color.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kolvane {

Color Color::withHSBA(double hue, double saturation, double brightness, double alpha) {
    const double sector = hue * 6;
    // An infinite or NaN hue has no sector, and casting it to int below would be undefined, so the
    // colour parts become NaN and only alpha is kept.
    if (!std::isfinite(sector)) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return Color(nan, nan, nan, alpha);
    }
    const double whole = std::floor(sector);
    // Rounding down keeps this from 0 up to 1 for negative hues too. A hue of 0.5 gives sector 3
    // and fraction 0, so at full saturation and brightness the result is (0, 1, 1), cyan.
    const double fraction = sector - whole;
    const double v = brightness;
    const double p = v * (1 - saturation);
    const double q = v * (1 - saturation * fraction);
    const double t = v * (1 - saturation * (1 - fraction));
    // Any hue is taken modulo 1, so a hue of 1 (or -1) is red.
    switch (static_cast<int>(std::fmod(std::fmod(whole, 6) + 6, 6))) {
    case 0:
        return Color(v, t, p, alpha);
    case 1:
        return Color(q, v, p, alpha);
    case 2:
        return Color(p, v, t, alpha);
    case 3:
        return Color(p, q, v, alpha);
    case 4:
        return Color(t, p, v, alpha);
    default:
        return Color(v, p, q, alpha);
    }
}

double Color::hueComponent() const {
    const double max = std::max({red_, green_, blue_});
    const double min = std::min({red_, green_, blue_});
    const double delta = max - min;
    // Written as a negation so that a NaN delta also returns 0.
    if (!(delta > 0)) return 0;
    double hue;
    if (max == red_)
        hue = std::fmod((green_ - blue_) / delta, 6);
    else if (max == green_)
        hue = (blue_ - red_) / delta + 2;
    else
        hue = (red_ - green_) / delta + 4;
    hue /= 6;
    // Between magenta and red the quotient is negative: (1, 0, 0.5) gives -0.5 / 6, which wraps to
    // about 0.917.
    return hue < 0 ? hue + 1 : hue;
}

double Color::saturationComponent() const {
    const double max = std::max({red_, green_, blue_});
    const double min = std::min({red_, green_, blue_});
    if (!(max > 0)) return 0;
    return (max - min) / max;
}

double Color::brightnessComponent() const {
    return std::max({red_, green_, blue_});
}

} // namespace kolvane
