/*
 * Drives the showToast, changeToast and hideToast messages from the handler call to the launcher,
 * whose fake records every call and holds the toasts. A request goes in through app() or
 * appFromAnotherThread(), and the tests read the result from appManager and from the toast the
 * command remembers. Calls through app() have taken effect when they return. Those from another
 * thread answer at once and leave their work queued until drainMainQueue() runs it, so the checks
 * before and after that call differ on purpose.
 */
#include "AppHandlerTest.hpp"

#include <gtest/gtest.h>

namespace kolvane::test {
namespace {

class ToastHandlers : public AppHandlerTest {};

TEST_F(ToastHandlers, ShowToastShowsAToastOrAHUD) {
    struct Case {
        const char* name;
        ValueMap arguments;
        std::vector<std::string> calls;
        bool remembered;
    };
    const Case cases[] = {
        {"all three",
         {{"style", Value("failure")}, {"title", Value("Title")}, {"message", Value("Message")}},
         {"showToast(failure, Title, Message)"},
         true},
        {"no message",
         {{"style", Value("animated")}, {"title", Value("Title")}},
         {"showToast(animated, Title, <none>)"},
         true},
        {"message of another type",
         {{"style", Value("success")}, {"title", Value("Title")}, {"message", Value(3)}},
         {"showToast(success, Title, <none>)"},
         true},
        {"style naming no style",
         {{"style", Value("HUD")}, {"title", Value("Title")}},
         {"showToast(success, Title, <none>)"},
         true},
        {"hud",
         {{"style", Value("hud")}, {"title", Value("Title")}, {"message", Value("never shown")}},
         {"closeWindow(false)", "showHUD(Title)"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub->loadCommand(package, nullptr, [](Result<ExtensionPackage>) {}); // a fresh command each time
        // Together with the reload this leaves no current toast from the case before, which the
        // hud case would otherwise find.
        appManager->forgetToasts();
        // forgetToasts() keeps the recorded calls, so a case compares only those from this index
        // on; the second case skips the first one's showToast.
        const auto before = appManager->calls().size();
        auto answer = app("showToast", c.arguments);
        ASSERT_TRUE(answer) << description(answer);
        EXPECT_EQ(*answer, some(Value(true)));
        auto calls = appManager->calls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()), c.calls);
        EXPECT_EQ(api()->currentToast() != nullptr, c.remembered);
        if (c.remembered) {
            EXPECT_EQ(api()->currentToast(), appManager->toasts().back());
        }
    }
}

TEST_F(ToastHandlers, ShowToastWithoutAStyleOrATitleTextFails) {
    // Both style and title have to be text. A text that names no style is accepted elsewhere with
    // a fallback, but a number such as Value(1) fails like a missing style.
    const ValueMap cases[] = {
        {{"style", Value("success")}},
        {{"style", Value("success")}, {"title", Value(42)}},
        {{"title", Value("Title")}},
        {{"style", Value(1)}, {"title", Value("Title")}},
        {},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(Value(arguments).description());
        auto answer = app("showToast", arguments);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().localizedDescription(), "Missing required argument for toast");
    }
    // Checked after all the cases: a refused request must not reach the launcher at all, not even
    // to close the window.
    EXPECT_TRUE(appManager->calls().empty());
}

TEST_F(ToastHandlers, AnswersBeforeTheToastIsShownOnTheMainThread) {
    auto answer = appFromAnotherThread("showToast", {{"style", Value("success")}, {"title", Value("Later")}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, some(Value(true)));
    // The answer is already true here, so it says that the request was accepted, not that a toast
    // is visible.
    EXPECT_TRUE(appManager->calls().empty());
    EXPECT_EQ(drainMainQueue(), 1u);
    EXPECT_EQ(appManager->calls(), std::vector<std::string>{"showToast(success, Later, <none>)"});

    ASSERT_TRUE(appFromAnotherThread("changeToast", {{"title", Value("Changed")}}));
    ASSERT_TRUE(appFromAnotherThread("hideToast"));
    // Change and hide are only queued at this point, so the toast still has its old title and a
    // hide count of 0.
    auto toast = appManager->toasts().back();
    EXPECT_EQ(toast->title(), "Later");
    EXPECT_EQ(toast->hides, 0);
    drainMainQueue();
    EXPECT_EQ(toast->title(), "Changed");
    EXPECT_EQ(toast->hides, 1);
    EXPECT_EQ(appManager->callsOffMainThread(), 0u);
}

TEST_F(ToastHandlers, AChangeRightAfterShowingReachesTheToastOnceItIsShown) {
    ASSERT_TRUE(appFromAnotherThread("showToast", {{"style", Value("animated")}, {"title", Value("Working")}}));
    // Queued while no toast exists yet. The current toast has to be looked up when the job runs; a
    // lookup on arrival would find nothing and "Done" would be lost.
    ASSERT_TRUE(appFromAnotherThread("changeToast", {{"style", Value("success")}, {"title", Value("Done")}}));
    EXPECT_TRUE(appManager->calls().empty());
    drainMainQueue();
    ASSERT_EQ(appManager->toasts().size(), 1u);
    EXPECT_EQ(appManager->toasts().back()->title(), "Done");
    EXPECT_EQ(appManager->toasts().back()->style(), ToastStyle::success);
}

TEST_F(ToastHandlers, ChangeToastChangesOnlyWhatItGives) {
    struct Case {
        const char* name;
        ValueMap arguments;
        ToastStyle style;
        std::string title;
        std::string message;
    };
    // Each case starts from an animated toast. The text "sparkly" names no style and turns it into
    // success, whereas Value(1) isn't text and leaves animated as it was.
    const Case cases[] = {
        {"message only", {{"message", Value("new message")}}, ToastStyle::animated, "Title", "new message"},
        {"style naming no style", {{"style", Value("sparkly")}}, ToastStyle::success, "Title", "Message"},
        {"all three",
         {{"style", Value("failure")}, {"title", Value("T2")}, {"message", Value("M2")}},
         ToastStyle::failure,
         "T2",
         "M2"},
        {"values of other types",
         {{"style", Value(1)}, {"title", Value(true)}, {"message", Value()}},
         ToastStyle::animated,
         "Title",
         "Message"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case shows its own toast, so the change made by one case can't leak into the next.
        ASSERT_TRUE(
            app("showToast", {{"style", Value("animated")}, {"title", Value("Title")}, {"message", Value("Message")}}));
        auto answer = app("changeToast", c.arguments);
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, some(Value(true)));
        auto toast = appManager->toasts().back();
        EXPECT_EQ(toast->style(), c.style);
        EXPECT_EQ(toast->title(), c.title);
        EXPECT_EQ(toast->message(), c.message);
    }
}

TEST_F(ToastHandlers, OnlyTheLastToastIsChangedAndHidden) {
    ASSERT_TRUE(app("showToast", {{"style", Value("success")}, {"title", Value("first")}}));
    ASSERT_TRUE(app("showToast", {{"style", Value("success")}, {"title", Value("second")}}));
    // A HUD is not remembered: the second toast stays the current one.
    ASSERT_TRUE(app("showToast", {{"style", Value("hud")}, {"title", Value("hud")}}));
    ASSERT_TRUE(app("changeToast", {{"title", Value("changed")}}));
    // An argument the handler doesn't know is ignored rather than refused.
    auto answer = app("hideToast", {{"ignored", Value(1)}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, some(Value(true)));
    auto toasts = appManager->toasts();
    // Three requests leave two toasts, because the HUD adds none; index 1 is therefore the toast
    // titled "second".
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_EQ(toasts[0]->title(), "first");
    EXPECT_EQ(toasts[0]->hides, 0);
    EXPECT_EQ(toasts[1]->title(), "changed");
    EXPECT_EQ(toasts[1]->hides, 1);
}

TEST_F(ToastHandlers, WithoutAToastTheLauncherStillHoldsChangeAndHideDoNothing) {
    // None shown yet.
    EXPECT_EQ(printed(app("changeToast", {{"title", Value("x")}})), printed(some(Value(true))));
    EXPECT_EQ(printed(app("hideToast")), printed(some(Value(true))));

    ASSERT_TRUE(app("showToast", {{"style", Value("success")}, {"title", Value("gone soon")}}));
    // Weak on purpose: a shared_ptr held here would keep the toast alive and the expiry below
    // could never happen.
    std::weak_ptr<FakeToast> toast = appManager->toasts().back();
    appManager->forgetToasts();
    ASSERT_TRUE(toast.expired()) << "only the launcher keeps a toast alive";
    EXPECT_EQ(api()->currentToast(), nullptr);
    EXPECT_EQ(printed(app("changeToast", {{"title", Value("x")}})), printed(some(Value(true))));
    EXPECT_EQ(printed(app("hideToast")), printed(some(Value(true))));
    // The show is the only recorded call, so neither the changes nor the hides before and after it
    // reached the launcher.
    EXPECT_EQ(appManager->calls(), std::vector<std::string>{"showToast(success, gone soon, <none>)"});
}

} // namespace
} // namespace kolvane::test
