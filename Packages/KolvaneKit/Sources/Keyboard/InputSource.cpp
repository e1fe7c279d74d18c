/*
 * Turns the platform's text input sources into pairs of identifier and name, and selects one by
 * identifier. Listing and reading the current source both go through make, so a source without an
 * identifier or a name is left out. Selection walks that same filtered list, so it cannot reach
 * such a source either.
 */
#include "KolvaneKit/Keyboard/InputSource.hpp"

namespace kolvane {

std::optional<InputSource> InputSource::make(const TextInputSources::Source& source) {
    if (source.id.empty() || source.localizedName.empty()) return std::nullopt;
    return InputSource{source.id, source.localizedName};
}

std::vector<InputSource> InputSource::availableInputSources(bool onlyASCIICapable) {
    std::vector<InputSource> sources;
    for (const auto& source : TextInputSources::list(onlyASCIICapable))
        if (auto made = make(source)) sources.push_back(std::move(*made));
    return sources;
}

std::optional<InputSource> InputSource::currentInputSource() {
    auto source = TextInputSources::current();
    if (!source) return std::nullopt;
    return make(*source);
}

void InputSource::setCurrentInputSource(std::string_view id) {
    // Stops a repeated selection before it reaches the platform.
    if (auto current = currentInputSource(); current && current->id == id) return;
    for (const auto& source : availableInputSources(false)) {
        if (source.id != id) continue;
        // Like the platform's own selection, its outcome is not looked at.
        [[maybe_unused]] const bool selected = TextInputSources::select(source.id);
        return;
    }
}

const std::string& InputSource::selectedInputSourceChangedNotification() {
    return TextInputSources::selectedKeyboardInputSourceChangedNotification();
}

} // namespace kolvane
