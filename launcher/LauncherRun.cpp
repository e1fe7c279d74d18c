#include "launcher/LauncherRun.hpp"

#include "KolvaneCommands/API/CommandAPI.hpp"
#include "KolvaneCommands/API/Support/LogLevel.hpp"
#include "KolvaneCommands/API/XPCClient/XPCCommandAPIClient.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "launcher/ExceptionReport.hpp"
#include "launcher/LauncherAppManager.hpp"
#include "launcher/LauncherCommandView.hpp"
#include "launcher/ViewOutline.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace kolvane::launcher {

namespace {

// The subsystem of a command's system log is this prefix and the extension's
// name; its category is the command's name.
constexpr std::string_view kCommandLogPrefix = "com.kolvane.extensions.";
// The hub writes each uncaught exception to the command's log with this prefix;
// it shows as an "exception" line instead.
constexpr std::string_view kExceptionLogPrefix = "Exception: ";

// The debug.log level that writes each type of entry: the inverse of the
// handler's own level-to-type mapping, so the two cannot drift apart.
std::string_view levelName(OSLogType type) {
    for (auto level : {LogLevel::debug, LogLevel::info, LogLevel::warn, LogLevel::error})
        if (osLogLevel(level) == type) return rawValue(level);
    return "default";
}

const std::string* textField(const ValueMap& fields, const std::string& name) {
    auto found = fields.find(name);
    return found == fields.end() ? nullptr : found->second.asString();
}

// The texts with which a load or an event that failed with the exception gives
// its failure: the exception's message, or its name and message as a script's
// error reads them ("SyntaxError: Unexpected token ';'").
std::vector<std::string> failureTexts(const ValueMap& exception) {
    const auto* message = textField(exception, "message");
    if (!message) return {};
    std::vector<std::string> texts{*message};
    if (const auto* name = textField(exception, "name")) texts.push_back(*name + ": " + *message);
    return texts;
}

template <typename Body> void onMain(const std::weak_ptr<LauncherRun>& weak, Body body) {
    DispatchQueue::main().async([weak, body = std::move(body)]() mutable {
        if (auto run = weak.lock()) body(*run);
    });
}

// Runs the body on the main thread once the service's calls that came before now
// have been handled on the connection's queue: a render that the command sent
// before answering an event has then reached the view (and queued its own block
// for the main thread) before the event's answer shows.
template <typename Body> void afterServiceCalls(const std::weak_ptr<LauncherRun>& weak, Body body) {
    auto client = std::dynamic_pointer_cast<XPCCommandAPIClient>(KolvaneAPI::shared()->commandClient());
    auto queue = client ? client->connectionQueue() : std::nullopt;
    if (!queue) return onMain(weak, std::move(body));
    queue->async([weak, body = std::move(body)]() mutable { onMain(weak, std::move(body)); });
}

} // namespace

std::shared_ptr<LauncherRun> LauncherRun::make(Configuration configuration, std::shared_ptr<Output> output) {
    return std::make_shared<LauncherRun>(std::move(configuration), std::move(output));
}

LauncherRun::LauncherRun(Configuration configuration, std::shared_ptr<Output> output)
    : configuration_(std::move(configuration)), output_(std::move(output)),
      commandId_(configuration_.package.package.launchCommand->id) {
    progress_.viewCommand = configuration_.package.isViewCommand();
}

LauncherRun::~LauncherRun() {
    if (logObserver_) OSLogStore::removeObserver(*logObserver_);
    if (clipboard_ && Pasteboard::general() == clipboard_->pasteboard()) Pasteboard::setGeneral(nullptr);
}

