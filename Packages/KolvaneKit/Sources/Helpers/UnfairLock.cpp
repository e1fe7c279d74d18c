/*
 * Implements the lock as a futex word with three states. lock() moves a free word from 0 to 1
 * without a system call, and otherwise sets it to 2 and sleeps; unlock() puts it back to 0 and
 * enters the kernel only if it was 2. Both go through word(), which aborts once this copy has been
 * invalidated.
 */
#include "KolvaneKit/Helpers/UnfairLock.hpp"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kolvane {

namespace {

constexpr std::uint32_t kUnlocked = 0;
constexpr std::uint32_t kLocked = 1;
constexpr std::uint32_t kContended = 2;

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

std::uint32_t* address(std::atomic<std::uint32_t>& word) {
    return reinterpret_cast<std::uint32_t*>(&word);
}

// The kernel puts the thread to sleep only if the word still equals expected, so an unlock that
// comes just before this call is not missed. It may also return early, which is why lock() calls
// it in a loop.
void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
    syscall(SYS_futex, address(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWakeOne(std::atomic<std::uint32_t>& word) {
    syscall(SYS_futex, address(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

} // namespace

UnfairLock::UnfairLock() : word_(std::make_shared<std::atomic<std::uint32_t>>(kUnlocked)) {}

std::atomic<std::uint32_t>& UnfairLock::word() {
    if (!word_) {
        std::fputs("UnfairLock used after invalidate()\n", stderr);
        std::abort();
    }
    return *word_;
}

void UnfairLock::lock() {
    auto& word = this->word();
    std::uint32_t expected = kUnlocked;
    if (word.compare_exchange_strong(expected, kLocked, std::memory_order_acquire)) return;
    // Contended: mark the word so that unlock() wakes a sleeper, and sleep until it is free.
    while (word.exchange(kContended, std::memory_order_acquire) != kUnlocked)
        futexWait(word, kContended);
}

void UnfairLock::unlock() {
    auto& word = this->word();
    // A thread that has waited holds the lock with 2, not 1, because others may still sleep; at
    // worst this costs one needless wake.
    if (word.exchange(kUnlocked, std::memory_order_release) == kContended) futexWakeOne(word);
}

void UnfairLock::invalidate() {
    word_.reset();
}

} // namespace kolvane
