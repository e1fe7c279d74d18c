#pragma once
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
    struct Help {
        bool operator==(const Help&) const = default;
    };
    using Parsed = std::variant<Help, RunOptions, CatalogueCommand>;

    static constexpr int kUsageStatus = 2;
    static constexpr std::string_view kUsage =
        "usage: kolvane run <extension folder> [--command <name>] [--json] [--timeout <seconds>] "
        "[--pref name=value]...";

    // The arguments after the program name. Fails with the message of a usage error.
    static std::expected<Parsed, std::string> parse(const std::vector<std::string>& arguments);
};

} // namespace kolvane::launcher
