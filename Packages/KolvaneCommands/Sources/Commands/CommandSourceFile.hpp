#pragma once
#include "Platform/Foundation/URL.hpp"

#include <cstddef>
#include <functional>
#include <span>
#include <string>

namespace kolvane {

// One file that a load reads. A required file that cannot be read is logged
// and makes the load that asked for it fail; one that is not required is
// simply left out.
struct CommandSourceFile {
    URL url;
    bool isRequired = true;

    CommandSourceFile(URL url, bool isRequired) : url(std::move(url)), isRequired(isRequired) {}

    // "CommandSourceFile(url: <absolute URL>, isRequired: true)".
    std::string description() const;
    // The description with the module name in front: "KolvaneCommands.CommandSourceFile(...)".
    std::string qualifiedDescription() const;
    // "[" the qualified descriptions joined by ", " "]": how a list of records
    // prints inside error texts.
    static std::string listDescription(std::span<const CommandSourceFile> files);

    bool operator==(const CommandSourceFile&) const = default;
};

} // namespace kolvane

template <> struct std::hash<kolvane::CommandSourceFile> {
    std::size_t operator()(const kolvane::CommandSourceFile& file) const noexcept {
        auto seed = std::hash<kolvane::URL>{}(file.url);
        return seed ^ (std::hash<bool>{}(file.isRequired) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
    }
};
