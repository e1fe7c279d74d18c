// The hub with its real client: commands run in the real kolvane-command-host.
#include "KolvaneCommands/API/CommandAPI.hpp"
#include "KolvaneCommands/API/HubTestSupport.hpp"
#include "KolvaneCommands/API/UI/FormItemViewModel.hpp"
#include "KolvaneCommands/API/UI/FormViewModel.hpp"
#include "KolvaneCommands/API/UI/KolvaneViewState.hpp"
#include "KolvaneCommands/API/XPCClient/XPCCommandAPIClient.hpp"
#include "Platform/XPC/XPCTestSupport.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kolvane::test {
namespace {

namespace fs = std::filesystem;

// Path of the built service executable. The fixture starts it directly, and the last test starts
// it through a symbolic link that it can take away.
const fs::path kService = fs::path(KOLVANE_TEST_BINARY_DIR) / "bin/kolvane-command-host";
// Expected error text for requests that are left without a service, whether it was killed or the
// hub disconnected.
const std::string kNotConnected(CommandAPIClientProtocol::kNotConnectedMessage);

// Pings the launcher, logs, and logs why a method that does not exist was refused.
constexpr std::string_view kGreeter = R"(
var kolvane = require("kolvane-commands");
exports.default = async () => {
    const pong = await kolvane.call("debug", "ping", {from: "greeter"});
    await kolvane.call("debug", "log", {message: ["pinged", pong], level: "info"});
    try {
        await kolvane.call("debug", "nope", {});
    } catch (error) {
        await kolvane.call("debug", "log", {message: ["refused", error.message], level: "error"});
    }
};
)";

// Shows a form whose token editor asks the command for suggestions; "never" is never answered.
constexpr std::string_view kTagger = R"(
var kolvane = require("kolvane-commands");
exports.default = async () => {
    await kolvane.call("ui", "render", {
        model: {kind: "formView", nodeId: "f", path: "/f", items: [
            {kind: "formViewTokenEditor", nodeId: "t", path: "/f/items/0", id: "tags", suggestions: "suggest"},
        ]},
        patch: [],
    }, {
        onEvent: (event) => {
            if (event.data === "never") return new Promise(() => {});
            return [{id: event.data, title: event.type + " " + event.data}];
        },
    });
};
)";

// Says that it started, then never finishes starting.
constexpr std::string_view kStaller = R"(
var kolvane = require("kolvane-commands");
exports.default = async () => {
    await kolvane.call("debug", "log", {message: ["started"]});
    await new Promise(() => {});
};
)";

// An extension in a folder of its own, with a manifest and the script of its one command.
struct Extension {
    // With inPackage the decoded manifest travels in the package. With onlyInFolder the package
    // carries none, although package.json is still written to the folder.
    enum class Manifest { inPackage, onlyInFolder };

    // Name and mode are spliced into the JSON without escaping, so neither may contain a quote or
    // a backslash. The name also ends the log subsystem that commandLog looks up, so extensions in
    // one test need different names.
    Extension(std::string name, std::string mode, std::string_view script, Manifest given = Manifest::inPackage) {
        const std::string manifest = R"({"name": ")" + name + R"(", "title": "T", "description": "", "icon": "",
            "commands": [{"name": "main", "title": "Main", "description": "", "mode": ")" +
                                     mode + R"("}]})";
        writeFile(folder.path() / "package.json", manifest);
        writeFile(folder.path() / "main.js", script);
        std::optional<ExtensionManifest> decoded;
        if (given == Manifest::inPackage) {
            auto parsed = ExtensionManifest::fromJSON(manifest);
            // GoogleTest's ASSERT macros return from the enclosing function and cannot be used in
            // a constructor. A bad manifest is therefore only recorded as a failure, and the check
            // below keeps the failed result from being dereferenced.
            EXPECT_TRUE(parsed) << parsed.error()->localizedDescription();
            if (parsed) decoded = std::move(*parsed);
        }
        package.emplace(ExtensionId(name, std::nullopt), URL::fileURL(folder.path(), true), std::move(decoded),
                        ExtensionLaunchCommand(ExtensionId(name, "main", std::nullopt), std::nullopt));
    }
    // The reference points into the package, so it is valid only as long as this Extension.
    const ExtensionId& id() const { return package->launchCommand->id; }

    // The package's URL points at this folder, so the Extension has to outlive the loads made from
    // it.
    TemporaryDirectory folder;
    // Optional because it is built at the end of the constructor, once the files are written and
    // the manifest, if wanted, is decoded.
    std::optional<ExtensionPackage> package;
};