void LauncherRun::start(const KolvaneAPI::ClientFactory& makeClient) {
    std::weak_ptr<LauncherRun> weak = weak_from_this();
    const auto& package = configuration_.package;

    clipboard_ = std::make_shared<ClipboardWatcher>(ClipboardWatcher::platformBackend(), [weak] {
        onMain(weak, [](LauncherRun& run) { run.showClipboardChange(); });
    });
    Pasteboard::setGeneral(clipboard_->pasteboard());

    OSLog::setDebugEnabled(true);
    const std::string subsystem = std::string(kCommandLogPrefix) + package.package.id.name;
    logObserver_ =
        OSLogStore::addObserver([weak, subsystem, category = commandId_.commandName()](const OSLogEntry& entry) {
            if (entry.subsystem != subsystem || entry.category != category) return;
            onMain(weak, [entry](LauncherRun& run) { run.showLogEntry(entry); });
        });

    appManager_ = std::make_shared<LauncherAppManager>(weak);
    view_ = std::make_shared<LauncherCommandView>(weak);

    if (output_->format() == Output::Format::text) {
        std::string header =
            fmt::format("running {} ({}) from {}", commandId_.name, package.command.mode, package.package.url.path());
        for (std::size_t index = 0; index < package.shownPreferences.size(); ++index)
            header += (index == 0 ? "\npreferences: " : ", ") + package.shownPreferences[index];
        output_->emit(OutputLine{"start", {}, header});
    }

    DispatchQueue::main().asyncAfter(configuration_.timeout, [weak] {
        if (auto run = weak.lock()) run->finish(kTimeoutStatus, "timeout");
    });

    watchRecovery();
    KolvaneAPI::shared()->configure(appManager_, nullptr, makeClient);
    ++progress_.awaitedReplies;
    // After the exception that the service reported for a failed start, which shows where it failed.
    KolvaneAPI::shared()->loadCommand(package.package, view_, [weak](Result<ExtensionPackage> result) {
        afterServiceCalls(
            weak, [result = std::move(result)](LauncherRun& run) mutable { run.loadAnswered(std::move(result)); });
    });
    evaluate();
}

void LauncherRun::waitUntilClipboardPublished() const {
    if (clipboard_) clipboard_->waitUntilPublished();
}

void LauncherRun::receiveInput(std::string line) {
    onMain(weak_from_this(), [line = std::move(line)](LauncherRun& run) mutable {
        // Nothing after a quit runs.
        if (run.quitting_) return;
        QueuedLine queued;
        if (line.find_first_not_of(" \t\r") != std::string::npos) queued.command = InputCommand::parse(line);
        run.input_.push_back(std::move(queued));
        run.evaluate();
    });
}

void LauncherRun::endInput() {
    onMain(weak_from_this(), [](LauncherRun& run) {
        run.inputClosed_ = true;
        run.evaluate();
    });
}

void LauncherRun::interrupt(int signal) {
    onMain(weak_from_this(), [signal](LauncherRun& run) { run.finish(interruptedStatus(signal), "interrupted"); });
}

void LauncherRun::emitLine(const OutputLine& line) {
    if (over_) return;
    ++activity_;
    lastExceptionTexts_.clear();
    if (line.type == "exception") lastExceptionTexts_ = failureTexts(line.fields);
    if (heldLines_.empty())
        output_->emit(line);
    else
        heldLines_.push_back({line, 0});
}

void LauncherRun::showHeldLines() {
    while (!heldLines_.empty() && heldLines_.front().waitingRender == 0) {
        output_->emit(heldLines_.front().line);
        heldLines_.pop_front();
    }
}

void LauncherRun::showInputError(OutputLine line) {
    inputFailed_ = true;
    show(std::move(line));
}

void LauncherRun::show(OutputLine line) {
    // A copy shows before the toast or HUD that confirms it.
    showClipboardChange();
    if (line.type == "exception") {
        exceptionShown_ = true;
        if (configuration_.verbose && !line.text) line.text = exceptionTextWithStack(line.fields, line.readable());
    }
    // A load or an event that failed with the exception just shown: people read its
    // text once, with where it happened; JSON keeps both lines, which say different things.
    if (line.type == "error" && output_->format() == Output::Format::text && failedWithLastException(line.fields)) {
        lastExceptionTexts_.clear();
        ++activity_;
        return;
    }
    emitLine(line);
}

