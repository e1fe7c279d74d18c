/*
 * Sends "render" messages through the hub and checks both ends: what the command's view is given
 * and what the command gets as its reply. The fixture loads one command with a recording view, and
 * its render() makes the call and hands back the reply. Events of a rendered state come back
 * through the callback given with that call and are collected by type. A failed render has to
 * reach view and command alike.
 */
#include "../HubTestSupport.hpp"
#include "KolvaneCommands/API/CommandAPI.hpp"
#include "KolvaneCommands/API/KolvaneAPI.hpp"
#include "KolvaneCommands/API/UI/KolvaneViewState.hpp"
#include "UITestSupport.hpp"
#include "support/StandardOutputCapture.hpp"

#include <gtest/gtest.h>

namespace kolvane::test {
namespace {

// Records what the command's view is given.
class RecordingCommandView final : public KolvaneCommandView {
  public:
    void render(const KolvaneViewState& state) override { states.push_back(state); }
    void render(ErrorPtr error) override { errors.push_back(std::move(error)); }

    std::vector<KolvaneViewState> states;
    std::vector<ErrorPtr> errors;
};

class RenderHandler : public HubTest {
  protected:
    void SetUp() override {
        HubTest::SetUp();
        hub->loadCommand(package, view, [](Result<ExtensionPackage>) {});
    }

    Result<std::optional<Value>> render(ValueMap arguments) {
        // Filled through a reference by the reply handler, so the helper depends on the hub
        // answering before dispatchMessage returns.
        std::optional<Result<std::optional<Value>>> answer;
        hub->dispatchMessage(
            package.launchCommand->id.rawValue(), "ui", "render", std::move(arguments),
            [this](Result<KolvaneAPI::CallbackParameters> parameters) {
                ASSERT_TRUE(parameters);
                callbacks.push_back(parameters->type);
            },
            {}, [&](Result<std::optional<Value>> result) { answer = std::move(result); });
        EXPECT_TRUE(answer);
        return std::move(*answer);
    }

    const ExtensionPackage package = makePackage("cmd");
    // Made before SetUp() runs, which passes it to the hub. The tests read the recorded states
    // through this pointer, and one of them drops it.
    std::shared_ptr<RecordingCommandView> view = std::make_shared<RecordingCommandView>();
    std::vector<std::string> callbacks;
};

TEST_F(RenderHandler, AValidTreeReachesTheViewWithThePackagesAssets) {
    auto answer = render(
        {{"model", Value(node("listView", "/l", {{"assetURL", Value("/etc")}, {"onSearchTextChange", Value("s")}}))},
         {"patch", Value(ValueList{Value(ValueMap{{"op", Value("add")}, {"path", Value("/l/sections")}})})}});
    ASSERT_TRUE(answer) << answer.error().errorDescription();
    EXPECT_EQ(*answer, Value(true));
    ASSERT_EQ(view->states.size(), 1u);
    auto& state = view->states[0];
    // The tree asks for "/etc", but the state carries the asset location of the package.
    EXPECT_EQ(state.model.assetURL(), package.assetURL());
    EXPECT_EQ(state.patch.operations.size(), 1u);
    state.model.as<ListViewModel>()->onSearchTextChange("q");
    EXPECT_EQ(callbacks, std::vector<std::string>{"s"});
}

TEST_F(RenderHandler, AFailureReachesTheViewAndTheCommandAndKeepsTheTreeOutOfTheLog) {
    const auto secret = node("formViewTextField", "/f/p", {{"value", Value("hunter2")}});
    std::optional<Result<std::optional<Value>>> answer;
    auto output = captureStandardOutput([&] {
        answer = render({{"model", Value(node("formView", "/f", {{"items", Value(ValueList{Value(secret)})}}))},
                         {"patch", Value(ValueList{})}});
    });
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().errorDescription(), "Render error");
    auto cause = std::dynamic_pointer_cast<const KolvaneError>(answer->error().wrappedError());
    ASSERT_TRUE(cause);
    // Only the start is compared, because the message goes on with the printed map, and that
    // includes the value of the field. So the cause does carry the tree, while the output checked
    // below must not.
    EXPECT_EQ(cause->errorDescription().rfind("Missing property 'id' in ", 0), 0u);
    ASSERT_EQ(view->errors.size(), 1u);
    EXPECT_TRUE(view->states.empty());
    EXPECT_NE(output.find("Render error"), std::string::npos) << output;
    EXPECT_EQ(output.find("hunter2"), std::string::npos) << output;
}

TEST_F(RenderHandler, TheReplyDoesNotDependOnTheViewStillExisting) {
    // Gives up the fixture's reference after the command was loaded, so both renders below have to
    // be answered without a view to look at.
    view.reset();
    EXPECT_EQ(*render({{"model", Value(node("detailView", "/d"))}, {"patch", Value(ValueList{})}}), Value(true));
    // Without a patch the render fails, and the reason still reaches the command as the wrapped
    // error.
    auto failed = render({{"model", Value(node("detailView", "/d"))}});
    ASSERT_FALSE(failed);
    auto cause = std::dynamic_pointer_cast<const KolvaneError>(failed.error().wrappedError());
    EXPECT_EQ(cause->errorDescription(), "Missing patch");
}

} // namespace
} // namespace kolvane::test
