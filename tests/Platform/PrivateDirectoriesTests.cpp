/*
 * Checks that missing folders along a path are created for the owner alone, that existing folders
 * keep their mode, and that a failure names the obstacle. Each test works in its own temporary
 * folder and reads the modes back from the file system.
 */
#include "Platform/Foundation/PrivateDirectories.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kolvane {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
    struct ::stat attributes {};
    EXPECT_EQ(::stat(path.c_str(), &attributes), 0) << path;
    // Keeps the permission, set-id and sticky bits and drops the file type, so results compare
    // directly with values such as 0700.
    return attributes.st_mode & 07777;
}

// Sets the umask for the life of the object.
class ScopedUmask {
  public:
    // umask sets the new mask and returns the old one, which the destructor puts back. The mask
    // belongs to the whole process.
    explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved_); }

  private:
    mode_t saved_;
};

TEST(PrivateDirectories, EveryFolderMadeIsPrivateWhateverTheUmaskAndExistingOnesKeepTheirMode) {
    test::TemporaryDirectory root;
    fs::create_directory(root.path() / "shared");
    // Set explicitly, because the mode from create_directory depends on the umask.
    fs::permissions(root.path() / "shared", fs::perms(0755));
    const auto deep = root.path() / "shared" / "config" / "app" / "extensions";
    {
        // A mask of 0 removes nothing, so 0700 can only come from the function itself.
        ScopedUmask open(0);
        ASSERT_TRUE(createPrivateDirectories(deep));
        // Made already: nothing to do, no failure.
        ASSERT_TRUE(createPrivateDirectories(deep));
    }
    EXPECT_EQ(modeOf(root.path() / "shared"), 0755u);
    for (const auto& folder : {root.path() / "shared" / "config", root.path() / "shared" / "config" / "app", deep})
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
}

TEST(PrivateDirectories, AFileInTheWayFailsWithWhereAndWhy) {
    test::TemporaryDirectory root;
    test::writeFile(root.path() / "file", "in the way");
    auto made = createPrivateDirectories(root.path() / "file" / "inside");
    ASSERT_FALSE(made);
    // The message names the component that blocks the way, not the deeper folder that was asked
    // for.
    EXPECT_NE(made.error()->localizedDescription().find("Could not create " + (root.path() / "file").string()),
              std::string::npos)
        << made.error()->localizedDescription();
    auto itself = createPrivateDirectories(root.path() / "file");
    ASSERT_FALSE(itself);
    EXPECT_EQ(itself.error()->code(), ENOTDIR);
}

} // namespace
} // namespace kolvane