bool LauncherRun::failedWithLastException(const ValueMap& error) const {
    const auto* source = textField(error, "source");
    const auto* message = textField(error, "message");
    if (!source || !message || (*source != "load" && *source != "event")) return false;
    return std::ranges::find(lastExceptionTexts_, *message) != lastExceptionTexts_.end();
}

void LauncherRun::showClipboardChange() {
    if (!clipboard_) return;
    if (auto line = clipboard_->takeChange()) emitLine(*line);
}

void LauncherRun::showLogEntry(const OSLogEntry& entry) {
    if (entry.type == OSLogType::fault && entry.message.starts_with(kExceptionLogPrefix)) return;
    show(OutputLine{"log", {{"level", Value(levelName(entry.type))}, {"message", Value(entry.message)}}});
}

void LauncherRun::render(KolvaneViewState state) {
    if (over_) return;
    presenter_.setState(std::move(state));
    const int number = ++progress_.renders;
    Value value = presenter_.renderValue();
    ValueMap fields = value.isMap() ? std::move(*value.asMap()) : ValueMap{{"view", std::move(value)}};
    OutputLine line{"render", std::move(fields), presenter_.renderText()};
    if (auto askActions = presenter_.selectedItemActionsRequest()) {
        // The line shows the selected item's actions, which the command gives when
        // asked: it waits for them, and every line after it waits too.
        showClipboardChange();
        ++activity_;
        heldLines_.push_back({std::move(line), number});
        ++progress_.awaitedReplies;
        askActions([weak = weak_from_this(), number](Result<std::optional<ActionPanelViewModel>> panel) {
            onMain(weak, [number, panel = std::move(panel)](LauncherRun& run) mutable {
                run.selectedActionsAnswered(number, std::move(panel));
            });
        });
    } else {
        show(std::move(line));
    }
    // A window that has shown its first render is the active one.
    presenter_.activate();
    evaluate();
}

void LauncherRun::selectedActionsAnswered(int render, Result<std::optional<ActionPanelViewModel>> panel) {
    --progress_.awaitedReplies;
    if (over_) return;
    auto held = std::ranges::find(heldLines_, render, &HeldLine::waitingRender);
    if (held != heldLines_.end()) {
        // Without an answer (the command failed, or went with its service) the
        // render shows as it came.
        if (panel && *panel) {
            Value outline(std::move(held->line.fields));
            ViewOutline::setSelectedItemActions(outline, ViewOutline::panelValue(**panel));
            held->line.text = ViewOutline::text(outline, configuration_.verbose);
            held->line.fields = std::move(*outline.asMap());
        }
        held->waitingRender = 0;
    }
    ++activity_;
    showHeldLines();
    evaluate();
}

void LauncherRun::renderFailed(ErrorPtr error) {
    if (over_) return;
    ++progress_.renders;
    show(OutputLine{"renderError", {{"message", error ? error->localizedDescription() : std::string()}}});
    evaluate();
}

void LauncherRun::loadAnswered(Result<ExtensionPackage> result) {
    --progress_.awaitedReplies;
    progress_.loadAnswered = true;
    progress_.loadSucceeded = result.has_value();
    ++activity_;
    if (!result) {
        loadFailed_ = true;
        show(OutputLine{"error", {{"source", "load"}, {"message", result.error().localizedDescription()}}});
    }
    evaluate();
}

