#pragma once
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchTime.hpp"
#include "Platform/Dispatch/DispatchWorkItem.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace kolvane {

// Limits how often work runs on the main queue. Each call replaces the pending
// block. Throttle mode runs a call at the next turn of the main queue when the
// last run began more than the interval ago, else after the interval; debounce
// mode always waits the interval, so only the last call of a burst runs.
// Times are read from the dispatch clock, the one that delayed work waits by.
// Used from the main thread only: throttle() and cancel() replace the pending
// job without a lock. Destroying the throttler cancels its pending job.
class Throttler : public std::enable_shared_from_this<Throttler> {
  public:
    using Block = std::move_only_function<void()>;

    static std::shared_ptr<Throttler> make(double seconds, bool isDebounceMode = false);
    ~Throttler();
    Throttler(const Throttler&) = delete;
    Throttler& operator=(const Throttler&) = delete;

    void throttle(Block block);
    // Keeps the pending block, if any, from running.
    void cancel();

  private:
    Throttler(double seconds, bool isDebounceMode);

    // All used on the main thread only.
    DispatchQueue queue_ = DispatchQueue::main();
    std::shared_ptr<DispatchWorkItem> job_;
    std::optional<DispatchTime> previousRun_; // none until the first run: the distant past
    const double maxInterval_;
    const bool isDebounceMode_;
};

} // namespace kolvane
