/*
 * Checks where the module's resource bundle is looked for and what happens when it is missing. The
 * first tests use the bundle staged beside the test program. The fixture then builds candidate
 * folders in a temporary directory and passes them to the lookup directly, so order and gaps can
 * be tested without touching the real one. The last test replaces the global bundle and has to put
 * it back.
 */
#include "KolvaneCommands/Commands/Bundle+Module.hpp"
#include "KolvaneCommands/Commands/ExtensionPackage.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

namespace kolvane {
namespace {

namespace fs = std::filesystem;
using Candidates = std::vector<std::optional<fs::path>>;

// For a program in /opt/app/bin the folders are /opt/app/bin, /opt/app/share/kolvane and the
// folder of the module's own code. The last equals the first here, but would differ for a module
// in a library kept elsewhere.
TEST(ModuleBundle, CandidateFoldersInLookupOrder) {
    const auto executableFolder = ProcessInfo::executableDirectory();
    const auto candidates = moduleBundleCandidateFolders();
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0], executableFolder);
    EXPECT_EQ(candidates[1], executableFolder.parent_path() / "share" / "kolvane");
    // The module is linked into the test program, so its code sits in the executable.
    EXPECT_EQ(candidates[2], executableFolder);
}

// Needs the build to have put the bundle next to the test executable, with the API script and the
// templates in it.
TEST(ModuleBundle, FindsTheStagedBundleBesideTheExecutable) {
    const auto expected = ProcessInfo::executableDirectory() / "KolvaneCommands_KolvaneCommands.bundle";
    const auto bundle = moduleBundle();
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->bundleURL().filePath(), expected);
    // Looked up once: later calls hand out the same bundle.
    EXPECT_EQ(moduleBundle(), bundle);

    const auto api = ExtensionPackage::apiFile();
    EXPECT_EQ(api, CommandSourceFile(URL::fileURL(expected / "api" / "index.js", false), true));
    EXPECT_EQ(ExtensionPackage::apiFile(), api);
    EXPECT_TRUE(fs::is_regular_file(api.url.filePath()));
    EXPECT_TRUE(fs::is_directory(expected / "templates"));
}

class ModuleBundleLookup : public testing::Test {
  protected:
    // A candidate folder that holds a bundle.
    fs::path withBundle(std::string_view name) {
        auto folder = root.path() / name;
        fs::create_directories(folder / "KolvaneCommands_KolvaneCommands.bundle" / "api");
        return folder;
    }
    // A folder that exists but has no bundle, as opposed to a path that was never created. The
    // lookup has to pass over both.
    fs::path without(std::string_view name) {
        auto folder = root.path() / name;
        fs::create_directories(folder);
        return folder;
    }
    // Turns "no bundle" into an empty path, so that hits and misses can be compared in the same
    // way.
    static fs::path found(const Candidates& candidates) {
        auto bundle = findModuleBundle(candidates);
        return bundle ? bundle->bundleURL().filePath() : fs::path();
    }

    test::TemporaryDirectory root;
};

TEST_F(ModuleBundleLookup, FirstCandidateWithTheBundleWins) {
    const auto a = withBundle("a"), b = withBundle("b"), c = withBundle("c");
    const auto empty = without("empty");
    const auto bundleIn = [](const fs::path& folder) { return folder / "KolvaneCommands_KolvaneCommands.bundle"; };
    struct Case {
        std::string_view what;
        Candidates candidates;
        fs::path expected;
    };
    // Position alone decides: with the candidates empty, c and a, the bundle in c is found
    // although a has one too.
    const Case cases[] = {
        {"first", {a, b, c}, bundleIn(a)},
        {"second", {empty, b, c}, bundleIn(b)},
        {"third", {empty, empty, c}, bundleIn(c)},
        {"absent candidates are skipped", {std::nullopt, std::nullopt, c}, bundleIn(c)},
        {"missing folders are skipped", {root.path() / "nowhere", b}, bundleIn(b)},
        {"later order wins when earlier lacks it", {empty, c, a}, bundleIn(c)},
        {"none", {empty, std::nullopt, root.path() / "nowhere"}, fs::path()},
        {"no candidates", {}, fs::path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(found(c.candidates), c.expected);
    }
}

// The name is not enough, the entry must be a folder. The search goes on to the next candidate,
// and finds nothing if there is none.
TEST_F(ModuleBundleLookup, AFileNamedLikeTheBundleIsNotABundle) {
    const auto fileHolder = without("file");
    test::writeFile(fileHolder / "KolvaneCommands_KolvaneCommands.bundle", "not a folder");
    const auto real = withBundle("real");
    EXPECT_EQ(found({fileHolder, real}), real / "KolvaneCommands_KolvaneCommands.bundle");
    EXPECT_EQ(found({fileHolder}), fs::path());
}

TEST_F(ModuleBundleLookup, MissingBundleStopsTheProcess) {
    const Candidates candidates = {without("empty"), std::nullopt, root.path() / "nowhere"};
    // The death test runs the call in a child process, so the test itself goes on and can check
    // that a present bundle is returned.
    EXPECT_DEATH(requireModuleBundle(candidates), "unable to find bundle named KolvaneCommands_KolvaneCommands");
    const Candidates present = {withBundle("present")};
    EXPECT_EQ(requireModuleBundle(present)->bundleURL().filePath(),
              root.path() / "present" / "KolvaneCommands_KolvaneCommands.bundle");
}

TEST_F(ModuleBundleLookup, TestsCanReplaceTheBundle) {
    const auto folder = withBundle("override") / "KolvaneCommands_KolvaneCommands.bundle";
    const Candidates candidates = {folder.parent_path()};
    // The API file has to follow the replacement, even if an earlier test in the same process has
    // already asked for it.
    setModuleBundleForTesting(findModuleBundle(candidates));
    EXPECT_EQ(moduleBundle()->bundleURL().filePath(), folder);
    EXPECT_EQ(ExtensionPackage::apiFile().url.filePath(), folder / "api" / "index.js");
    // Null ends the replacement and the staged bundle is back. Without this call, later tests in
    // the process would get a bundle whose temporary folder is gone.
    setModuleBundleForTesting(nullptr);
    EXPECT_EQ(moduleBundle()->bundleURL().filePath(),
              ProcessInfo::executableDirectory() / "KolvaneCommands_KolvaneCommands.bundle");
}

} // namespace
} // namespace kolvane
