/*
 * Each look decides whether a quit may stop waiting: until the deadline the ping and the answers
 * count, after it only messages already begun.
 */
#include "launcher/QuitWait.hpp"

namespace kolvane::launcher {

QuitWait::QuitWait(Clock::time_point start, Limits limits) : deadline_(start + limits.limit), stall_(limits.stall) {}

bool QuitWait::isOver(const Look& look) {
    if (over_) return true;
    if (look.pingPassed && !look.answersAwaited) return over_ = true;
    if (look.now < deadline_) return false;
    const auto& arrivals = look.arrivals;
    if (!begunByDeadline_) {
        begunByDeadline_ = arrivals.messagesBegun;
        bytes_ = arrivals.bytes;
        bytesGrew_ = look.now;
    }
    // With 3 messages begun at the first look past the deadline, the third handover ends the wait,
    // even if a fourth has begun.
    if (arrivals.messagesHandedOver >= *begunByDeadline_) return over_ = true;
    if (arrivals.bytes != bytes_) {
        bytes_ = arrivals.bytes;
        bytesGrew_ = look.now;
    }
    return over_ = look.now - bytesGrew_ >= stall_;
}

} // namespace kolvane::launcher
