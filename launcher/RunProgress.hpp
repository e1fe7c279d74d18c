#pragma once
#include <optional>

namespace kolvane::launcher {

// What a run has seen so far, from which it decides whether it is over.
struct RunProgress {
    // End of file on standard input, or no input at all (a terminal).
    bool inputEnded = false;
    bool loadAnswered = false;
    bool loadSucceeded = false;
    // The chosen command's mode is "view".
    bool viewCommand = false;
    // Renders and render errors that reached the view.
    int renders = 0;
    // Requests to the service that wait for their answer (the load, view events, pings).
    int awaitedReplies = 0;
    // The command still has timers or HTTP requests running.
    bool commandHasPendingWork = false;
    // A view command lost with its service waits for its reload's answer...
    bool reloadAwaited = false;
    // ...and for a render newer than this count, the renders seen when the
    // reload was sent.
    std::optional<int> rendersBeforeReload;

    // Nothing left that would make the command do more by itself: the load is
    // answered, a view command that loaded has shown something (again, after a
    // reload), and nothing is awaited or running.
    bool isIdle() const {
        const bool shown = !viewCommand || !loadSucceeded || renders > 0;
        const bool shownAgain = !rendersBeforeReload || renders > *rendersBeforeReload;
        return loadAnswered && shown && !reloadAwaited && shownAgain && awaitedReplies == 0 && !commandHasPendingWork;
    }
    // The run ends by itself once input has ended and the command is idle.
    bool isFinished() const { return inputEnded && isIdle(); }
};

} // namespace kolvane::launcher
