/*
 * Checks folders whose names carry the mark of the process that made them, so that a later process
 * can tell which leftovers to remove. Making a temporary folder also sweeps away those whose
 * process has ended; a folder goes as well when its value does, or on an interrupt. The helpers
 * supply both sides of the sweep: the number of a reaped child and a child that stays alive. The
 * fixture points TMPDIR at a directory of its own, so the sweep works on the test's folders.
 */
#include "KolvaneKit/Helpers/MarkedFolder.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TestSupport.hpp"

#include <csignal>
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
    // _exit() ends the child without running the exit handlers it inherited from the test process.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// A child that lives until the value goes, with the mark it gives itself.
class LiveProcess {
  public:
    // The child sends its mark and a newline through a pipe, then sleeps. The constructor reads up
    // to that newline, so on success the child is running and its mark is complete.
    LiveProcess() {
        int ends[2];
        if (::pipe(ends) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const auto mark = MarkedFolder::currentMark() + "\n";
            if (::write(ends[1], mark.data(), mark.size())) {
            }
            for (;;)
                ::pause();
        }
        ::close(ends[1]);
        // With this side's write end closed, read() reports the end of the stream if the child
        // dies early, and the loop does not hang.
        char c = 0;
        while (::read(ends[0], &c, 1) == 1 && c != '\n')
            mark_ += c;
        ::close(ends[0]);
    }
    ~LiveProcess() {
        // pid_ stays -1 when the pipe or the fork fails, and kill(-1) would signal every process
        // this user may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would kill and reap the same child a second time.
    LiveProcess(const LiveProcess&) = delete;
    LiveProcess& operator=(const LiveProcess&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& mark() const { return mark_; }

  private:
    pid_t pid_ = -1;
    std::string mark_;
};

class MarkedFolderTest : public ::testing::Test {
  protected:
    void SetUp() override { environment.set("TMPDIR", temporary.path().string()); }

    fs::path leftover(const std::string& name) {
        const auto folder = temporary.path() / name;
        test::writeFile(folder / "package" / "index.js", "left");
        return folder;
    }
    static std::string uuid() { return UUID().uuidString(); }

    test::TemporaryDirectory temporary;
    test::ScopedEnvironment environment;
};

TEST_F(MarkedFolderTest, IsPrivateNamedAfterItsProcessAndGoesAwayWithItsValue) {
    fs::path path;
    {
        auto folder = MarkedFolder::makeTemporary("unpack");
        ASSERT_TRUE(folder) << folder.error().debugDescription();
        path = folder->path();
        EXPECT_EQ(path.parent_path(), temporary.path());
        const auto mark = MarkedFolder::currentMark();
        EXPECT_TRUE(mark.starts_with(std::to_string(::getpid()) + ".")) << mark;
        EXPECT_TRUE(path.filename().string().starts_with("kolvane-unpack-" + mark + "-")) << path;
        EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_all);
        test::writeFile(path / "package" / "index.js", "x");
        // The move must not remove the folder; it goes when moved leaves the scope.
        auto moved = std::move(*folder);
        EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(MarkedFolderTest, FoldersOfEndedProcessesGoWhenTheNextIsMadeAndNoOtherOne) {
    const LiveProcess live;
    ASSERT_GT(live.pid(), 0);
    // A mark is the identifier, a dot and a start number, so for process 4321 the dot is at
    // position 4.
    ASSERT_EQ(live.mark().find('.'), std::to_string(live.pid()).size()) << live.mark();
    const auto livePid = std::to_string(live.pid());
    const auto liveStart = std::stoull(live.mark().substr(livePid.size() + 1));
    const auto ended = std::to_string(endedProcess());

    struct Case {
        std::string name;
        bool removed;
    };
    // A folder goes if no live process has its identifier, or if its start number differs from the
    // live one's. A name without the expected prefix, number or UUID is left alone, even when its
    // process has ended.
    const Case cases[] = {
        {"kolvane-unpack-" + ended + "-" + uuid(), true},
        {"kolvane-unpack-" + ended + ".12345-" + uuid(), true},
        {"kolvane-build-" + ended + ".12345-" + uuid(), true},
        // The identifier was given again to a process that started at another time.
        {"kolvane-build-" + livePid + "." + std::to_string(liveStart + 1) + "-" + uuid(), true},
        {"kolvane-build-" + live.mark() + "-" + uuid(), false},
        {"kolvane-unpack-" + livePid + "-" + uuid(), false},
        {"kolvane-unpack-" + MarkedFolder::currentMark() + "-" + uuid(), false},
        {"kolvane-unpack-" + ended + "-not-a-uuid", false},
        {"kolvane-unpack-notanumber-" + uuid(), false},
        {"kolvane-" + ended + "-" + uuid(), false},
        {"other-unpack-" + ended + "-" + uuid(), false},
        {ended + "-" + uuid(), false},
    };
    for (const auto& c : cases)
        leftover(c.name);
    // Ended by its identifier, but held by a process that this one cannot see.
    const auto held = leftover("kolvane-unpack-" + ended + "-" + uuid());
    // hold must stay open until the checks below, since closing it drops the lock.
    FileDescriptor hold(::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(hold.get(), LOCK_EX | LOCK_NB), 0);
    // A file with such a name is none of ours.
    const auto file = temporary.path() / ("kolvane-unpack-" + ended + "-" + uuid());
    test::writeFile(file, "");

    auto folder = MarkedFolder::makeTemporary("build");
    ASSERT_TRUE(folder);
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(temporary.path() / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::exists(held));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::exists(folder->path()));
}

TEST_F(MarkedFolderTest, FoldersBesideAnotherFolderGoByTheCallersNames) {
    const auto ended = std::to_string(endedProcess());
    const auto parent = temporary.path() / "location";
    fs::create_directory(parent);
    auto made = MarkedFolder::make(parent, ".my-ext.new-", 0755);
    ASSERT_TRUE(made) << made.error().debugDescription();
    const auto staleName = ".other.new-" + ended + ".7-" + uuid();
    fs::create_directory(parent / staleName);
    const auto otherName = "my-ext-" + ended + "-" + uuid();
    fs::create_directory(parent / otherName);

    // The callback returns the part from the mark on, or nothing for a name that is not the
    // caller's: ".other.new-4321.7-UUID" gives "4321.7-UUID", as ".new-" has 5 characters.
    MarkedFolder::removeStale(parent, [](std::string_view name) -> std::optional<std::string_view> {
        const auto at = name.rfind(".new-");
        if (!name.starts_with(".") || at == std::string_view::npos) return std::nullopt;
        return name.substr(at + 5);
    });
    EXPECT_FALSE(fs::exists(parent / staleName));
    EXPECT_TRUE(fs::exists(made->path()));
    EXPECT_TRUE(fs::exists(parent / otherName));
}

// Runs in a child, and each failed check has its own exit code, so the status tells which step
// went wrong: 4 means that a folder outlived the cleanup.
TEST_F(MarkedFolderTest, AnInterruptRemovesEveryFolderAndNoneIsMadeAfterIt) {
    // For good: the process that sees the interrupt only ends.
    EXPECT_EXIT(
        {
            auto first = MarkedFolder::makeTemporary("unpack");
            auto second = MarkedFolder::makeTemporary("build");
            if (!first || !second) ::_exit(2);
            test::writeFile(first->path() / "package" / "index.js", "x");
            InterruptCleanup::removeAllForInterrupt();
            if (fs::exists(first->path()) || fs::exists(second->path())) ::_exit(4);
            if (InterruptCleanup::lockForWriting()) ::_exit(5);
            if (MarkedFolder::makeTemporary("unpack")) ::_exit(6);
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kolvane
