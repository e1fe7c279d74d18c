#pragma once
#include "KolvaneCommands/API/KolvaneAPI.hpp"
#include "Platform/OSLog/OSLog.hpp"
#include "launcher/ClipboardWatcher.hpp"
#include "launcher/DevelopmentPackage.hpp"
#include "launcher/InputCommand.hpp"
#include "launcher/Output.hpp"
#include "launcher/QuitWait.hpp"
#include "launcher/RunProgress.hpp"
#include "launcher/Screen.hpp"
#include "launcher/ViewPresenter.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kolvane::launcher {

class LauncherAppManager;
class LauncherCommandView;

// One `kolvane run`: configures the hub, loads the command, shows everything the
// command does, feeds it the input's events, and decides when the run is over.
//
// A run ends at the input's "quit", at the timeout (status 124), or once the
// input has ended and the command is idle (RunProgress) and stays so while the
// service answers a ping and a short quiet period passes, with no line shown
// meanwhile: that covers work the launcher cannot see, such as the command's
// script going on after an answer, or blocks still queued for the main thread.
//
// "quit" is looked for while a view event waits for its answer: a command that
// never answers (a handler that loops on awaits) must not hold it. The answer
// gets a grace period; without it by then, the quit runs out of turn and the
// run ends with the event failed. Before the exit line a quit lets what is on
// its way arrive, for a bounded time (QuitWait says what and how long); nothing
// the command does holds it longer. Any ending reports an event still
// unanswered as failed.
//
// Everything but receiveInput() and endInput() runs on the main thread.
class LauncherRun final : public Screen, public std::enable_shared_from_this<LauncherRun> {
  public:
    struct Configuration {
        DevelopmentPackage package;
        std::chrono::milliseconds timeout{30'000};
        // How long the command must stay idle before the run ends by itself.
        std::chrono::milliseconds quietPeriod{100};
        // How often a run that waits for timers or requests looks again.
        std::chrono::milliseconds pollInterval{50};
        // How long a view event in progress may take to answer once a "quit" follows it.
        std::chrono::milliseconds quitAnswerGrace{2000};
        // How long "quit" waits for what is on its way from the service.
        QuitWait::Limits quitWait;
        // Text mode shows everything, an exception's stack included, not only
        // what a user needs.
        bool verbose = false;
    };

    static constexpr int kTimeoutStatus = 124;
    // The status of a run ended by a signal: 128 plus its number, as a shell reports it.
    static constexpr int interruptedStatus(int signal) { return 128 + signal; }

    static std::shared_ptr<LauncherRun> make(Configuration configuration, std::shared_ptr<Output> output);
    ~LauncherRun() override;

    // Makes the general pasteboard report its copies here, configures the hub
    // with this run's services and the client that the factory makes, and loads
    // the command.
    void start(const KolvaneAPI::ClientFactory& makeClient);

    // From any thread: one line of input (without its line break), and its end.
    void receiveInput(std::string line);
    void endInput();
    // Ends the run at once for a signal the launcher received (reason "interrupted").
    void interrupt(int signal);

    bool isOver() const { return over_; }
    // 0, 1 when the load (or a reload) failed, an exception was shown, the
    // command ended with a lost service or an input line failed (not understood,
    // or a view event that failed), kTimeoutStatus, or interruptedStatus().
    int exitStatus() const { return exitStatus_; }
    const RunProgress& progress() const { return progress_; }
    // Before the process ends: lets the desktop's clipboard take the last copy.
    void waitUntilClipboardPublished() const;

    // Screen.
    void show(OutputLine line) override;
    void render(KolvaneViewState state) override;
    void renderFailed(ErrorPtr error) override;

    LauncherRun(Configuration configuration, std::shared_ptr<Output> output);

