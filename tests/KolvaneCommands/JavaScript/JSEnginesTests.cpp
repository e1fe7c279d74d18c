#include "KolvaneCommands/Commands/Bundle+Module.hpp"
#include "KolvaneCommands/JavaScript/JSEngines.hpp"
#include "KolvaneCommands/JavaScript/ShippedAPIScript.hpp"
#include "KolvaneKit/Helpers/ErrorReporting.hpp"
#include "Platform/Foundation/Process.hpp"
#include "Platform/JavaScriptCore/JSContext.hpp"
#include "support/ScopedMainBundle.hpp"
#include "support/StandardOutputCapture.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fmt/format.h>
#include <mutex>
#include <sstream>

namespace kolvane {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(KOLVANE_TEST_SOURCE_DIR) / "tests/KolvaneCommands/JavaScript/fixtures";

// Loads commands of an extension folder in a temporary folder through the
// registry, with the real staged API script (found beside the test program).
class JSEnginesTest : public testing::Test {
  protected:
    struct BridgeCall {
        std::string nameSpace;
        std::string method;
        ValueMap arguments;
        std::shared_ptr<JSCallback> completion;
    };

    void TearDown() override {
        setModuleBundleForTesting(nullptr);
        ShippedAPIScript::resetForTesting();
    }

    ExtensionPackage package(std::optional<std::string> command = "search", bool withManifest = true) {
        ExtensionPackage package(ExtensionId("weather", std::nullopt), URL::fileURL(folder.path(), true));
        if (withManifest) {
            ExtensionManifest manifest;
            manifest.name = "weather";
            package.manifest = manifest;
        }
        if (command) {
            ExtensionPreference token;
            token.name = "token";
            token.type = ExtensionPreference::Kind::password;
            token.value = "secret";
            package.launchCommand = ExtensionLaunchCommand(ExtensionId("weather", *command, std::nullopt),
                                                           std::vector<ExtensionPreference>{token});
        }
        return package;
    }
    void write(const std::string& name, std::string_view contents) { test::writeFile(folder.path() / name, contents); }

    // Makes the module bundle one in `bundleFolder` whose API script is the staged
    // one with `appended` after it; gives that script's path.
    fs::path useBundleWithAPIScript(const test::TemporaryDirectory& bundleFolder, std::string_view appended) {
        const auto staged = moduleBundle()->bundleURL().filePath() / "api/index.js";
        const auto api = bundleFolder.path() / "KolvaneCommands_KolvaneCommands.bundle/api/index.js";
        test::writeFile(api, test::readFile(staged) + std::string(appended));
        setModuleBundleForTesting(findModuleBundle(std::vector<std::optional<fs::path>>{bundleFolder.path()}));
        return api;
    }

    JSEngine::APIHandler apiHandler() {
        return [this](const std::string& nameSpace, const std::string& method, const ValueMap& arguments,
                      std::shared_ptr<JSCallback>, std::shared_ptr<JSCallback> completion) {
            std::lock_guard lock(mutex);
            calls.push_back({nameSpace, method, arguments, std::move(completion)});
        };
    }
    JSEngine::ExceptionHandler exceptionHandler() {
        return [this](const JSException& exception) {
            std::lock_guard lock(mutex);
            exceptions.push_back(exception);
        };
    }
    // Starts a load; its outcomes are collected in the returned list.
    std::shared_ptr<std::vector<Result<Unit>>> load(const ExtensionPackage& package) {
        auto outcomes = std::make_shared<std::vector<Result<Unit>>>();
        engines->load(package, apiHandler(), exceptionHandler(), [this, outcomes](Result<Unit> outcome) {
            std::lock_guard lock(mutex);
            outcomes->push_back(std::move(outcome));
        });
        return outcomes;
    }
    // Waits for the load's first outcome.
    Result<Unit> outcome(const std::shared_ptr<std::vector<Result<Unit>>>& outcomes) {
        EXPECT_TRUE(test::waitFor([&] {
            std::lock_guard lock(mutex);
            return !outcomes->empty();
        }));
        std::lock_guard lock(mutex);
        if (outcomes->empty()) return std::unexpected(KolvaneError("no outcome"));
        return outcomes->front();
    }
    std::optional<BridgeCall> waitForCall(std::size_t index) {
        test::waitFor([&] {
            std::lock_guard lock(mutex);
            return calls.size() > index;
        });
        std::lock_guard lock(mutex);
        if (calls.size() <= index) return std::nullopt;
        return calls[index];
    }