// Keeps every state a command renders; rendering runs on the connection's queue.
class RecordingView final : public KolvaneCommandView {
  public:
    void render(const KolvaneViewState& state) override {
        std::lock_guard guard(mutex_);
        states_.push_back(state);
    }
    // No test here expects an error to be rendered, so one fails whichever test is running.
    void render(ErrorPtr error) override { ADD_FAILURE() << error->localizedDescription(); }

    std::size_t count() const {
        std::lock_guard guard(mutex_);
        return states_.size();
    }
    // Returns a copy made under the lock, because a later render may grow the vector and move its
    // elements. An index that was not rendered yet throws std::out_of_range, so callers check
    // count() first.
    KolvaneViewState state(std::size_t index) const {
        std::lock_guard guard(mutex_);
        return states_.at(index);
    }

  private:
    mutable std::mutex mutex_;
    std::vector<KolvaneViewState> states_; // guarded by mutex_
};

using Suggestions = Result<std::optional<std::vector<FormItemTokenEditorViewModel::Value>>>;

// Asks the form's token editor for suggestions; the answers collect in the result.
std::shared_ptr<Recorded<Suggestions>> askSuggestions(const KolvaneViewState& state, std::string text) {
    // Shared with the callback below, so an answer that arrives after the caller has moved on, or
    // given up, still has somewhere to go.
    auto answers = std::make_shared<Recorded<Suggestions>>();
    const auto* form = state.model.as<FormViewModel>();
    // Without a token editor the recorder comes back empty; first() on it then times out and
    // yields nullopt instead of the test crashing on a null pointer.
    if (!form || form->items.empty() || !form->items[0].as<FormItemTokenEditorViewModel>()) {
        ADD_FAILURE() << "no token editor in the rendered state";
        return answers;
    }
    form->items[0].as<FormItemTokenEditorViewModel>()->suggestions(
        std::move(text), [answers](Suggestions answer) { answers->add(std::move(answer)); });
    return answers;
}

// Runs each test against the process-wide hub, configured anew with a client that starts the real
// service. Calls return at once and their answers collect in Recorded objects; first() drains the
// main queue until one is there. Tests must therefore wait through first() or the drain helpers on
// the test thread, as blocking it would hold up work queued for the main thread.
class XPCCommandAPIClientTest : public testing::Test {
  protected:
    void SetUp() override {
        UserDefaults::setStandardForTesting(defaults);
        OSLog::setDebugEnabled(true);
        // commandLog searches the whole store, and several tests reuse the names "greeter" and
        // "staller". A "started" line left by an earlier test would end a wait before this test's
        // command had run.
        OSLogStore::removeAllEntries();
        drainMainQueue(); // the test thread becomes the main thread
        hub->configure(appManager, nullptr, XPCCommandAPIClient::factory({.serviceExecutable = kService}));
        // The tests need the concrete client for ping, the service's process identifier and the
        // connection's queue.
        client = std::dynamic_pointer_cast<XPCCommandAPIClient>(hub->commandClient());
        ASSERT_TRUE(client);
    }
    // GoogleTest calls this even when an ASSERT ended the test early. The hub is reset and the
    // main queue drained before the standard defaults are put back, so leftover work still meets
    // the test's own defaults.
    void TearDown() override {
        hub->resetForTesting();
        client.reset();
        drainMainQueue();
        OSLog::setDebugEnabled(false);
        UserDefaults::setStandardForTesting(nullptr);
    }

