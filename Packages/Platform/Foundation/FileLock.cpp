/*
 * Takes advisory flock locks on files, either by blocking in the kernel or by repeated
 * non-blocking tries up to a deadline. The timed route runs acquire() over tryAcquire(), which
 * writes the process identifier into the file once it has the lock; holder() reads that line back
 * without locking anything. The blocking route goes through lock() and writes no identifier. In
 * both, the lock belongs to the open descriptor, so a FileLock takes over the descriptor and
 * passes it on when moved.
 */
#include "Platform/Foundation/FileLock.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace kolvane {

namespace {

using Clock = std::chrono::steady_clock;

std::unexpected<ErrorPtr> lockFailure(int number, const std::filesystem::path& file) {
    return std::unexpected(makePOSIXError(number, "Could not lock " + file.string()));
}

// "<pid>\n" at the start of the file, then cut to it: a reader meanwhile still
// finds one whole line first. Only for telling a waiting process who it waits
// for, so a failure changes nothing.
void writeHolder(int descriptor) {
    const auto text = std::to_string(::getpid()) + "\n";
    // With "10437\n" in the file, writing "812\n" gives "812\n7\n"; the first line is already
    // right, and the cut then leaves four bytes. After a short write the file is not cut.
    if (::pwrite(descriptor, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return;
    [[maybe_unused]] const bool cut = ::ftruncate(descriptor, static_cast<off_t>(text.size())) == 0;
}

} // namespace

std::optional<pid_t> FileLock::holder(const std::filesystem::path& file) {
    // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps the open from
    // hanging if a FIFO is there.
    FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!descriptor.isOpen()) return std::nullopt;
    char text[32];
    const auto count = ::pread(descriptor.get(), text, sizeof text, 0);
    if (count <= 0) return std::nullopt;
    const auto* end = text + count;
    pid_t pid = 0;
    const auto [stop, error] = std::from_chars(text, end, pid);
    // The newline proves that the number was read whole. The test for the end comes before the
    // character is read, as the buffer has no terminator.
    if (error != std::errc() || stop == end || *stop != '\n' || pid <= 0) return std::nullopt;
    // One that has ended is not the holder; one of another user still counts.
    if (::kill(pid, 0) != 0 && errno != EPERM) return std::nullopt;
    return pid;
}

Expected<FileDescriptor> FileLock::open(const std::filesystem::path& file) {
    FileDescriptor descriptor(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    // errno is handed over as a number before the message is built, so the string work cannot
    // change it.
    if (!descriptor.isOpen()) return lockFailure(errno, file);
    return descriptor;
}

Expected<FileLock> FileLock::beside(const std::filesystem::path& file) {
    return lock(file.string() + ".lock", LOCK_EX);
}

Expected<FileLock> FileLock::sharedBeside(const std::filesystem::path& file) {
    return lock(file.string() + ".lock", LOCK_SH);
}

Expected<FileLock> FileLock::lock(const std::filesystem::path& file, int operation) {
    auto descriptor = open(file);
    if (!descriptor) return std::unexpected(descriptor.error());
    // A signal can interrupt the wait without the lock being granted, so EINTR starts it again.
    while (::flock(descriptor->get(), operation) != 0) {
        if (errno != EINTR) return lockFailure(errno, file);
    }
    return FileLock(std::move(*descriptor));
}

Expected<std::optional<FileLock>> FileLock::tryAcquire(const std::filesystem::path& file) {
    auto descriptor = open(file);
    if (!descriptor) return std::unexpected(descriptor.error());
    // Wrapped before the lock is tried, so each early return below also gives up the descriptor.
    FileLock lock(std::move(*descriptor));
    while (::flock(lock.descriptor_.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // Held elsewhere is a success with an empty optional, which lets acquire() tell "try
        // again" from a real error.
        if (errno == EWOULDBLOCK) return std::optional<FileLock>();
        return lockFailure(errno, file);
    }
    // Written only with the exclusive lock in hand, so two holders do not write at once.
    writeHolder(lock.descriptor_.get());
    return std::optional<FileLock>(std::move(lock));
}

Expected<FileLock> FileLock::acquire(const std::filesystem::path& file, std::chrono::milliseconds timeout) {
    return acquire(file, timeout, WaitNotice{});
}

Expected<FileLock> FileLock::acquire(const std::filesystem::path& file, std::chrono::milliseconds timeout,
                                     WaitNotice notice) {
    const auto start = Clock::now();
    const auto deadline = start + timeout;
    // One generator per thread, seeded from the clock and the process identifier so that waiting
    // processes draw different naps.
    thread_local std::minstd_rand random(static_cast<unsigned>(Clock::now().time_since_epoch().count()) ^
                                         static_cast<unsigned>(::getpid()));
    // The deadline is looked at after a try, so even a timeout of zero makes one attempt.
    for (int attempt = 0;; ++attempt) {
        auto lock = tryAcquire(file);
        if (!lock) return std::unexpected(lock.error());
        if (*lock) return std::move(**lock);
        const auto now = Clock::now();
        if (notice.waiting && now - start >= notice.after) {
            // Taking the callback out of the notice leaves it empty, which is what limits the call
            // to once.
            auto waiting = std::exchange(notice.waiting, nullptr);
            waiting(holder(file));
        }
        if (now >= deadline)
            return std::unexpected(
                makeError("KolvaneErrorDomain", 0,
                          "Another kolvane process has held " + file.string() + " for longer than " +
                              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
                              " seconds: try again once it has finished"));
        // Naps that grow to 50 ms, with jitter so that waiting processes do not take turns in lockstep.
        const int longest = 1000 << std::min(attempt, 5);
        // The first nap is 500 to 1499 microseconds; from the sixth on the range stays at 500 to
        // 32499. The last nap may end past the deadline, and one more try follows it.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % static_cast<unsigned>(longest)));
    }
}

} // namespace kolvane
