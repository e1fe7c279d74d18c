/*
 * Checks when a run counts as finished and when as idle. Each case takes the finished state from
 * settled(), changes what its name says and compares isFinished(). It then closes the input and
 * expects isIdle() to agree.
 */
#include "launcher/RunProgress.hpp"

#include <gtest/gtest.h>

namespace kolvane::launcher {
namespace {

// A command without a view whose load was answered, with input at its end.
RunProgress settled() {
    RunProgress progress;
    // The other fields keep their defaults, and the "settled" case shows that these hold nothing
    // back.
    progress.inputEnded = true;
    progress.loadAnswered = true;
    progress.loadSucceeded = true;
    return progress;
}

TEST(LauncherRunProgress, EndsOnlyOnceInputLoadViewAndPendingWorkAreDone) {
    struct Case {
        std::string name;
        void (*change)(RunProgress&);
        bool finished;
    };
    const Case cases[] = {
        {"settled", [](RunProgress&) {}, true},
        {"input still open", [](RunProgress& p) { p.inputEnded = false; }, false},
        {"load not answered", [](RunProgress& p) { p.loadAnswered = false; }, false},
        {"failed load", [](RunProgress& p) { p.loadSucceeded = false; }, true},
        {"view command before any render", [](RunProgress& p) { p.viewCommand = true; }, false},
        {"view command after a render", [](RunProgress& p) { p.viewCommand = true, p.renders = 1; }, true},
        {"view command whose load failed",
         [](RunProgress& p) {
             p.viewCommand = true;
             p.loadSucceeded = false;
         },
         true},
        {"an awaited reply", [](RunProgress& p) { p.awaitedReplies = 1; }, false},
        {"a timer or request", [](RunProgress& p) { p.commandHasPendingWork = true; }, false},
        {"a view command whose lost load awaits its reload",
         [](RunProgress& p) {
             // The failed load alone would let the run end, as in the case before; the awaited
             // reload keeps it open.
             p.viewCommand = true;
             p.loadSucceeded = false;
             p.reloadAwaited = true;
         },
         false},
        {"a reloaded view command before its render again",
         [](RunProgress& p) {
             // Renders from before the reload do not count: 2 against 2 is still waiting, 3
             // against 2 is done.
             p.viewCommand = true;
             p.renders = 2;
             p.rendersBeforeReload = 2;
         },
         false},
        {"a reloaded view command after its render again",
         [](RunProgress& p) {
             p.viewCommand = true;
             p.renders = 3;
             p.rendersBeforeReload = 2;
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunProgress progress = settled();
        c.change(progress);
        EXPECT_EQ(progress.isFinished(), c.finished);
        // Idle ignores the input: a wait for idle ends while input goes on.
        progress.inputEnded = true;
        // isFinished() is asked anew because closing the input can change it: "input still open"
        // goes from false to true here, and idle must be true with it.
        EXPECT_EQ(progress.isIdle(), progress.isFinished());
    }
}

} // namespace
} // namespace kolvane::launcher