    test::TemporaryDirectory folder;
    std::shared_ptr<JSEngines> engines = JSEngines::make();
    std::mutex mutex;
    std::vector<BridgeCall> calls;       // guarded by mutex
    std::vector<JSException> exceptions; // guarded by mutex
};

// The TypeScript fixture bundled to CommonJS with its map inline, written as the command's entry script.
std::string bundledCommand(const fs::path& output) {
    auto built = Process::run(
        {.executablePath = "/usr/bin/esbuild",
         .arguments = {(kFixtures / "command/search.ts").string(), "--bundle", "--format=cjs",
                       "--external:kolvane-commands", "--sourcemap=inline", "--outfile=" + output.string()}});
    EXPECT_TRUE(built && built->succeeded()) << (built ? built->errors : built.error()->localizedDescription());
    return test::readFile(output);
}

TEST_F(JSEnginesTest, LoadsABundledCommandEndToEnd) {
    test::ScopedMainBundle bundle("com.kolvane.macos", {{"CFBundleShortVersionString", "2.3.4"}});
    ASSERT_FALSE(bundledCommand(folder.path() / "search.js").empty());
    std::shared_ptr<std::vector<Result<Unit>>> outcomes;
    auto output = test::captureStandardOutput([&] {
        outcomes = load(package());
        auto call = waitForCall(0);
        ASSERT_TRUE(call);
        EXPECT_EQ(call->nameSpace, "debug");
        EXPECT_EQ(call->method, "log");
        EXPECT_EQ(call->arguments, (ValueMap{{"text", "weather:search:secret:password:2.3.4"}}));
        {
            std::lock_guard lock(mutex);
            EXPECT_TRUE(outcomes->empty());
        }
        // The launcher's answer completes the command, and with it the load.
        call->completion->completion(std::optional<Value>("logged"));
        EXPECT_TRUE(outcome(outcomes));
    });
    EXPECT_NE(output.find("Initializing JS environment"), std::string::npos) << output;
    EXPECT_NE(output.find("JS environment initialized"), std::string::npos) << output;
    EXPECT_TRUE(engines->loadedEngine(ExtensionId("weather", "search", std::nullopt)));
    std::lock_guard lock(mutex);
    EXPECT_EQ(outcomes->size(), 1u);
    EXPECT_TRUE(exceptions.empty());
}

TEST_F(JSEnginesTest, ExceptionsOfTheCommandArriveTranslated) {
    ASSERT_FALSE(bundledCommand(folder.path() / "search.js").empty());
    const ExtensionId id("weather", "search", std::nullopt);
    auto first = load(package());
    ASSERT_TRUE(waitForCall(0));
    auto engine = engines->loadedEngine(id);
    ASSERT_TRUE(engine);
    engine->jsContext()->evaluateScript("globalThis.fixtureThrowAtLoad = true;");

    // Loading the same command again reuses its engine, where the flag now throws at load.
    auto second = outcome(load(package()));
    // A script that did not run to its end is not started: the load fails with what it threw.
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().errorDescription(), "Error: thrown at load");
    EXPECT_EQ(engines->loadedEngine(id), engine);
    std::lock_guard lock(mutex);
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptions[0].name, "Error");
    EXPECT_EQ(exceptions[0].message, "thrown at load");
    ASSERT_TRUE(exceptions[0].location);
    // The path as the map gives it: esbuild writes it relative to the bundle.
    EXPECT_EQ(exceptions[0].location->source, fs::relative(kFixtures / "command/search.ts", folder.path()).string());
    EXPECT_EQ(exceptions[0].location->line, 8);
}

TEST_F(JSEnginesTest, FailuresOfTheLoad) {
    struct Case {
        std::string name;
        ExtensionPackage package;
        std::string entry;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no manifest", package("search", false), "exports.default = () => {};", "Incomplete JS environment"},
        {"no launch command", package(std::nullopt), "exports.default = () => {};", "Invalid launched command"},
        {"the command's error", package(), "exports.default = () => { throw new Error('no network'); };", "no network"},
        {"a malformed answer", package(), "globalThis.KolvaneCommand = {init(environment, result) { result(42); }};",
         "Invalid result object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.package.commandEntryPointFile()->url.lastPathComponent(), c.entry);
        auto result = outcome(load(c.package));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().errorDescription(), c.error);
    }
}

