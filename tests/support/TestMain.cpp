// Each test process gets its own HOME and XDG folders, so tests never touch the
// user's files nor each other's, then removes them when it ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

class IsolatedHome {
  public:
    IsolatedHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kolvane-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        root_ = pattern;
        const auto home = root_ / "home";
        std::filesystem::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
        setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
        std::filesystem::create_directories(root_ / "run");
        std::filesystem::create_directories(root_ / "tmp");
        std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
        owner_ = getpid();
    }
    ~IsolatedHome() {
        // Children forked by death tests must not remove the parent's folders.
        if (getpid() != owner_) return;
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

  private:
    std::filesystem::path root_;
    pid_t owner_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    IsolatedHome home;
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
