// The installed launcher: `cmake --install` of this build into a fresh prefix,
// then the installed `kolvane` runs an example with the installed service and
// resource bundle, also when started through a link in another folder (as a
// link on the PATH would be).
#include "LauncherProcess.hpp"
#include "support/TestSupport.hpp"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <stdexcept>

namespace kolvane::test {
namespace {

namespace fs = std::filesystem;

// The names of an ELF file's sections (64-bit, little-endian), read from its
// section headers.
std::vector<std::string> sectionNames(const fs::path& file) {
    const std::string bytes = readFile(file);
    auto read = [&bytes](std::size_t offset, std::size_t size) -> std::uint64_t {
        if (offset + size > bytes.size()) throw std::runtime_error("truncated ELF file");
        std::uint64_t value = 0;
        for (std::size_t index = size; index-- > 0;)
            value = value << 8 | static_cast<unsigned char>(bytes[offset + index]);
        return value;
    };
    if (bytes.compare(0, 4,
                      "\x7f"
                      "ELF") != 0 ||
        bytes[4] != 2 || bytes[5] != 1)
        throw std::runtime_error("not a 64-bit little-endian ELF file");
    const auto headers = read(0x28, 8);
    const auto headerSize = read(0x3a, 2);
    const auto count = read(0x3c, 2);
    const auto namesIndex = read(0x3e, 2);
    const auto namesOffset = read(headers + namesIndex * headerSize + 0x18, 8);
    std::vector<std::string> names;
    for (std::uint64_t index = 0; index < count; ++index) {
        const auto name = read(headers + index * headerSize, 4);
        names.emplace_back(bytes.c_str() + namesOffset + name);
    }
    return names;
}

TEST(InstallE2E, TheInstalledLauncherRunsAnExample) {
    TemporaryDirectory prefix;
    Process::Configuration install;
    install.executablePath = KOLVANE_CMAKE_COMMAND;
    install.arguments = {"--install", KOLVANE_TEST_BINARY_DIR, "--prefix", prefix.path().string()};
    auto installed = Process::run(install);
    ASSERT_TRUE(installed) << installed.error()->localizedDescription();
    ASSERT_TRUE(installed->succeeded()) << installed->output << installed->errors;

    const auto launcher = prefix.path() / "bin/kolvane";
    EXPECT_TRUE(fs::is_regular_file(prefix.path() / "libexec/kolvane-command-host"));
    EXPECT_TRUE(
        fs::is_regular_file(prefix.path() / "share/kolvane/KolvaneCommands_KolvaneCommands.bundle/api/index.js"));
    // Nothing of the build tree is beside the installed programs.
    EXPECT_FALSE(fs::exists(prefix.path() / "bin/kolvane-command-host"));
    // Installed stripped: no symbol table, no debug information (the build tree keeps both).
    for (const auto& program : {launcher, prefix.path() / "libexec/kolvane-command-host"}) {
        SCOPED_TRACE(program.string());
        const auto names = sectionNames(program);
        EXPECT_NE(std::ranges::find(names, ".text"), names.end());
        EXPECT_EQ(std::ranges::find(names, ".symtab"), names.end());
        EXPECT_EQ(std::ranges::find(names, ".debug_info"), names.end());
    }
    const auto built = sectionNames(launcherExecutable());
    EXPECT_NE(std::ranges::find(built, ".symtab"), built.end());

    TemporaryDirectory path;
    fs::create_symlink(launcher, path.path() / "kolvane");

    const auto example = (fs::path(KOLVANE_TEST_SOURCE_DIR) / "examples/hello-world").string();
    for (const auto& program : {launcher, path.path() / "kolvane"}) {
        SCOPED_TRACE(program.string());
        auto result = runLauncher(program, {"run", example, "--json"},
                                  R"({"event": "wait", "for": "render"})"
                                  "\n");
        ASSERT_EQ(result.termination.status, 0) << result.termination.output << result.termination.errors;
        EXPECT_EQ(result.linesOf("render").size(), 1u) << result.termination.output;
        ASSERT_FALSE(result.lines.empty());
        EXPECT_EQ(result.lines.back().at("type"), Value("exit"));
    }
}

} // namespace
} // namespace kolvane::test
