// The other process of LocalStorageBenchmark: one launcher's local-storage
// writes through CommandAPI, on the standard store that HOME and the XDG
// variables select.
//   local-storage-bench-writer write <extension id> <first> <count> <value bytes> [--times]
//     sets the items "item-<first>" ... of the extension, each a text of that
//     many bytes; with --times prints each call's microseconds, one a line
//   local-storage-bench-writer count <extension id>
//     prints how many items the extension holds
#include "KolvaneCommands/API/CommandAPI.hpp"
#include "KolvaneCommands/Commands/ExtensionPackage.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace kolvane;

std::shared_ptr<CommandAPI> commandAPI(const std::string& extension) {
    ExtensionManifest manifest;
    manifest.name = "bench";
    manifest.title = "Bench";
    manifest.commands.push_back({"main", "Main", "", std::nullopt, std::nullopt, "no-view", std::nullopt});
    ExtensionPackage package(ExtensionId("bench", extension), URL::fileURL("/tmp/bench", true), std::move(manifest),
                             ExtensionLaunchCommand(ExtensionId("bench", "main", extension), std::nullopt));
    return CommandAPI::make(ExtensionId("bench", "main", extension), std::move(package), nullptr);
}

int usage() {
    std::fputs("usage: local-storage-bench-writer write <extension> <first> <count> <value bytes> [--times]\n"
               "       local-storage-bench-writer count <extension>\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (arguments.size() == 2 && arguments[0] == "count") {
        auto items = commandAPI(std::string(arguments[1]))->allLocalStorageItems();
        if (!items) {
            std::fprintf(stderr, "%s\n", items.error().debugDescription().c_str());
            return 1;
        }
        std::printf("%zu\n", items->size());
        return 0;
    }
    if (arguments.size() < 5 || arguments[0] != "write") return usage();
    const bool times = arguments.size() > 5 && arguments[5] == "--times";
    auto api = commandAPI(std::string(arguments[1]));
    const long first = std::atol(std::string(arguments[2]).c_str());
    const long count = std::atol(std::string(arguments[3]).c_str());
    const std::string value(static_cast<std::size_t>(std::atol(std::string(arguments[4]).c_str())), 'x');
    std::vector<long> samples;
    for (long i = first; i < first + count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto set = api->setLocalStorageItem("item-" + std::to_string(i), Value(value));
        const auto end = std::chrono::steady_clock::now();
        if (!set) {
            std::fprintf(stderr, "%s\n", set.error().debugDescription().c_str());
            return 1;
        }
        samples.push_back(
            static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(end - start).count()));
    }
    if (times)
        for (auto sample : samples)
            std::printf("%ld\n", sample);
    return 0;
}
