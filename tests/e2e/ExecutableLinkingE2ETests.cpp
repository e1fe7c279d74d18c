// What each executable of the build loads when it starts: the libraries its
// dynamic section names (readelf -d). The launcher runs no JavaScript, so it
// must not pay for loading the engine at every start; the service must, and
// nothing more than it needs.
#include "Platform/Foundation/Process.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace kolvane::test {
namespace {

namespace fs = std::filesystem;

const fs::path kBin = fs::path(KOLVANE_TEST_BINARY_DIR) / "bin";
constexpr std::string_view kReadelf = "/usr/bin/readelf";

// The names of the NEEDED entries of the executable's dynamic section.
std::set<std::string> neededLibraries(const fs::path& executable) {
    auto run = Process::run({.executablePath = std::string(kReadelf), .arguments = {"-d", executable.string()}});
    EXPECT_TRUE(run) << (run ? "" : run.error()->localizedDescription());
    if (!run) return {};
    EXPECT_TRUE(run->succeeded()) << run->errors;
    std::set<std::string> libraries;
    std::istringstream lines(run->output);
    for (std::string line; std::getline(lines, line);) {
        // " 0x...01 (NEEDED)             Shared library: [libc.so.6]"
        if (line.find("(NEEDED)") == std::string::npos) continue;
        auto open = line.find('[');
        auto close = line.rfind(']');
        if (open != std::string::npos && close != std::string::npos && close > open)
            libraries.insert(line.substr(open + 1, close - open - 1));
    }
    return libraries;
}

bool needsLibraryNamed(const std::set<std::string>& libraries, std::string_view prefix) {
    for (const auto& library : libraries)
        if (library.starts_with(prefix)) return true;
    return false;
}

TEST(ExecutableLinkingE2E, EachExecutableLoadsOnlyTheLibrariesItUses) {
    if (!fs::exists(kReadelf)) GTEST_SKIP() << "no readelf (binutils) on this machine";
    struct Case {
        std::string_view executable;
        std::string_view library;
        bool needed;
    };
    const Case cases[] = {
        {"kolvane", "libjavascriptcoregtk", false},
        {"kolvane-command-host", "libjavascriptcoregtk", true},
        // Digests come from GLib, which the engine loads anyway; OpenSSL's start is not paid.
        {"kolvane-command-host", "libcrypto", false},
        {"kolvane-command-host", "libssl", false},
        // Archives are unpacked by the launcher's installs only.
        {"kolvane", "libarchive", true},
        {"kolvane-command-host", "libarchive", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.executable) + " " + std::string(c.library));
        const auto executable = kBin / c.executable;
        ASSERT_TRUE(fs::is_regular_file(executable));
        auto libraries = neededLibraries(executable);
        ASSERT_FALSE(libraries.empty());
        EXPECT_EQ(needsLibraryNamed(libraries, c.library), c.needed);
    }
}

} // namespace
} // namespace kolvane::test
