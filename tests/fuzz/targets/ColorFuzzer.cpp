// The colour strings of extensions and settings: any text gives a colour or
// none, and every text form of a parsed colour can be made.

#include "KolvaneKit/Colors/Color+Additions.hpp"
#include "KolvaneKit/Colors/ColorStringParser.hpp"
#include "fuzz/support/FuzzInput.hpp"

#include <cmath>

using namespace kolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::asText(data, size);
    auto color = ColorStringParser::parse(text);
    if (color.has_value() != isColor(text)) fuzz::violated("isColor disagrees with the parser");
    if (!color) return 0;
    for (double component :
         {color->redComponent(), color->greenComponent(), color->blueComponent(), color->alphaComponent()})
        if (!std::isfinite(component)) fuzz::violated("a parsed colour has a component that is not a number");
    // The hexadecimal form of a colour within range reads back as a colour.
    auto hex = hexAlphaString(*color);
    bool inRange = true;
    for (double component :
         {color->redComponent(), color->greenComponent(), color->blueComponent(), color->alphaComponent()})
        inRange = inRange && component >= 0 && component <= 1;
    if (inRange && !ColorStringParser::parse(hex)) fuzz::violated("the hexadecimal text of a colour does not parse");
    for (auto form : {hexString(*color), rgbaString(*color), rgbaPercentageString(*color), hslString(*color),
                      hslaString(*color), nsColorString(*color), uiColorString(*color)})
        (void)form;
    (void)hslSaturationComponent(*color);
    (void)lightnessComponent(*color);
    (void)color->hueComponent();
    return 0;
}