void LauncherRun::watchRecovery() {
    std::weak_ptr<LauncherRun> weak = weak_from_this();
    KolvaneAPI::RecoveryObserver observer;
    observer.commandLost = [weak, id = commandId_](const ExtensionId& lost, bool reloading) {
        if (lost == id) onMain(weak, [reloading](LauncherRun& run) { run.commandLost(reloading); });
    };
    observer.commandReloading = [weak, id = commandId_](const ExtensionId& reloading) {
        if (reloading == id) onMain(weak, [](LauncherRun& run) { run.commandReloading(); });
    };
    observer.commandReloaded = [weak, id = commandId_](const ExtensionId& reloaded,
                                                       const Result<ExtensionPackage>& result) {
        if (reloaded == id) onMain(weak, [result](LauncherRun& run) mutable { run.reloadAnswered(std::move(result)); });
    };
    KolvaneAPI::shared()->setRecoveryObserver(std::move(observer));
}

void LauncherRun::commandLost(bool reloading) {
    ++activity_;
    if (reloading)
        progress_.reloadAwaited = true;
    else
        commandEnded_ = true;
    evaluate();
}

void LauncherRun::commandReloading() {
    ++activity_;
    progress_.rendersBeforeReload = progress_.renders;
    evaluate();
}

void LauncherRun::reloadAnswered(Result<ExtensionPackage> result) {
    ++activity_;
    progress_.reloadAwaited = false;
    if (!result) {
        // Nothing more will show: the run ends as failed.
        loadFailed_ = true;
        progress_.rendersBeforeReload.reset();
        show(OutputLine{"error", {{"source", "load"}, {"message", result.error().localizedDescription()}}});
    }
    evaluate();
}

void LauncherRun::refreshPendingWork() {
    auto api = KolvaneAPI::shared()->api(commandId_);
    auto client = KolvaneAPI::shared()->commandClient();
    // An answer or an exception report still on its way (a large one takes a while) is work too.
    progress_.commandHasPendingWork = (api && api->hasPendingWork()) || (client && client->messagesInFlight() > 0);
    progress_.inputEnded = inputClosed_ && input_.empty() && !current_;
}

bool LauncherRun::canShowView() const {
    if (!progress_.viewCommand) return false;
    const bool loadFailed = progress_.loadAnswered && !progress_.loadSucceeded;
    // A reload after a lost connection may still show one.
    return !loadFailed || progress_.reloadAwaited || progress_.rendersBeforeReload.has_value();
}

bool LauncherRun::waitsForIdle() const {
    if (!current_) return false;
    const auto* wait = std::get_if<InputCommand::Wait>(&current_->command.action);
    return wait && wait->until == InputCommand::Wait::Until::idle;
}

bool LauncherRun::awaitsAnswer() const {
    return current_ && !current_->finished && std::holds_alternative<InputCommand::ViewEvent>(current_->command.action);
}

void LauncherRun::evaluate() {
    if (over_) return;
    runInput();
    if (over_) return;
    if (quitting_) return continueQuit();
    refreshPendingWork();
    if (progress_.isIdle() && (progress_.inputEnded || waitsForIdle()))
        checkIdle();
    else if (progress_.commandHasPendingWork)
        // Timers and requests end without telling the launcher.
        schedulePoll();
}

void LauncherRun::runInput() {
    while (!over_) {
        if (current_) {
            if (!advance(*current_)) {
                if (awaitsAnswer() && std::ranges::any_of(input_, &QueuedLine::quit)) quitAfterGrace();
                return;
            }
            current_.reset();
            continue;
        }
        if (input_.empty()) return;
        auto queued = std::move(input_.front().command);
        input_.pop_front();
        ++lineNumber_;
        ++activity_;
        if (!queued) continue;
        auto& command = *queued;
        if (!command) {
            showInputError(OutputLine{"error",
                                      {{"source", "input"},
                                       {"line", Value(static_cast<std::int64_t>(lineNumber_))},
                                       {"message", command.error().localizedDescription()}}});
            continue;
        }
        current_ = CurrentLine{std::move(*command), lineNumber_};
    }
}

