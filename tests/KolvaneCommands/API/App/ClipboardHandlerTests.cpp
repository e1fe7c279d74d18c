/*
 * Sends the clipboard messages through the hub, then checks what lands on an in-memory pasteboard
 * and which calls the app manager recorded. A message sent on the test's own thread has done its
 * copy by the time the answer is checked. One sent from another thread leaves its main-thread work
 * queued until the test drains the main queue, which lets a test tell the answer from the copy.
 * The fixture makes its pasteboard the general one, so handlers and checks share one object. The
 * last test skips the messages and calls the command's API directly.
 */
#include "AppHandlerTest.hpp"
#include "KolvaneKit/Extensions/Pasteboard+Additions.hpp"
#include "Platform/AppKit/InMemoryPasteboardBackend.hpp"
#include "Platform/AppKit/Pasteboard.hpp"
#include "support/ScopedMainBundle.hpp"

#include <gtest/gtest.h>

namespace kolvane::test {
namespace {

// The general pasteboard is an in-memory one for each test.
class ClipboardHandlers : public AppHandlerTest {
  protected:
    void SetUp() override {
        AppHandlerTest::SetUp();
        // The pasteboard was already built by its member initialiser; this makes it the one the
        // handlers write to, before any message is sent.
        Pasteboard::setGeneral(pasteboard);
    }
    void TearDown() override {
        // Withdrawn before the base fixture is torn down, so this test's pasteboard does not stay
        // the general one.
        Pasteboard::setGeneral(nullptr);
        AppHandlerTest::TearDown();
    }

    // The name is a Value rather than a string so that a case can pass one of the wrong type. Left
    // out, the key is absent, not null.
    static ValueMap textContents(std::string text, std::optional<Value> name = std::nullopt) {
        ValueMap contents{{"type", Value("text")}, {"text", Value(std::move(text))}};
        if (name) contents.emplace("name", std::move(*name));
        return contents;
    }

