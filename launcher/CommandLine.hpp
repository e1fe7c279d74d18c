#pragma once
#include "Platform/Foundation/Bundle.hpp"
#include "launcher/CatalogueCommand.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kolvane::launcher {

// What `kolvane run` was asked to do.
struct RunOptions {
    static constexpr double kDefaultTimeout = 30;

    std::filesystem::path folder;
    // The command to run; the manifest's first command when absent.
    std::optional<std::string> command;
    bool json = false;
    // Text mode shows every log line of the launcher and the service, not only
    // warnings and errors.
    bool verbose = false;
    // Seconds until the run is stopped with status 124.
    double timeout = kDefaultTimeout;
    // Preference values by name, in the order given.
    std::vector<std::pair<std::string, std::string>> preferences;

    bool operator==(const RunOptions&) const = default;
};

// The arguments of the program, read without side effects. Error messages never
// repeat the value of a "--pref name=value" argument: it may be a password.
class CommandLine {
  public:
    // The help of one command ("run", "install"...), or of the program when empty.
    struct Help {
        std::string command;
        bool operator==(const Help&) const = default;
    };
    struct Version {
        bool operator==(const Version&) const = default;
    };
    using Parsed = std::variant<Help, Version, RunOptions, CatalogueCommand>;

    static constexpr int kUsageStatus = 2;

    // The arguments after the program name. Fails with the message of a usage error.
    static std::expected<Parsed, std::string> parse(const std::vector<std::string>& arguments);
    // What `kolvane --version` prints: "<name> <version> (<build>)", from the bundle's information.
    static std::string versionText(const Bundle& bundle);
};

} // namespace kolvane::launcher