TEST_F(JSEnginesTest, AMissingEntryScriptFailsToLoadSources) {
    auto result = outcome(load(package("absent")));
    ASSERT_FALSE(result);
    auto wrapped = std::dynamic_pointer_cast<const KolvaneError>(result.error().wrappedError());
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(std::get<KolvaneError::Both>(result.error().underlying()).message, "Could not load sources");
    EXPECT_TRUE(wrapped->errorDescription().starts_with("Could not load files: ")) << wrapped->errorDescription();
    EXPECT_FALSE(engines->loadedEngine(ExtensionId("weather", "absent", std::nullopt)));
}

TEST_F(JSEnginesTest, AnAPIScriptThatDiffersByOneByteRunsNothing) {
    test::TemporaryDirectory bundleFolder;
    const auto api = useBundleWithAPIScript(bundleFolder, "\n");
    ASSERT_EQ(ExtensionPackage::apiFile().url.filePath(), api);

    write("search.js", "__KolvaneAPI__('debug', 'log', {text: 'ran'}, null, {}, null);");
    auto result = outcome(load(package()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().errorDescription(), "Invalid Kolvane API");
    EXPECT_FALSE(engines->loadedEngine(ExtensionId("weather", "search", std::nullopt)));
    std::lock_guard lock(mutex);
    EXPECT_TRUE(calls.empty());
}

TEST_F(JSEnginesTest, EveryAnswerOfTheCommandCompletesTheLoad) {
    write("search.js", "globalThis.KolvaneCommand = {init(environment, result) {"
                       "  result({success: true}); result({success: false, error: 'second'}); }};");
    auto outcomes = load(package());
    ASSERT_TRUE(test::waitFor([&] {
        std::lock_guard lock(mutex);
        return outcomes->size() == 2;
    }));
    std::lock_guard lock(mutex);
    EXPECT_TRUE(outcomes->at(0));
    ASSERT_FALSE(outcomes->at(1));
    EXPECT_EQ(outcomes->at(1).error().errorDescription(), "second");
}

TEST_F(JSEnginesTest, OneEnginePerLaunchCommand) {
    write("search.js", "globalThis.loads = (globalThis.loads || 0) + 1; exports.default = () => {};");
    write("forecast.js", "globalThis.loads = (globalThis.loads || 0) + 1; exports.default = () => {};");
    ASSERT_TRUE(outcome(load(package("search"))));
    ASSERT_TRUE(outcome(load(package("forecast"))));
    const ExtensionId search("weather", "search", std::nullopt);
    const ExtensionId forecast("weather", "forecast", std::nullopt);
    auto searchEngine = engines->loadedEngine(search);
    auto forecastEngine = engines->loadedEngine(forecast);
    ASSERT_TRUE(searchEngine && forecastEngine);
    EXPECT_NE(searchEngine, forecastEngine);
    EXPECT_EQ(searchEngine->jsContext()->name(), "weather.search");

    // A second load of a command runs in the same context: its globals remain.
    ASSERT_TRUE(outcome(load(package("search"))));
    EXPECT_EQ(engines->loadedEngine(search), searchEngine);
    EXPECT_EQ(searchEngine->jsContext()->evaluateScript("loads").toNumber(), 2);
    EXPECT_EQ(forecastEngine->jsContext()->evaluateScript("loads").toNumber(), 1);
}

TEST_F(JSEnginesTest, UnloadingDropsEngines) {
    write("search.js", "exports.default = () => {};");
    write("forecast.js", "exports.default = () => {};");
    ASSERT_TRUE(outcome(load(package("search"))));
    ASSERT_TRUE(outcome(load(package("forecast"))));
    const ExtensionId search("weather", "search", std::nullopt);
    const ExtensionId forecast("weather", "forecast", std::nullopt);
    std::weak_ptr<JSEngine> searchEngine = engines->loadedEngine(search);

    auto output = test::captureStandardOutput([&] {
        engines->unload(search);
        engines->unload(ExtensionId("other", std::nullopt));
    });
    EXPECT_NE(output.find("Unloaded: weather.search__dev\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Unloaded: other__dev\n"), std::string::npos) << output;
    EXPECT_FALSE(engines->loadedEngine(search));
    EXPECT_TRUE(searchEngine.expired());
    EXPECT_TRUE(engines->loadedEngine(forecast));

    output = test::captureStandardOutput([&] { engines->unloadAll(); });
    EXPECT_NE(output.find("Unloaded all\n"), std::string::npos) << output;
    EXPECT_FALSE(engines->loadedEngine(forecast));
}

TEST_F(JSEnginesTest, ALoadWhoseEnginesWentAwayNeverCompletes) {
    write("search.js", "exports.default = () => {};");
    // The sources are read on other threads: now and then they arrive before the
    // engines go away, and that load rightly completes. Until one arrives after.
    bool sawALateLoad = false;
    for (int attempt = 0; attempt < 20 && !sawALateLoad; ++attempt) {
        auto loading = JSEngines::make();
        auto token = std::make_shared<int>(0);
        std::weak_ptr<int> watched = token;
        auto completed = std::make_shared<std::atomic<bool>>(false);
        loading->load(
            package(), [token](auto&&...) {}, nullptr, [completed](Result<Unit>) { *completed = true; });
        token.reset();
        loading.reset();
        // The loader's completion ran, or never will, once the handlers it held are gone.
        ASSERT_TRUE(test::waitFor([&] { return watched.expired(); }));
        sawALateLoad = !*completed;
    }
    EXPECT_TRUE(sawALateLoad);
}

// The same registry keeping a spare engine, as the service's does.
class JSEnginesSpareTest : public JSEnginesTest {
  protected:
    void SetUp() override {
        JSEngines::setKeepsSpareEngines(true);
        engines = JSEngines::make();
        JSEngines::setKeepsSpareEngines(false);
    }
    void TearDown() override {
        // A machine being made must not outlive the test process's end.
        if (engines) engines->waitForSpareEngine();
        JSEnginesTest::TearDown();
    }

    // Whether a load made the machine its command runs in: each one made logs
    // "Init", before the command's first call (the next spare comes after it).
    static bool madeAMachine(const std::string& output) {
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            if (line.ends_with(": Call from JS: debug.log")) return false;
            if (line.find("JSEngine") != std::string::npos && line.ends_with(": Init")) return true;
        }
        return false;
    }

    // Loads the command, which must succeed; whether the load made its machine.
    bool loadMadeAMachine(const std::string& command) {
        auto output = test::captureStandardOutput([&] { EXPECT_TRUE(outcome(load(package(command)))); });
        return madeAMachine(output);
    }

    // The first two commands described the same context, with the API script in it.
    void expectTheSameContexts() {
        auto first = waitForCall(0);
        auto second = waitForCall(1);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(second->arguments, first->arguments);
        EXPECT_EQ(second->arguments.at("api"), Value(std::string("function")));
    }

    // What a command sees of its context, the bridge and the API script's globals.
    static constexpr std::string_view kDescribesItsContext =
        "const kolvane = require('kolvane-commands');"
        "__KolvaneAPI__('debug', 'log', {globals: Object.getOwnPropertyNames(globalThis).join(),"
        "  api: typeof kolvane.showToast}, null, {}, null);"
        "exports.default = () => {};";
};

