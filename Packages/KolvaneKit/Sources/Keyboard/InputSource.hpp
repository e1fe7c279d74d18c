#pragma once
#include "Platform/Keyboard/TextInputSources.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

// A keyboard input source as the user sees it.
struct InputSource {
    std::string id;
    std::string localizedName;

    // None unless the source has both an identifier and a name.
    static std::optional<InputSource> make(const TextInputSources::Source& source);

    // The installed keyboard layouts, in the registry's order; with the filter,
    // only those that type a to z.
    static std::vector<InputSource> availableInputSources(bool onlyASCIICapable);
    static std::optional<InputSource> currentInputSource();
    // Selects the layout with the identifier for this process; the current one,
    // or an identifier that no layout has, changes nothing and reports nothing.
    static void setCurrentInputSource(std::string_view id);
    static const std::string& selectedInputSourceChangedNotification();

    bool operator==(const InputSource&) const = default;
};

} // namespace kolvane