    // The copy test expects this identifier on the pasteboard as the source of the copied text.
    ScopedMainBundle bundle{"com.kolvane.tests"};
    std::shared_ptr<InMemoryPasteboardBackend> backend = std::make_shared<InMemoryPasteboardBackend>();
    // Made from the backend above, so it must stay declared after it. Tests keep both to read a
    // copy through the pasteboard and beneath it.
    std::shared_ptr<Pasteboard> pasteboard = Pasteboard::make(backend);
};

// The close flag picks the confirmation: true closes the window first and then shows a HUD,
// otherwise a toast appears with the copied text as its message. A text name goes into the title,
// so "Password" gives "Copied Password to clipboard".
TEST_F(ClipboardHandlers, CopiesTheTextAndConfirmsItWithAToastOrAHUD) {
    struct Case {
        const char* name;
        ValueMap arguments;
        std::string copied;
        std::vector<std::string> calls;
    };
    // Optional arguments of the wrong type count as absent instead of failing: the name 5 gives
    // the plain title, and the close flag 1 still gives a toast. Empty text is a valid copy.
    const Case cases[] = {
        {"no name",
         {{"contents", Value(textContents("hello"))}},
         "hello",
         {"showToast(success, Copied to clipboard, hello)"}},
        {"a name",
         {{"contents", Value(textContents("s3cr3t", Value("Password")))}},
         "s3cr3t",
         {"showToast(success, Copied Password to clipboard, s3cr3t)"}},
        {"a name that is no text",
         {{"contents", Value(textContents("x", Value(5)))}},
         "x",
         {"showToast(success, Copied to clipboard, x)"}},
        {"empty text", {{"contents", Value(textContents(""))}}, "", {"showToast(success, Copied to clipboard, )"}},
        {"closing the window",
         {{"contents", Value(textContents("hud", Value("Link")))}, {"shouldCloseWindow", Value(true)}},
         "hud",
         {"closeWindow(false)", "showClipboardHUD(Copied Link to clipboard)"}},
        {"a close flag that is no boolean",
         {{"contents", Value(textContents("y"))}, {"shouldCloseWindow", Value(1)}},
         "y",
         {"showToast(success, Copied to clipboard, y)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pasteboard->clearContents();
        // A leftover of another type shows that a copy replaces the whole contents: it must be
        // missing from the exact list of types below.
        pasteboard->setString("before", "other-type");
        // Recorded calls pile up over the cases, so only those past this count belong to the
        // current one.
        const auto before = appManager->calls().size();
        auto answer = app("setClipboardContents", c.arguments);
        ASSERT_TRUE(answer) << description(answer);
        EXPECT_EQ(*answer, some(Value(true)));
        EXPECT_EQ(pasteboard->types(), (std::vector<std::string>{"public.utf8-plain-text", "org.nspasteboard.source"}));
        EXPECT_EQ(pasteboard->string(PasteboardType::string), c.copied);
        EXPECT_EQ(pasteboard->string(PasteboardType::source), "com.kolvane.tests");
        EXPECT_EQ(backend->plainText(), c.copied);
        auto calls = appManager->calls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()), c.calls);
    }
    // The confirmation toast is not the command's own: hiding its toast leaves it.
    EXPECT_EQ(api()->currentToast(), nullptr);
    // Succeeds although the command has no toast of its own to hide.
    ASSERT_TRUE(app("hideToast"));
    for (const auto& toast : appManager->toasts())
        EXPECT_EQ(toast->hides, 0);
}

// Contents that are absent or no map fail with their own message. A map with a bad field fails
// with "Invalid contents info", and the precise reason is further down the error chain.
TEST_F(ClipboardHandlers, BadContentsFailAndCopyNothing) {
    struct Case {
        ValueMap arguments;
        const char* message;
        const char* cause;
    };
    // A type that is missing and one that is no text give the same cause. Types are compared
    // exactly, so "Text" is refused just as "html" is.
    const Case cases[] = {
        {{}, "Missing contents info", nullptr},
        {{{"contents", Value("text")}}, "Missing contents info", nullptr},
        {{{"contents", Value(ValueMap{{"text", Value("x")}})}}, "Invalid contents info", "Missing contents type"},
        {{{"contents", Value(ValueMap{{"type", Value(1)}, {"text", Value("x")}})}},
         "Invalid contents info",
         "Missing contents type"},
        {{{"contents", Value(ValueMap{{"type", Value("text")}})}}, "Invalid contents info", "Invalid text contents"},
        {{{"contents", Value(ValueMap{{"type", Value("text")}, {"text", Value(3)}})}},
         "Invalid contents info",
         "Invalid text contents"},
        {{{"contents", Value(ValueMap{{"type", Value("Text")}, {"text", Value("x")}})}},
         "Invalid contents info",
         "Unsupported contents type: Text"},
        {{{"contents", Value(ValueMap{{"type", Value("html")}, {"text", Value("x")}})}},
         "Invalid contents info",
         "Unsupported contents type: html"},
    };
    // Set once, before the loop: a handler that cleared the pasteboard before checking its
    // arguments would lose it in any of the cases.
    pasteboard->setString("untouched", PasteboardType::string);
    for (const auto& c : cases) {
        SCOPED_TRACE(Value(c.arguments).description());
        auto answer = app("setClipboardContents", c.arguments);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().localizedDescription(), c.message);
        if (c.cause) {
            EXPECT_TRUE(chainMentions(answer, c.cause)) << answer.error().debugDescription();
        }
    }
    EXPECT_EQ(pasteboard->string(PasteboardType::string), "untouched");
    EXPECT_TRUE(appManager->calls().empty());
}

// The answer true means that the copy is accepted, not that it is done: the pasteboard has no text
// until the main queue is drained.
TEST_F(ClipboardHandlers, TheAnswerComesBeforeTheCopyOnTheMainThread) {
    auto answer = appFromAnotherThread("setClipboardContents", {{"contents", Value(textContents("later"))}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, some(Value(true)));
    EXPECT_EQ(pasteboard->string(PasteboardType::string), std::nullopt);
    // One block holds both the copy and its toast, so the confirmation cannot appear without the
    // copy.
    EXPECT_EQ(drainMainQueue(), 1u);
    EXPECT_EQ(pasteboard->string(PasteboardType::string), "later");
    EXPECT_EQ(appManager->calls(), std::vector<std::string>{"showToast(success, Copied to clipboard, later)"});
    EXPECT_EQ(appManager->callsOffMainThread(), 0u);
}

TEST_F(ClipboardHandlers, ACommandThatEndsRightAfterCopyingStillCopies) {
    ASSERT_TRUE(appFromAnotherThread("setClipboardContents", {{"contents", Value(textContents("kept"))}}));
    // Unloaded while the copy is still queued: the waiting block must not depend on the command
    // being loaded when it runs.
    hub->unloadCommand(package.launchCommand->id, [](Result<Unit>) {});
    drainMainQueue();
    EXPECT_EQ(pasteboard->string(PasteboardType::string), "kept");
}

// Unlike a copy, clearing needs no main-thread work and shows no confirmation. Arguments it does
// not know are ignored.
TEST_F(ClipboardHandlers, ClearingEmptiesThePasteboardOnTheDeliveringThread) {
    for (const auto& arguments : {ValueMap{}, ValueMap{{"anything", Value(1)}}}) {
        copyToClipboard("something");
        // Taken after the text is put there, so that the clearing alone accounts for the one step
        // expected below.
        const auto changes = pasteboard->changeCount();
        auto answer = appFromAnotherThread("clearClipboardContents", arguments);
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, some(Value(true)));
        EXPECT_TRUE(pasteboard->types().empty()) << "cleared before the answer, without the main thread";
        EXPECT_EQ(pasteboard->changeCount(), changes + 1);
        EXPECT_EQ(backend->plainText(), std::nullopt);
    }
    EXPECT_EQ(drainMainQueue(), 0u);
    EXPECT_TRUE(appManager->calls().empty());
}

// The last argument is the close flag: true gives the window close and the HUD, false the toast,
// as with the messages. Both copies are done when the calls return, since the test runs on the
// main thread.
TEST_F(ClipboardHandlers, TheLauncherCopiesThroughTheSameSteps) {
    api()->setClipboardContents(ClipboardContents{"from contents", "Note"}, true);
    EXPECT_EQ(pasteboard->string(PasteboardType::string), "from contents");
    api()->copyToClipboard("plain", std::nullopt, false);
    EXPECT_EQ(pasteboard->string(PasteboardType::string), "plain");
    EXPECT_EQ(appManager->calls(),
              (std::vector<std::string>{"closeWindow(false)", "showClipboardHUD(Copied Note to clipboard)",
                                        "showToast(success, Copied to clipboard, plain)"}));
}

} // namespace
} // namespace kolvane::test
