#include "Platform/Dispatch/Thread.hpp"

#include "Platform/Dispatch/QueueImpl.hpp"

#include <atomic>
#include <sys/types.h>
#include <unistd.h>

namespace kolvane {

namespace {
// Zero until a thread drains the main queue: the initial thread (whose id is the
// process id) is the main thread until then.
std::atomic<pid_t> gMainThread{0};
} // namespace

bool Thread::isMainThread() {
    const pid_t main = gMainThread.load(std::memory_order_acquire);
    return gettid() == (main != 0 ? main : getpid());
}

void dispatch_detail::makeCurrentThreadMain() {
    gMainThread.store(gettid(), std::memory_order_release);
}

} // namespace kolvane
