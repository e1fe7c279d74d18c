/*
 * Runs the compiled example and template commands in a real engine while the test plays the
 * launcher. A command's calls are read by index through call(), and answering their completions or
 * firing their callbacks moves the script on to its next call. Renders are passed to
 * KolvaneViewState::make, the code that has to accept them, and its view models send events back
 * into the script. The last test needs no engine: it compiles the TypeScript sources again and
 * compares the output with the committed scripts.
 */
#include "KolvaneAPIScriptFixture.hpp"
#include "KolvaneCommands/API/UI/KolvaneViewState.hpp"
#include "KolvaneCommands/API/UI/ListViewModel.hpp"
#include "Platform/Foundation/Process.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace kolvane {
namespace {

using test::KolvaneAPIScriptTest;

const std::filesystem::path kExamples = std::filesystem::path(KOLVANE_TEST_SOURCE_DIR) / "examples";
const std::filesystem::path kTemplates =
    std::filesystem::path(KOLVANE_TEST_SOURCE_DIR) / "Packages/KolvaneCommands/resources/templates";

// A text that does not parse fails the test but still returns a null Value, so the caller's
// comparison can go on and report too.
Value json(std::string_view text) {
    auto value = Value::fromJSON(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : Value();
}

// The compiled examples and templates, run in a real engine with the launcher's
// answers played by the test.
class KolvaneAPIExamplesTest : public KolvaneAPIScriptTest {
  protected:
    // The staged API is set as a source next to the command, each with its own file URL, so a
    // position can be traced to the right file.
    void loadScript(const std::filesystem::path& script) {
        engine->setSources(URL::fileURL(test::kStagedAPI, false), test::readFile(test::kStagedAPI),
                           URL::fileURL(script, false), test::readFile(script));
    }
    // Answers the calls the command makes until it renders; the render's arguments.
    std::optional<ValueMap> answerUntilRender(std::size_t& next) {
        // The limit is on the call's index, not on the calls answered here, so earlier calls count
        // too. It stops a command that keeps calling without a render. The index is the caller's
        // variable and ends just past the render, so the next search continues from there.
        for (; next < 20; ++next) {
            auto made = call(next);
            const auto method = made.nameSpace + "." + made.method;
            if (method == "ui.render") {
                ++next;
                made.completion->completion(std::optional<Value>(true));
                return made.arguments;
            }
            // True answers whatever the lines below do not single out. Timers get an identifier
            // that differs by call index, such as "T-3" for call 3, local storage answers with no
            // value, and a request gets its identifier but no response.
            std::optional<Value> answer = Value(true);
            if (method == "app.setTimeout") answer = Value("T-" + std::to_string(next));
            if (method == "app.getLocalStorageItem" || method == "app.setLocalStorageItem") answer.reset();
            if (method == "net.resumeHTTPRequest") answer = json(R"({"id": "R-1"})");
            made.completion->completion(std::move(answer));
        }
        return std::nullopt;
    }
};

// Every compiled command starts, and its first render is one the launcher accepts.
TEST_F(KolvaneAPIExamplesTest, EveryCommandStartsAndRendersWhatTheLauncherAccepts) {
    struct Case {
        std::filesystem::path script;
        std::string kind; // of the first render's root; empty for a command without a view
    };
    const std::vector<Case> cases = {
        {kExamples / "hello-world/hello.js", "listView"}, {kExamples / "detail/about.js", "detailView"},
        {kExamples / "form/signup.js", "formView"},       {kExamples / "local-storage/visits.js", "detailView"},
        {kExamples / "http/fetch-url.js", "detailView"},  {kExamples / "timers/countdown.js", "detailView"},
        {kTemplates / "list/index.js", "listView"},       {kTemplates / "no-view/index.js", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script.string());
        loadScript(c.script);
        // Calls are counted from here, so the index starts at this command's first call whatever
        // was recorded before.
        const auto first = callCount();
        auto outcomes = startInit({{"extensionName", "example"},
                                   {"commandName", c.script.stem().string()},
                                   {"kolvaneVersion", "1.0.0"},
                                   {"preferences", Value(ValueMap{})},
                                   {"vars", Value(ValueMap{})}});
        auto next = first;
        if (c.kind.empty()) {
            // Answer everything it asks for until it finishes.
            ASSERT_TRUE(test::waitFor([&] {
                while (callCount() > next)
                    call(next++).completion->completion(std::optional<Value>(Value("X")));
                return outcomes->count() == 1;
            }));
        } else {
            auto arguments = answerUntilRender(next);
            ASSERT_TRUE(arguments);
            EXPECT_EQ(*arguments->at("model").find("kind"), Value(c.kind));
            // The callback factory does nothing here: this test checks that the model is accepted
            // and sends no events to it.
            auto state = KolvaneViewState::make(*arguments, std::nullopt, [](auto) {});
            EXPECT_TRUE(state) << (state ? "" : state.error().errorDescription());
            ASSERT_TRUE(test::waitFor([&] { return outcomes->count() == 1; }));
        }
        // The lock is taken because the outcome is recorded under the same mutex.
        std::lock_guard lock(outcomes->mutex);
        EXPECT_TRUE(outcomes->outcomes[0]) << outcomes->outcomes[0].error().errorDescription();
    }
}

TEST_F(KolvaneAPIExamplesTest, HelloWorldSearchesAndGreetsWithAToast) {
    loadScript(kExamples / "hello-world/hello.js");
    auto outcomes = startInit(
        {{"commandName", "hello"}, {"preferences", json(R"({"name": {"value": "Ann", "default": "world"}})")}});
    std::size_t next = 0;
    auto first = answerUntilRender(next);
    ASSERT_TRUE(first);
    ASSERT_TRUE(test::waitFor([&] { return outcomes->count() == 1; }));
    // "Ann" is the preference's value and "world" its default; the title shows that the value
    // takes precedence.
    EXPECT_EQ(*first->at("model").find("navigationTitle"), Value("Hello from Ann"));

    // The launcher's view types "ma"; the events go to the callback of the newest render.
    auto state = KolvaneViewState::make(*first, std::nullopt, relay());
    ASSERT_TRUE(state);
    state->model.as<ListViewModel>()->onSearchTextChange("ma");
    auto filtered = answerUntilRender(next);
    ASSERT_TRUE(filtered);
    // Removals run from the highest index down, so none shifts an item still to be removed. Taking
    // out 4, 2, 1 and 0 leaves the old item 3, which is now item 0, and the final step corrects
    // the path it carries.
    EXPECT_EQ(
        Value(filtered->at("patch")),
        json(
            R"([{"op": "remove", "path": "/root/sections/0/items/4"}, {"op": "remove", "path": "/root/sections/0/items/2"},
                       {"op": "remove", "path": "/root/sections/0/items/1"}, {"op": "remove", "path": "/root/sections/0/items/0"},
                       {"op": "replace", "path": "/root/sections/0/items/0/path", "value": "/root/sections/0/items/0"}])"));

    auto shown = KolvaneViewState::make(*filtered, std::nullopt, relay());
    ASSERT_TRUE(shown);
    auto& mars = shown->model.as<ListViewModel>()->sections.at(0).items.at(0);
    EXPECT_EQ(mars.title, "Mars");
    // The panel arrives through a callback, and running its first action is what makes the script
    // ask for the toast. The toast call below is therefore also the evidence that the panel came.
    mars.actions(mars, [](Result<std::optional<ActionPanelViewModel>> panel) {
        ASSERT_TRUE(panel && *panel);
        (*panel)->sections.at(0).items.at(0).onAction("");
    });
    auto toast = call(next);
    EXPECT_EQ(toast.nameSpace + "." + toast.method, "app.showToast");
    EXPECT_EQ(Value(toast.arguments),
              json(R"({"style": "success", "title": "Hello, Mars!", "message": "Greetings from Ann"})"));
}

TEST_F(KolvaneAPIExamplesTest, AnExceptionIsReportedAtItsPlaceInTheTypeScriptSource) {
    // This test provokes an exception on purpose, so one must not count as a failure.
    expectNoExceptions = false;
    loadScript(kExamples / "report-error/fail.js");
    auto outcomes = startInit({{"commandName", "fail"}});
    auto log = call(0);
    EXPECT_EQ(Value(log.arguments), json(R"({"level": "info", "message": ["fail starts"]})"));
    auto timer = call(1);
    ASSERT_EQ(timer.method, "setTimeout");
    // Init has to finish before the timer fires. The exception then comes from a callback that no
    // caller is waiting for, and not from init itself.
    ASSERT_TRUE(test::waitFor([&] { return outcomes->count() == 1; }));
    timer.completion->completion(std::optional<Value>("T-1"));
    timer.callback->call(JSCallback::Event{"timeout", std::nullopt}, nullptr);
    auto exceptions = takeExceptions();
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptions[0].name, "RangeError");
    EXPECT_EQ(exceptions[0].message, "retries must not be negative, got -1");
    ASSERT_TRUE(exceptions[0].location);
    // The script that ran is fail.js, but the position names the TypeScript file and its line,
    // which the source map compiled into the script makes possible.
    EXPECT_EQ(exceptions[0].location->source, "src/fail.ts");
    EXPECT_EQ(exceptions[0].location->line, 7);
}

// The committed scripts are what esbuild makes of the committed TypeScript
// (./scripts/compile-extensions writes them).
TEST(CompiledExtensions, EveryScriptIsUpToDateWithItsSource) {
    // Looks one level below each root for folders with a src directory and takes the .ts files
    // directly inside it.
    std::vector<std::filesystem::path> sources;
    for (const auto& root : {kExamples, kTemplates}) {
        for (const auto& folder : std::filesystem::directory_iterator(root)) {
            if (!std::filesystem::is_directory(folder.path() / "src")) continue;
            for (const auto& file : std::filesystem::directory_iterator(folder.path() / "src")) {
                if (file.path().extension() == ".ts") sources.push_back(file.path());
            }
        }
    }
    // Without a minimum, a wrong root or a changed layout would leave the list empty and the loop
    // below would pass without comparing anything.
    ASSERT_GE(sources.size(), 9u);
    for (const auto& source : sources) {
        SCOPED_TRACE(source.string());
        const auto folder = source.parent_path().parent_path();
        // The source is given relative to the folder it is run in, so the output does not depend
        // on where the tree lies. No output file is named, so esbuild writes the script to
        // standard output. The API module stays external and is not bundled.
        auto built = Process::run({.executablePath = "/usr/bin/esbuild",
                                   .arguments = {"src/" + source.filename().string(), "--bundle", "--format=cjs",
                                                 "--platform=neutral", "--target=es2020", "--external:kolvane-commands",
                                                 "--sourcemap=inline", "--log-level=warning"},
                                   .currentDirectory = folder});
        ASSERT_TRUE(built && built->succeeded()) << (built ? built->errors : built.error()->localizedDescription());
        // A source src/x.ts belongs to x.js in the folder above src, so each file in src is
        // compiled as a script of its own.
        const auto script = folder / (source.stem().string() + ".js");
        EXPECT_EQ(built->output, test::readFile(script))
            << script << " is out of date: run ./scripts/compile-extensions";
    }
}

} // namespace
} // namespace kolvane