    // Returns without waiting for the load. This lets a test keep a load pending, as with the
    // staller, and collect its failure later with first().
    std::shared_ptr<Recorded<Result<ExtensionPackage>>> load(const Extension& extension,
                                                             std::shared_ptr<KolvaneCommandView> view = nullptr) {
        auto results = std::make_shared<Recorded<Result<ExtensionPackage>>>();
        hub->loadCommand(*extension.package, std::move(view),
                         [results](Result<ExtensionPackage> result) { results->add(std::move(result)); });
        return results;
    }
    // Gives nullopt when nothing arrives within 20 seconds. For a Result the return value thus has
    // two layers: the outer one says whether an answer came, the inner one whether it was a
    // success. Tests check both, as in "loaded && *loaded", before reading the value.
    template <typename T> static std::optional<T> first(const std::shared_ptr<Recorded<T>>& recorded) {
        if (!drainMainQueueUntil([&] { return recorded->count() > 0; }, std::chrono::seconds(20))) return std::nullopt;
        return recorded->values().front();
    }
    // Matches the subsystem exactly, so "greeter" yields only entries of
    // "com.kolvane.extensions.greeter", in the order the store returns them.
    static std::vector<std::pair<OSLogType, std::string>> commandLog(const std::string& extension) {
        std::vector<std::pair<OSLogType, std::string>> lines;
        for (auto& entry : OSLogStore::recentEntries())
            if (entry.subsystem == "com.kolvane.extensions." + extension) lines.emplace_back(entry.type, entry.message);
        return lines;
    }
    std::vector<std::string> toastTitles() const {
        std::vector<std::string> titles;
        for (const auto& toast : appManager->toasts())
            titles.push_back(toast->title());
        return titles;
    }

    // A reference to the shared hub, not a hub per test: whatever a test configures stays until
    // TearDown resets it. The members below are new for each test.
    const std::shared_ptr<KolvaneAPI>& hub = KolvaneAPI::shared();
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<FakeAppManager> appManager = std::make_shared<FakeAppManager>();
    std::shared_ptr<XPCCommandAPIClient> client;
};

TEST_F(XPCCommandAPIClientTest, ACommandsMessagesReachTheHubAndAreAnswered) {
    // Without its manifest: the client reads it before sending the package.
    Extension greeter("greeter", "no-view", kGreeter, Extension::Manifest::onlyInFolder);
    auto loaded = first(load(greeter));
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(*loaded) << loaded->error().errorDescription();
    // Answered with the package as sent: its manifest read from package.json.
    ASSERT_TRUE((*loaded)->manifest);
    EXPECT_EQ((*loaded)->manifest->name, "greeter");
    EXPECT_EQ((*loaded)->launchCommand, greeter.package->launchCommand);

    // The log can be read right after the load, because the command awaits each of its calls
    // before its default function ends. The parts of a message are joined with a dash, the reply
    // to ping prints as "true", and the level "error" is recorded as a fault. Comparing the whole
    // list also rules out extra lines.
    EXPECT_EQ(commandLog("greeter"), (std::vector<std::pair<OSLogType, std::string>>{
                                         {OSLogType::info, "pinged – true"},
                                         {OSLogType::fault, "refused – Unknown methodName: nope"},
                                     }));

    auto pong = std::make_shared<Recorded<Result<std::string>>>();
    client->ping([pong](Result<std::string> reply) { pong->add(std::move(reply)); });
    auto reply = first(pong);
    ASSERT_TRUE(reply && *reply);
    EXPECT_EQ(**reply, "pong");

    auto unloaded = std::make_shared<Recorded<Result<Unit>>>();
    hub->unloadCommand(greeter.id(), [unloaded](Result<Unit> result) { unloaded->add(std::move(result)); });
    auto unload = first(unloaded);
    ASSERT_TRUE(unload);
    EXPECT_TRUE(*unload) << unload->error().errorDescription();
    // Unloading also removes the hub's entry for the command, not only the command in the service.
    EXPECT_EQ(hub->api(greeter.id()), nullptr);
}

TEST_F(XPCCommandAPIClientTest, ServiceFailuresReachTheCompletion) {
    // The function throws before returning a promise; its message has to become the load's error
    // unchanged.
    Extension broken("broken", "no-view", "exports.default = () => { throw new Error('refused early'); };\n");
    auto loaded = first(load(broken));
    ASSERT_TRUE(loaded);
    ASSERT_FALSE(*loaded);
    EXPECT_EQ(loaded->error().errorDescription(), "refused early");

    // A package folder without a manifest fails before anything is sent.
    Extension missing("missing", "no-view", kStaller, Extension::Manifest::onlyInFolder);
    // The constructor wrote the manifest, so it is removed here. The staller's script would never
    // let the load finish, so an answer cannot come from a completed run.
    fs::remove(missing.folder.path() / "package.json");
    auto unreadable = first(load(missing));
    ASSERT_TRUE(unreadable);
    ASSERT_FALSE(*unreadable);
    EXPECT_NE(unreadable->error().errorDescription().find("Could not load URL"), std::string::npos)
        << unreadable->error().errorDescription();
}

