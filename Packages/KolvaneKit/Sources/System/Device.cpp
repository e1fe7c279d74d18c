/*
 * Reads the machine's model identifier and derives from it whether the keyboard has a physical
 * Escape key. The overloads without arguments use the model cached for the process, while the
 * others take a source or a model and keep no state.
 */
#include "KolvaneKit/System/Device.hpp"
#include "KolvaneKit/Extensions/String+Additions.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace kolvane {

namespace {

// The models without a physical Escape key, in the order they came out.
const std::array<std::string_view, 8>& modelsWithoutEscapeKey() {
    // Static storage lets callers hold the returned reference, and lets iterators from separate
    // calls be compared.
    static constexpr std::array<std::string_view, 8> models{
        "MacBookPro13,2", "MacBookPro13,3", "MacBookPro14,2", "MacBookPro14,3",
        "MacBookPro15,1", "MacBookPro15,2", "MacBookPro15,3", "MacBookPro15,4",
    };
    return models;
}

} // namespace

const std::optional<std::string>& Device::model() {
    static const std::optional<std::string> model = Device::model(*HardwareModelSource::system());
    return model;
}

bool Device::hasPhysicalEscapeKey() {
    return hasPhysicalEscapeKey(model());
}

std::optional<std::string> Device::model(const HardwareModelSource& source) {
    auto property = source.modelProperty();
    if (!property || !property->isBytes()) return std::nullopt;
    const auto& bytes = *property->asBytes();
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // All the bytes are checked before the cut, so invalid ones after the first NUL also reject
    // the model.
    if (!Unicode::isValidUTF8(text)) return std::nullopt;
    // Without a NUL, find gives npos and the whole text stays.
    text = text.substr(0, text.find('\0'));
    return trimmingWhitespacesAndNewlines(text);
}

bool Device::hasPhysicalEscapeKey(const std::optional<std::string>& model) {
    // An unknown model is taken to have the key.
    if (!model) return true;
    // The match is exact: "MacBookPro13,2" is in the list and gives false, "MacBookPro13,1" is not
    // and gives true.
    return std::ranges::find(modelsWithoutEscapeKey(), *model) == modelsWithoutEscapeKey().end();
}

} // namespace kolvane