  private:
    // The line in progress: a view event until its answer, a wait until it is over.
    struct CurrentLine {
        InputCommand command;
        // Its line number in the input, counted from 1.
        std::size_t number = 0;
        bool started = false;
        bool finished = false;
        // A quit came while it waited for its answer, which then has a grace period.
        bool quitGraceStarted = false;
    };
    // A line of input not run yet.
    // A line parsed as it arrives; a blank line holds no command.
    struct QueuedLine {
        std::optional<Result<InputCommand>> command;
        // A "quit": it is taken out of turn while a view event waits for its answer.
        bool quit() const {
            return command && *command && std::holds_alternative<InputCommand::Quit>((*command)->action);
        }
    };
    // A "quit" under way: it waits for what is on its way from the service.
    struct Quitting {
        QuitWait wait;
        // The events sent to callbacks before the quit, whose answers it waits for.
        std::uint64_t callbacksBefore = 0;
        // The service answered the quit's ping, and its calls that came before were handled.
        bool pingPassed = false;
        // The wait is over: the run ends once what the service's calls queued has shown.
        bool ending = false;
    };
    // A line shown after a render that still waits for the selected item's
    // actions, or that render itself: lines keep their order.
    struct HeldLine {
        OutputLine line;
        // The render that waits, by its number; 0 for a line ready to show.
        int waitingRender = 0;
    };

    void loadAnswered(Result<ExtensionPackage> result);
    // The hub's news of a lost connection, for this run's command.
    void watchRecovery();
    void commandLost(bool reloading);
    void commandReloading();
    void reloadAnswered(Result<ExtensionPackage> result);
    void showLogEntry(const OSLogEntry& entry);
    void showClipboardChange();

    // Looks at everything again: input to run, waits that are over, the end of the run.
    void evaluate();
    void refreshPendingWork();
    void runInput();
    // Starts or continues the current line; true once it is over.
    bool advance(CurrentLine& line);
    bool advanceViewEvent(CurrentLine& line, const InputCommand::ViewEvent& event);
    // Whether a view can still come: a view command whose load has not failed,
    // or whose reload after a lost connection is under way.
    bool canShowView() const;
    bool waitsForIdle() const;
    // The current line is a view event without its answer (sent, or waiting for a view to act on).
    bool awaitsAnswer() const;
    void quitAfterGrace();
    void beginQuit();
    void continueQuit();
    // Before a run ends: the view event that it leaves unanswered fails.
    void reportUnansweredEvent();
    bool failed() const { return exceptionShown_ || loadFailed_ || commandEnded_ || inputFailed_; }
    void emitLine(const OutputLine& line);
    // An error line of a load or an event that failed with the exception line shown just before.
    bool failedWithLastException(const ValueMap& error) const;
    // An input line that was not understood, or a view event that failed.
    void showInputError(OutputLine line);
    void selectedActionsAnswered(int render, Result<std::optional<ActionPanelViewModel>> panel);
    void showHeldLines();

    void checkIdle();
    void idleCheckStep();
    void schedulePoll();
    // `status` absent: 1 when the run failed, else 0.
    void finish(std::optional<int> status, std::string reason);

    const Configuration configuration_;
    const std::shared_ptr<Output> output_;
    const ExtensionId commandId_;

    // Main thread only, like everything below.
    std::shared_ptr<LauncherAppManager> appManager_;
    std::shared_ptr<LauncherCommandView> view_;
    std::shared_ptr<ClipboardWatcher> clipboard_;
    ViewPresenter presenter_;
    std::optional<OSLogStore::ObserverID> logObserver_;

    RunProgress progress_;
    bool loadFailed_ = false;
    bool exceptionShown_ = false;
    // The texts with which a failure gives the exception line shown last, while no
    // other line has followed it.
    std::vector<std::string> lastExceptionTexts_;
    // A command without a view that went with its service.
    bool commandEnded_ = false;
    // An input line was not understood or a view event failed: the run fails.
    bool inputFailed_ = false;
    bool over_ = false;
    int exitStatus_ = 0;
    // Grows with every line shown and every answer: the idle check compares it.
    std::uint64_t activity_ = 0;

    std::deque<QueuedLine> input_;
    std::size_t lineNumber_ = 0;
    // End of file seen; the input has ended once its lines have run too.
    bool inputClosed_ = false;
    std::optional<CurrentLine> current_;
    std::optional<Quitting> quitting_;
    // Renders seen when the last view event was sent or the last wait for a render ended.
    int renderMark_ = 0;
    // Lines held back behind a render that waits for its selected item's actions.
    std::deque<HeldLine> heldLines_;

    struct IdleCheck {
        std::uint64_t activity = 0;
        bool pingAnswered = false;
        bool quietOver = false;
    };
    std::optional<IdleCheck> idleCheck_;
    bool pollScheduled_ = false;
};

} // namespace kolvane::launcher