TEST_F(JSEnginesSpareTest, ACommandInASpareMachineSeesWhatItWouldSeeInANewOne) {
    write("search.js", kDescribesItsContext);
    write("forecast.js", kDescribesItsContext);
    // The first command gets a new machine; the spare is made after its answer.
    EXPECT_TRUE(loadMadeAMachine("search"));
    engines->waitForSpareEngine();
    EXPECT_FALSE(loadMadeAMachine("forecast"));
    expectTheSameContexts();
    auto engine = engines->loadedEngine(ExtensionId("weather", "forecast", std::nullopt));
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->jsContext()->name(), "weather.forecast");
    std::lock_guard lock(mutex);
    EXPECT_TRUE(exceptions.empty());
}

// The service's registry, made after the process started making a spare.
class JSEnginesEarlySpareTest : public JSEnginesSpareTest {
  protected:
    void SetUp() override {
        JSEngines::setKeepsSpareEngines(true);
        JSEngines::prepareSpareEngine();
        // Made once: asking again while it waits for a registry changes nothing.
        JSEngines::prepareSpareEngine();
        engines = JSEngines::make();
        JSEngines::setKeepsSpareEngines(false);
    }
};

TEST_F(JSEnginesEarlySpareTest, TheFirstCommandRunsInTheMachineMadeAsTheProcessStarted) {
    write("search.js", kDescribesItsContext);
    write("forecast.js", kDescribesItsContext);
    engines->waitForSpareEngine();
    EXPECT_FALSE(loadMadeAMachine("search"));
    // The registry goes on making spares of its own.
    engines->waitForSpareEngine();
    EXPECT_FALSE(loadMadeAMachine("forecast"));
    expectTheSameContexts();

    // A registry made later makes its first machine itself: no other was made ahead.
    write("radar.js", kDescribesItsContext);
    engines->waitForSpareEngine();
    JSEngines::setKeepsSpareEngines(true);
    engines = JSEngines::make();
    JSEngines::setKeepsSpareEngines(false);
    EXPECT_TRUE(loadMadeAMachine("radar"));
}

