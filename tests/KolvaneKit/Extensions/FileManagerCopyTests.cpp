/*
 * Checks that copyItem carries over a tree with its contents, links and modes, and that a failed
 * write reports the system's own reason. The failing copies run in a forked child, because a file
 * size limit or a private mount applies to a whole process and would disturb the other tests. The
 * child reports back through a pipe, and an exit status of 77 tells the parent that the conditions
 * could not be set up.
 */
#include "KolvaneKit/Extensions/FileManager+Additions.hpp"

#include "support/TestSupport.hpp"

#include <csignal>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kolvane {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link would report its own mode and not that of its target. The zeroed structure
// makes a missing item give 0.
unsigned modeOf(const fs::path& path) {
    struct stat attributes {};
    ::lstat(path.c_str(), &attributes);
    return attributes.st_mode & 07777;
}

TEST(CopyItem, CopiesAFolderWithItsFilesLinksAndModes) {
    test::TemporaryDirectory folder;
    const auto source = folder.path() / "source";
    test::writeFile(source / "a.js", "// a");
    test::writeFile(source / "nested" / "deeper" / "b.txt", std::string(300'000, 'b'));
    fs::create_symlink("a.js", source / "link.js");
    // 0640 and 0750 differ from the 0644 and 0755 that a umask of 022 usually yields, so a copy
    // with default modes fails.
    fs::permissions(source / "a.js", fs::perms(0640));
    fs::permissions(source / "nested", fs::perms(0750));

    ASSERT_TRUE(copyItem(URL::fileURL(source, true), URL::fileURL(folder.path() / "copy", true)));
    const auto copy = folder.path() / "copy";
    EXPECT_EQ(test::readFile(copy / "a.js"), "// a");
    EXPECT_EQ(test::readFile(copy / "nested" / "deeper" / "b.txt"), std::string(300'000, 'b'));
    EXPECT_TRUE(fs::is_symlink(copy / "link.js"));
    EXPECT_EQ(fs::read_symlink(copy / "link.js"), "a.js");
    EXPECT_EQ(modeOf(copy / "a.js"), 0640u);
    EXPECT_EQ(modeOf(copy / "nested"), 0750u);

    // copyItem refuses an occupied destination, unlike replaceItem.
    auto occupied = copyItem(URL::fileURL(source, true), URL::fileURL(copy, true));
    ASSERT_FALSE(occupied) << "nothing may be at the destination";
    EXPECT_NE(occupied.error().debugDescription().find("File exists"), std::string::npos);
}

// Runs the copy in a child process, which `prepare` sets up first (0: ready;
// 77: cannot be set up here), and returns the child's message: the copy's
// error text, or "copied".
std::optional<std::string> copyInChild(const fs::path& source, const fs::path& destination,
                                       const std::function<int()>& prepare) {
    int channel[2];
    if (::pipe(channel) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // _exit skips exit handlers and the flushing of buffers inherited from the parent.
        // Returning instead would let the child run on through the remaining tests.
        if (prepare() != 0) ::_exit(77);
        auto copied = copyItem(URL::fileURL(source, true), URL::fileURL(destination, true));
        const std::string message = copied ? "copied" : copied.error().debugDescription();
        [[maybe_unused]] auto written = ::write(channel[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string message;
    char buffer[4096];
    // The loop ends when no write end is open, which is why the parent closes its own first.
    // Reading before waitpid keeps a child with a long message from blocking on a full pipe.
    for (ssize_t count; (count = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, static_cast<std::size_t>(count));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
    return message;
}

TEST(CopyItem, ACopyThatCannotBeWrittenSaysWhatTheSystemSaid) {
    test::TemporaryDirectory folder;
    const auto source = folder.path() / "source";
    test::writeFile(source / "small.txt", "small");
    test::writeFile(source / "big.bin", std::string(2 * 1024 * 1024, 'x'));

    // A file larger than the process may write: the standard library's copy said "Input/output error".
    auto limited = copyInChild(source, folder.path() / "limited", [] {
        // Exceeding the limit normally kills the process with SIGXFSZ; with the signal ignored,
        // the write fails with EFBIG instead.
        std::signal(SIGXFSZ, SIG_IGN);
        // At 256 KiB small.txt fits and the 2 MiB big.bin does not.
        const rlimit limit{256 * 1024, 256 * 1024};
        return ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    ASSERT_TRUE(limited);
    EXPECT_NE(limited->find("File too large"), std::string::npos) << *limited;
    EXPECT_EQ(limited->find("Input/output error"), std::string::npos) << *limited;

    // A full disk, where a small file system of our own can be mounted.
    const auto mounted = folder.path() / "small-disk";
    fs::create_directories(mounted);
    auto full = copyInChild(source, mounted / "copy", [&] {
        // A mount namespace of its own, made private on the next line, keeps the small disk out of
        // the parent's view. It also vanishes with the child, so nothing has to be unmounted.
        if (::unshare(CLONE_NEWNS) != 0) return 1;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 1;
        return ::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=512k");
    });
    if (!full) GTEST_SKIP() << "no file system of our own can be mounted here (needs root)";
    EXPECT_NE(full->find("No space left on device"), std::string::npos) << *full;
    EXPECT_NE(full->find("big.bin"), std::string::npos) << "names the file it could not write: " << *full;
}

} // namespace
} // namespace kolvane
