/*
 * Keeps one current job: throttle() cancels it and queues a replacement, and in throttle mode the
 * last run's start decides the delay.
 */
#include "KolvaneKit/Observation/Throttler.hpp"

#include <chrono>

namespace kolvane {

namespace {

std::shared_ptr<DispatchWorkItem> emptyJob() {
    return DispatchWorkItem::make([] {});
}

} // namespace

Throttler::Throttler(double seconds, bool isDebounceMode)
    : job_(emptyJob()), maxInterval_(seconds), isDebounceMode_(isDebounceMode) {}

std::shared_ptr<Throttler> Throttler::make(double seconds, bool isDebounceMode) {
    return std::shared_ptr<Throttler>(new Throttler(seconds, isDebounceMode));
}

Throttler::~Throttler() {
    job_->cancel();
}

void Throttler::throttle(Block block) {
    job_->cancel();
    // The weak reference keeps the job from owning the throttler that owns it.
    job_ = DispatchWorkItem::make([weak = weak_from_this(), block = std::move(block)]() mutable {
        if (auto self = weak.lock()) self->previousRun_ = DispatchTime::now();
        block();
    });
    double delay = maxInterval_;
    if (!isDebounceMode_) {
        // With an interval of 2, a run begun 3 seconds ago gives 0; one begun 1 second ago gives
        // the full 2, not the remaining 1.
        const bool longAgo =
            !previousRun_ || std::chrono::duration<double>(DispatchTime::now() - *previousRun_).count() > maxInterval_;
        if (longAgo) delay = 0;
    }
    queue_.asyncAfter(DispatchTime::now() + delay, job_);
}

void Throttler::cancel() {
    job_->cancel();
    // Keeps job_ non-null, since throttle() and the destructor use it unchecked.
    job_ = emptyJob();
}

} // namespace kolvane
