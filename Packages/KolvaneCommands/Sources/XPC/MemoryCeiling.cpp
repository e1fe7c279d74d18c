/*
 * Polls resident memory through a chain of delayed checks that hold the object only weakly between
 * runs.
 */
#include "KolvaneCommands/XPC/MemoryCeiling.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"

namespace kolvane {

std::shared_ptr<MemoryCeiling> MemoryCeiling::start(std::uint64_t limit, std::chrono::milliseconds interval,
                                                    Handler reached) {
    std::shared_ptr<MemoryCeiling> ceiling(new MemoryCeiling(limit, interval, std::move(reached)));
    // Not done in the constructor: weak_from_this() is empty until a shared_ptr owns the object.
    ceiling->check();
    return ceiling;
}

void MemoryCeiling::scheduleCheck() {
    DispatchQueue::global(QoS::utility).asyncAfter(DispatchTimeInterval(interval_), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->check();
    });
}

void MemoryCeiling::check() {
    auto resident = ProcessInfo::residentMemorySize();
    if (resident && *resident >= limit_) {
        if (reached_) reached_(*resident);
        // No further check is scheduled, so the handler runs at most once.
        return;
    }
    scheduleCheck();
}

} // namespace kolvane
