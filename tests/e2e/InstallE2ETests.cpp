// The installed launcher: `cmake --install` of this build into a fresh prefix,
// then the installed `kolvane` runs an example with the installed service and
// resource bundle, also when started through a link in another folder (as a
// link on the PATH would be).
#include "LauncherProcess.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

namespace kolvane::test {
namespace {

namespace fs = std::filesystem;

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
