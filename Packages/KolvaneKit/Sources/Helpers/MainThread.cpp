/*
 * Decides whether a block runs inside the call or goes through the main queue. The blocks are
 * move-only, so queueing one hands over ownership and the caller cannot run it again.
 */
#include "KolvaneKit/Helpers/MainThread.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/Thread.hpp"

namespace kolvane {

void mainCurrentOrAsync(std::move_only_function<void()> block) {
    if (Thread::isMainThread())
        block();
    else
        DispatchQueue::main().async(std::move(block));
}

void mainAsync(double afterDelay, std::move_only_function<void()> block) {
    if (afterDelay == 0.0)
        DispatchQueue::main().async(std::move(block));
    else
        DispatchQueue::main().asyncAfter(DispatchTime::now() + afterDelay, std::move(block));
}

} // namespace kolvane