TEST_F(XPCCommandAPIClientTest, AViewEventTravelsToTheCommandAndItsAnswerBack) {
    Extension tagger("tagger", "view", kTagger);
    auto view = std::make_shared<RecordingView>();
    auto loaded = first(load(tagger, view));
    ASSERT_TRUE(loaded && *loaded);
    // The command awaits its render call before its function ends, so the first state is already
    // there when the load is answered.
    ASSERT_EQ(view->count(), 1u);

    // A keep-alive callback: the command answers every event, not only the first.
    for (std::string text : {"ab", "cd"}) {
        SCOPED_TRACE(text);
        auto answer = first(askSuggestions(view->state(0), text));
        ASSERT_TRUE(answer);
        ASSERT_TRUE(*answer) << answer->error().errorDescription();
        // A third layer: the answer arrived, it succeeded, and now it must also hold a list, since
        // the suggestions themselves are optional.
        ASSERT_TRUE(**answer);
        ASSERT_EQ((**answer)->size(), 1u);
        EXPECT_EQ((**answer)->at(0).id, text);
        // The form names its callback "suggest", which comes back as the event's type. For "ab"
        // the command therefore answers with the id "ab" and the title "suggest ab".
        EXPECT_EQ((**answer)->at(0).title, "suggest " + text);
    }
}

TEST_F(XPCCommandAPIClientTest, AKilledServiceFailsWhatIsInFlightAndReloadsTheViewCommand) {
    Extension tagger("tagger", "view", kTagger);
    Extension staller("staller", "no-view", kStaller);
    auto view = std::make_shared<RecordingView>();
    auto loaded = first(load(tagger, view));
    ASSERT_TRUE(loaded && *loaded);
    auto stalled = load(staller);
    // The log line proves that the command is running, so its load is truly in flight when the
    // service is killed.
    ASSERT_TRUE(waitFor([&] { return !commandLog("staller").empty(); }));
    // Sent before this returns: the command has it or is about to.
    auto unanswered = askSuggestions(view->state(0), "never");
    const auto pid = client->serviceProcessIdentifier();
    ASSERT_TRUE(pid);

    // SIGKILL cannot be caught, so the service has no chance to answer or to say goodbye.
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);

    auto stalledFailure = first(stalled);
    ASSERT_TRUE(stalledFailure && !*stalledFailure);
    // The load says that its service ended; the view's event, that it has no service to answer it.
    EXPECT_EQ(stalledFailure->error().errorDescription(), XPCCommandAPIClient::kLoadInterruptedMessage);
    auto unansweredFailure = first(unanswered);
    ASSERT_TRUE(unansweredFailure && !*unansweredFailure);
    EXPECT_EQ(unansweredFailure->error().errorDescription(), kNotConnected);

    // The toast and the second render are awaited together, so the test does not depend on which
    // comes first. State 0 belongs to the killed service, state 1 to the reloaded command.
    ASSERT_TRUE(drainMainQueueUntil([&] { return !appManager->toasts().empty() && view->count() == 2; },
                                    std::chrono::seconds(20)));
    auto toast = appManager->toasts().front();
    EXPECT_EQ(toast->style(), ToastStyle::failure);
    EXPECT_EQ(toast->title(), "Connection interrupted");
    EXPECT_EQ(toast->message(), "Reloading command...");
    // One toast, although two commands were lost: the staller's failure went to its load's
    // completion.
    EXPECT_EQ(toastTitles().size(), 1u);
    EXPECT_NE(client->serviceProcessIdentifier(), pid);

    // The reloaded command answers; the old render's callback lived in the old service.
    auto answer = first(askSuggestions(view->state(1), "ef"));
    ASSERT_TRUE(answer && *answer) << (answer ? answer->error().errorDescription() : "no answer");
    auto stale = first(askSuggestions(view->state(0), "ef"));
    ASSERT_TRUE(stale);
    ASSERT_FALSE(*stale);
    EXPECT_EQ(stale->error().errorDescription(), kNotConnected);
}