bool LauncherRun::advance(CurrentLine& line) {
    if (line.finished) return true;
    if (std::holds_alternative<InputCommand::Quit>(line.command.action)) {
        beginQuit();
        return true;
    }
    if (const auto* event = std::get_if<InputCommand::ViewEvent>(&line.command.action))
        return advanceViewEvent(line, *event);

    const auto& wait = std::get<InputCommand::Wait>(line.command.action);
    switch (wait.until) {
    case InputCommand::Wait::Until::render:
        if (progress_.renders <= renderMark_) return false;
        renderMark_ = progress_.renders;
        return true;
    case InputCommand::Wait::Until::time:
        if (!line.started) {
            line.started = true;
            DispatchQueue::main().asyncAfter(wait.time, [weak = weak_from_this()] {
                auto run = weak.lock();
                if (!run || !run->current_) return;
                run->current_->finished = true;
                run->evaluate();
            });
        }
        return false;
    case InputCommand::Wait::Until::idle:
        // The idle check finishes it.
        return false;
    }
    return false;
}

bool LauncherRun::advanceViewEvent(CurrentLine& line, const InputCommand::ViewEvent& event) {
    if (line.started) return false;
    if (!presenter_.hasState()) {
        if (canShowView()) return false;
        showInputError(OutputLine{"error",
                                  {{"source", "event"},
                                   {"event", event.name},
                                   {"line", Value(static_cast<std::int64_t>(line.number))},
                                   {"message", "The command shows no view"}}});
        return true;
    }
    // The load is answered once the first render has been: an event sent before then
    // meets a start still under way, and a handler that the time limit stops would
    // fail that start as well as the event.
    if (!progress_.loadAnswered) return false;
    line.started = true;
    renderMark_ = progress_.renders;
    ++progress_.awaitedReplies;
    presenter_.handle(event.event,
                      [weak = weak_from_this(), name = event.name,
                       number = static_cast<std::int64_t>(line.number)](Result<std::optional<Value>> answer) {
                          afterServiceCalls(weak, [name, number, answer = std::move(answer)](LauncherRun& run) {
                              --run.progress_.awaitedReplies;
                              if (answer) {
                                  ValueMap fields{{"event", name}};
                                  if (*answer) fields["value"] = **answer;
                                  run.show(OutputLine{"answer", std::move(fields)});
                              } else {
                                  run.showInputError(OutputLine{"error",
                                                                {{"source", "event"},
                                                                 {"event", name},
                                                                 {"line", Value(number)},
                                                                 {"message", answer.error().localizedDescription()}}});
                              }
                              if (run.current_) run.current_->finished = true;
                              run.evaluate();
                          });
                      });
    return false;
}

void LauncherRun::quitAfterGrace() {
    if (current_->quitGraceStarted) return;
    current_->quitGraceStarted = true;
    // Answered in time, the lines run in their order as ever.
    DispatchQueue::main().asyncAfter(configuration_.quitAnswerGrace,
                                     [weak = weak_from_this(), number = current_->number] {
                                         auto run = weak.lock();
                                         if (!run || !run->awaitsAnswer() || run->current_->number != number) return;
                                         run->beginQuit();
                                         run->evaluate();
                                     });
}

void LauncherRun::beginQuit() {
    if (quitting_) return;
    auto client = KolvaneAPI::shared()->commandClient();
    quitting_.emplace(Quitting{QuitWait(std::chrono::steady_clock::now(), configuration_.quitWait),
                               client ? client->callbacksSent() : 0});
    // Taken out of turn, the quit leaves the lines before it unrun.
    input_.clear();
    if (!client) {
        quitting_->pingPassed = true;
        return;
    }
    // The service answers a ping after what it has begun to send before it, such
    // as a large exception report; the calls that came before the answer are then
    // handled, and what they show is queued for the main thread ahead of this.
    client->ping([weak = weak_from_this()](Result<std::string>) {
        afterServiceCalls(weak, [](LauncherRun& run) {
            if (!run.quitting_) return;
            run.quitting_->pingPassed = true;
            run.evaluate();
        });
    });
}

