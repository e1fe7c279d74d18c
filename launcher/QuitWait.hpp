#pragma once
#include "KolvaneCommands/API/CommandAPIClientProtocol.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace kolvane::launcher {

// When a "quit" has waited long enough for what is on its way from the service.
//
// A quit lets arrive what the service sent before it answered the quit's ping
// (a large exception report among it), and the answers to the events sent to
// the command's callbacks before the quit (a timer's script that throws reports
// its exception before it answers), unless the run leaves a view event
// unanswered: then nothing more of that command comes. It waits so for at most
// `limit` from its start. A message that has begun to arrive by then is still
// waited for while its bytes keep coming (at most `stall` between two parts of
// it, or before it is handed over once whole), so that a large report on a busy
// machine is not cut in half; messages begun later are not. Nothing else holds a
// quit: not a load still running, not the messages that a busy command keeps
// sending, not the service's answers to the launcher's liveness checks.
class QuitWait {
  public:
    using Clock = std::chrono::steady_clock;
    struct Limits {
        // Long enough for a busy service to make a large report before it sends it.
        std::chrono::milliseconds limit{10'000};
        std::chrono::milliseconds stall{5000};
    };
    // What the launcher sees at one look.
    struct Look {
        Clock::time_point now;
        // The service answered the quit's ping (or is gone), and its calls that
        // came before the answer have been handled.
        bool pingPassed = false;
        // An answer that the quit waits for has not come yet.
        bool answersAwaited = false;
        CommandAPIClientProtocol::Arrivals arrivals;
    };

    QuitWait(Clock::time_point start, Limits limits);

    // Whether the wait is over; once it is, it stays over.
    bool isOver(const Look& look);

  private:
    const Clock::time_point deadline_;
    const std::chrono::milliseconds stall_;
    bool over_ = false;
    // Past the deadline: the messages begun by then, of which the last may still be arriving...
    std::optional<std::uint64_t> begunByDeadline_;
    // ...the bytes seen last, and when they last grew.
    std::uint64_t bytes_ = 0;
    Clock::time_point bytesGrew_;
};

} // namespace kolvane::launcher