TEST_F(JSEnginesSpareTest, EachCommandStillGetsAMachineOfItsOwn) {
    for (const auto* name : {"search.js", "forecast.js", "radar.js"})
        write(name, "globalThis.loads = (globalThis.loads || 0) + 1; exports.default = () => {};");
    std::vector<std::shared_ptr<JSEngine>> loaded;
    for (const auto* command : {"search", "forecast", "radar"}) {
        SCOPED_TRACE(command);
        ASSERT_TRUE(outcome(load(package(command))));
        auto engine = engines->loadedEngine(ExtensionId("weather", command, std::nullopt));
        ASSERT_TRUE(engine);
        EXPECT_EQ(engine->jsContext()->name(), fmt::format("weather.{}", command));
        EXPECT_EQ(engine->jsContext()->evaluateScript("loads").toNumber(), 1);
        for (const auto& other : loaded)
            EXPECT_NE(engine, other);
        loaded.push_back(engine);
    }
    // Loading a command again keeps its machine; the API script runs there again.
    ASSERT_TRUE(outcome(load(package("search"))));
    EXPECT_EQ(engines->loadedEngine(ExtensionId("weather", "search", std::nullopt)), loaded[0]);
    EXPECT_EQ(loaded[0]->jsContext()->evaluateScript("loads").toNumber(), 2);
}

TEST_F(JSEnginesSpareTest, AnAPIScriptThatChangedAfterASuccessfulLoadRunsNothing) {
    write("search.js", "exports.default = () => {};");
    write("forecast.js", "__KolvaneAPI__('debug', 'log', {text: 'ran'}, null, {}, null);");
    ASSERT_TRUE(outcome(load(package("search"))));
    engines->waitForSpareEngine();

    test::TemporaryDirectory bundleFolder;
    useBundleWithAPIScript(bundleFolder, "\n");
    auto result = outcome(load(package("forecast")));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().errorDescription(), "Invalid Kolvane API");
    EXPECT_FALSE(engines->loadedEngine(ExtensionId("weather", "forecast", std::nullopt)));
    std::lock_guard lock(mutex);
    EXPECT_TRUE(calls.empty());
}

TEST_F(JSEnginesSpareTest, AnAPIScriptRewrittenInPlaceAfterALoadRunsNothing) {
    // Stamps count at once here, so the rewrite below follows a reading that was remembered.
    ShippedAPIScript::resetForTesting(std::chrono::nanoseconds(0));
    test::TemporaryDirectory bundleFolder;
    const auto staged = moduleBundle()->bundleURL().filePath() / "api/index.js";
    const auto api = useBundleWithAPIScript(bundleFolder, "");
    write("search.js", "exports.default = () => {};");
    write("forecast.js", "__KolvaneAPI__('debug', 'log', {text: 'ran'}, null, {}, null);");
    ASSERT_TRUE(outcome(load(package("search"))));
    engines->waitForSpareEngine();
    ASSERT_TRUE(ShippedAPIScript::unchanged(ExtensionPackage::apiFile().url));

    test::writeFile(api, test::readFile(staged) + "\n");
    auto result = outcome(load(package("forecast")));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().errorDescription(), "Invalid Kolvane API");
    EXPECT_FALSE(engines->loadedEngine(ExtensionId("weather", "forecast", std::nullopt)));
    std::lock_guard lock(mutex);
    EXPECT_TRUE(calls.empty());
}

} // namespace
} // namespace kolvane