void LauncherRun::continueQuit() {
    auto& quitting = *quitting_;
    if (quitting.ending) return;
    QuitWait::Look look{std::chrono::steady_clock::now(), quitting.pingPassed, false, {}};
    if (auto client = KolvaneAPI::shared()->commandClient()) {
        // A command that left a view event unanswered sends nothing more (a handler
        // that loops on awaits holds its lane): the answers are not waited for.
        const auto first = client->firstCallbackAwaited();
        look.answersAwaited = !awaitsAnswer() && first && *first <= quitting.callbacksBefore;
        look.arrivals = client->arrivals();
    }
    if (!quitting.wait.isOver(look)) return schedulePoll();
    quitting.ending = true;
    // What the service's calls handled by now queued for the main thread (an
    // exception report whose event was answered after it) shows first.
    afterServiceCalls(weak_from_this(), [](LauncherRun& run) { run.finish(std::nullopt, "quit"); });
}

void LauncherRun::reportUnansweredEvent() {
    if (!awaitsAnswer()) return;
    const auto& event = std::get<InputCommand::ViewEvent>(current_->command.action);
    const char* message = current_->started ? "The run ended before the command answered the event"
                                            : "The run ended before the command showed a view";
    current_->finished = true;
    showInputError(OutputLine{"error",
                              {{"source", "event"},
                               {"event", event.name},
                               {"line", Value(static_cast<std::int64_t>(current_->number))},
                               {"message", message}}});
}

void LauncherRun::checkIdle() {
    if (idleCheck_) return;
    idleCheck_ = IdleCheck{activity_};
    std::weak_ptr<LauncherRun> weak = weak_from_this();
    // The service answers a ping only after the messages sent before it.
    KolvaneAPI::shared()->commandClient()->ping([weak](Result<std::string>) {
        onMain(weak, [](LauncherRun& run) {
            if (!run.idleCheck_) return;
            run.idleCheck_->pingAnswered = true;
            run.idleCheckStep();
        });
    });
    DispatchQueue::main().asyncAfter(configuration_.quietPeriod, [weak] {
        auto run = weak.lock();
        if (!run || !run->idleCheck_) return;
        run->idleCheck_->quietOver = true;
        run->idleCheckStep();
    });
}

void LauncherRun::idleCheckStep() {
    if (over_ || !idleCheck_ || !idleCheck_->pingAnswered || !idleCheck_->quietOver) return;
    const std::uint64_t activity = idleCheck_->activity;
    idleCheck_.reset();
    refreshPendingWork();
    if (activity == activity_ && progress_.isIdle() && !quitting_) {
        if (waitsForIdle()) {
            current_->finished = true;
        } else if (progress_.inputEnded) {
            finish(std::nullopt, "finished");
            return;
        }
    }
    evaluate();
}

void LauncherRun::schedulePoll() {
    if (pollScheduled_) return;
    pollScheduled_ = true;
    DispatchQueue::main().asyncAfter(configuration_.pollInterval, [weak = weak_from_this()] {
        auto run = weak.lock();
        if (!run) return;
        run->pollScheduled_ = false;
        run->evaluate();
    });
}

void LauncherRun::finish(std::optional<int> status, std::string reason) {
    if (over_) return;
    showClipboardChange();
    for (auto& held : heldLines_)
        output_->emit(held.line);
    heldLines_.clear();
    reportUnansweredEvent();
    exitStatus_ = status.value_or(failed() ? 1 : 0);
    output_->emit(OutputLine{"exit", {{"status", Value(exitStatus_)}, {"reason", Value(std::move(reason))}}});
    over_ = true;
    if (logObserver_) OSLogStore::removeObserver(*std::exchange(logObserver_, std::nullopt));
}

} // namespace kolvane::launcher
