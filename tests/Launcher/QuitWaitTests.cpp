#include "launcher/QuitWait.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kolvane::launcher {
namespace {

using namespace std::chrono_literals;

// One look at the service, at a time counted from the quit's start.
struct Look {
    std::chrono::milliseconds at;
    bool pingPassed = false;
    bool answersAwaited = false;
    // Bytes, messages begun, messages handed over.
    CommandAPIClientProtocol::Arrivals arrivals;
    bool over = false;
};

// Limit 5 s, stall 2 s: the looks of each case come one after another.
TEST(QuitWait, WaitsForWhatIsOnItsWayForABoundedTime) {
    struct Case {
        std::string name;
        std::vector<Look> looks;
    };
    const Case cases[] = {
        {"nothing on its way: over once the ping passed",
         {{0ms, false, false, {}, false}, {10ms, true, false, {}, true}}},
        {"answers awaited are waited for until they come",
         {{10ms, true, true, {}, false}, {4000ms, true, true, {}, false}, {4100ms, true, false, {}, true}}},
        // A load still running, an event's callback that awaits for ever, a stopped service.
        {"answers that never come hold it until the limit",
         {{10ms, true, true, {}, false}, {4999ms, true, true, {}, false}, {5000ms, true, true, {}, true}}},
        {"a ping never answered holds it until the limit",
         {{10ms, false, false, {}, false}, {5000ms, false, false, {}, true}}},
        // The launcher's liveness checks, or a command that never stops sending.
        {"messages that keep coming do not stretch the limit",
         {{1000ms, false, true, {100, 2, 2}, false},
          {3000ms, false, true, {900, 9, 8}, false},
          {4900ms, false, true, {1500, 15, 15}, false},
          {5000ms, false, true, {1600, 16, 16}, true}}},
        {"a message that has begun to arrive by the limit is waited for while its bytes come",
         {{4900ms, true, true, {1'000'000, 3, 2}, false},
          {5000ms, true, true, {2'000'000, 3, 2}, false},
          {6900ms, true, true, {3'000'000, 3, 2}, false},
          {8800ms, true, true, {4'000'000, 3, 2}, false},
          {9000ms, true, true, {4'000'100, 3, 3}, true}}},
        {"a message whose bytes stop coming is given up",
         {{5000ms, true, true, {1'000'000, 3, 2}, false},
          {6999ms, true, true, {1'000'000, 3, 2}, false},
          {7000ms, true, true, {1'000'000, 3, 2}, true}}},
        {"messages begun after the limit are not waited for",
         {{5000ms, true, true, {1'000'000, 3, 2}, false}, {6000ms, true, true, {2'000'000, 4, 3}, true}}},
        {"once over, it stays over", {{10ms, true, false, {}, true}, {20ms, false, true, {100, 2, 1}, true}}},
    };
    const auto start = QuitWait::Clock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuitWait wait(start, {.limit = 5000ms, .stall = 2000ms});
        for (const auto& look : c.looks) {
            SCOPED_TRACE(look.at.count());
            EXPECT_EQ(wait.isOver({start + look.at, look.pingPassed, look.answersAwaited, look.arrivals}), look.over);
        }
    }
}

} // namespace
} // namespace kolvane::launcher
