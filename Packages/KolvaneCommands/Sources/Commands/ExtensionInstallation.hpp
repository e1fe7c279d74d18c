#pragma once
#include "Platform/Foundation/URL.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_set>

namespace kolvane {

// The catalogue data that accompanies a package the launcher has downloaded.
// The registry installs from `packageURL` and names the installed folder after
// `uuid`; the other fields only pass through to the storage.
struct ExtensionInstallation {
    struct Command {
        std::string uuid;
        std::string name;

        bool operator==(const Command&) const = default;
    };
    struct CommandHash {
        std::size_t operator()(const Command& command) const noexcept {
            const std::size_t first = std::hash<std::string>{}(command.uuid);
            return first ^
                   (std::hash<std::string>{}(command.name) + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
        }
    };
    using Date = std::chrono::system_clock::time_point;

    URL packageURL;
    std::string uuid;
    std::string username;
    std::unordered_set<Command, CommandHash> commands;
    Date version;
};

} // namespace kolvane