TEST_F(XPCCommandAPIClientTest, DisconnectingFailsWhatIsInFlightAndReportsNothing) {
    Extension staller("staller", "no-view", kStaller);
    auto stalled = load(staller);
    ASSERT_TRUE(waitFor([&] { return !commandLog("staller").empty(); }));
    // Fetched while still connected, so that the test can wait on this queue after disconnecting.
    auto queue = client->connectionQueue();
    ASSERT_TRUE(queue);

    hub->disconnect();
    auto failure = first(stalled);
    ASSERT_TRUE(failure);
    ASSERT_FALSE(*failure);
    EXPECT_EQ(failure->error().errorDescription(), kNotConnected);
    // Later requests fail at once as well.
    auto unloaded = std::make_shared<Recorded<Result<Unit>>>();
    hub->unloadCommand(staller.id(), [unloaded](Result<Unit> result) { unloaded->add(std::move(result)); });
    auto unload = first(unloaded);
    ASSERT_TRUE(unload && !*unload);
    EXPECT_EQ(unload->error().errorDescription(), kNotConnected);

    queue->sync([] {}); // the invalidation handler has run
    drainMainQueue();
    // GoogleTest evaluates the streamed text only when the check fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(appManager->toasts().empty()) << toastTitles().front();
}

TEST_F(XPCCommandAPIClientTest, TerminatingEndsTheServiceWithoutReportingALoss) {
    Extension greeter("greeter", "no-view", kGreeter);
    auto loaded = first(load(greeter));
    ASSERT_TRUE(loaded && *loaded);
    const auto pid = client->serviceProcessIdentifier();
    ASSERT_TRUE(pid);

    hub->terminate();
    // Loading again before the old process is gone could reach the service that is ending, and the
    // comparison of identifiers below would mean nothing.
    ASSERT_TRUE(waitFor([&] { return !client->serviceProcessIdentifier(); }));
    // The next request starts a new service, whose messages come after the end of the old one.
    loaded = first(load(greeter));
    ASSERT_TRUE(loaded && *loaded) << (loaded ? loaded->error().errorDescription() : "no answer");
    EXPECT_NE(client->serviceProcessIdentifier(), pid);
    drainMainQueue();
    EXPECT_TRUE(appManager->toasts().empty()) << toastTitles().front();
}

TEST_F(XPCCommandAPIClientTest, AServiceThatCannotBeStartedAgainIsRetriedUntilItCan) {
    TemporaryDirectory bin;
    const auto service = bin.path() / "kolvane-command-host";
    // A link can be removed and restored without touching the built executable that the other
    // tests start.
    fs::create_symlink(kService, service);
    // Replaces the client made in SetUp, so the member has to be fetched again; the old one would
    // still refer to the other path.
    hub->configure(appManager, nullptr, XPCCommandAPIClient::factory({.serviceExecutable = service}));
    client = std::dynamic_pointer_cast<XPCCommandAPIClient>(hub->commandClient());
    Extension tagger("tagger", "view", kTagger);
    auto view = std::make_shared<RecordingView>();
    auto loaded = first(load(tagger, view));
    ASSERT_TRUE(loaded && *loaded);
    const auto pid = client->serviceProcessIdentifier();
    ASSERT_TRUE(pid);

    // The reload cannot start the service: the connection is invalidated, and reconnecting fails for now.
    fs::remove(service);
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    ASSERT_TRUE(drainMainQueueUntil([&] { return !appManager->toasts().empty(); }));
    // The link comes back only once the client has lost its connection, so the recovery below has
    // to come from a later attempt.
    ASSERT_TRUE(waitFor([&] { return !client->isConnected(); }));
    fs::create_symlink(kService, service);

    ASSERT_TRUE(drainMainQueueUntil([&] { return view->count() == 2; }, std::chrono::seconds(30)));
    // The failed attempts in between add no toasts: the user is told of the loss once.
    EXPECT_EQ(toastTitles(), std::vector<std::string>{"Connection interrupted"});
    auto answer = first(askSuggestions(view->state(1), "gh"));
    ASSERT_TRUE(answer && *answer) << (answer ? answer->error().errorDescription() : "no answer");
}

} // namespace
} // namespace kolvane::test
