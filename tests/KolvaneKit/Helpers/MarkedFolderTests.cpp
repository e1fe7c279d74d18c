#include "KolvaneCommands/Commands/UnpackFolder.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TestSupport.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kolvane {
namespace {

namespace fs = std::filesystem;

// The identifier of a process that has ended and been reaped.
pid_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

class UnpackFolderTest : public ::testing::Test {
  protected:
    void SetUp() override { environment.set("TMPDIR", temporary.path().string()); }

    fs::path leftover(pid_t pid, const std::string& suffix = "0000-LEFT") {
        const auto folder =
            temporary.path() / (std::string(UnpackFolder::kNamePrefix) + std::to_string(pid) + "-" + suffix);
        test::writeFile(folder / "package" / "index.js", "left");
        return folder;
    }

    test::TemporaryDirectory temporary;
    test::ScopedEnvironment environment;
};

TEST_F(UnpackFolderTest, IsPrivateNamedAfterItsProcessAndGoesAwayWithItsValue) {
    fs::path path;
    {
        auto folder = UnpackFolder::make();
        ASSERT_TRUE(folder) << folder.error().debugDescription();
        path = folder->path();
        EXPECT_EQ(path.parent_path(), temporary.path());
        EXPECT_TRUE(path.filename().string().starts_with("kolvane-unpack-" + std::to_string(::getpid()) + "-"));
        EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_all);
        test::writeFile(path / "package" / "index.js", "x");
        auto moved = std::move(*folder);
        EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(UnpackFolderTest, FoldersOfEndedProcessesGoWhenTheNextIsMade) {
    const auto ended = leftover(endedProcess());
    const auto live = leftover(::getppid());
    const auto own = leftover(::getpid());
    // Ended by its identifier, but held by a process that this one cannot see.
    const auto held = leftover(endedProcess(), "0000-HELD");
    FileDescriptor hold(::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(hold.get(), LOCK_EX | LOCK_NB), 0);
    const auto unrelated = temporary.path() / "kolvane-unpack-notanumber";
    fs::create_directory(unrelated);

    auto folder = UnpackFolder::make();
    ASSERT_TRUE(folder);
    EXPECT_FALSE(fs::exists(ended));
    for (const auto& kept : {live, own, held, unrelated})
        EXPECT_TRUE(fs::exists(kept)) << kept;
}

TEST_F(UnpackFolderTest, AnInterruptRemovesEveryFolderAndNoneIsMadeAfterIt) {
    // For good: the process that sees the interrupt only ends.
    EXPECT_EXIT(
        {
            auto first = UnpackFolder::make();
            auto second = UnpackFolder::make();
            if (!first || !second) ::_exit(2);
            test::writeFile(first->path() / "package" / "index.js", "x");
            InterruptCleanup::removeAllForInterrupt();
            if (fs::exists(first->path()) || fs::exists(second->path())) ::_exit(4);
            if (InterruptCleanup::lockForWriting()) ::_exit(5);
            if (UnpackFolder::make()) ::_exit(6);
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kolvane
