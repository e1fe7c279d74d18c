/*
 * Checks how ViewEventAnswer joins several results into one callback. make() takes the callback,
 * expectReply() hands out a function for each handler still to answer, and outcome() takes the
 * result of the command itself. The callback must run once, after the last of them, with the first
 * failure or else the outcome. Failures that mean a lost service are told with one fixed message.
 */
#include "KolvaneCommands/API/CommandAPIClientProtocol.hpp"
#include "launcher/ViewEventAnswer.hpp"

#include <gtest/gtest.h>

namespace kolvane::test {
namespace {

using launcher::ViewEventAnswer;
using Answer = Result<std::optional<Value>>;

Answer failed(std::string message) {
    return std::unexpected(KolvaneError(std::move(message)));
}

// As the connection reports a request that its lost service never answered.
Answer lost() {
    auto cause = std::make_shared<KolvaneError>("Connection interrupted");
    return std::unexpected(
        KolvaneError(KolvaneError::Both{std::string(CommandAPIClientProtocol::kNotConnectedMessage), cause},
                     std::source_location::current()));
}

// Turns the three kinds of answer into one comparable text: a failure, a value as JSON, or "done"
// for success without a value.
std::string described(const Answer& answer) {
    if (!answer) return "error: " + answer.error().localizedDescription();
    return *answer ? (*answer)->toJSON() : "done";
}

TEST(ViewEventAnswer, AnswersOnceEveryReplyHasComeAndFailsWhatAHandlerOrALostServiceFailed) {
    const std::string lostText = "error: " + std::string(ViewEventAnswer::kServiceLostMessage);
    struct Case {
        std::string_view what;
        // One expectReply() is made for each entry; with none, the outcome alone completes the
        // answer.
        std::vector<Answer> replies;
        Answer outcome;
        std::string expected;
    };
    const Case cases[] = {
        {"answered", {Answer(std::nullopt)}, Answer(std::nullopt), "done"},
        {"with the command's value", {}, Answer(Value("v")), R"("v")"},
        {"a handler that failed", {failed("handler threw")}, Answer(std::nullopt), "error: handler threw"},
        {"a handler lost with its service", {lost()}, Answer(std::nullopt), lostText},
        {"a handler whose service had gone before the event",
         {failed("Command host not connected")},
         Answer(std::nullopt),
         lostText},
        {"the first failure is the one told",
         {failed("handler threw"), lost()},
         Answer(std::nullopt),
         "error: handler threw"},
        {"a lost answer of the command's own (a submenu)", {}, lost(), lostText},
        {"the view's own failure", {lost()}, failed("No action 'Nope'"), "error: No action 'Nope'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int calls = 0;
        std::optional<Answer> done;
        auto answer = ViewEventAnswer::make([&](Answer given) {
            ++calls;
            done = std::move(given);
        });
        std::vector<ViewCallback::Reply> replies;
        // All replies are announced before outcome() runs, because an outcome with no reply
        // pending completes the answer at once.
        for (std::size_t index = 0; index < c.replies.size(); ++index)
            replies.push_back(answer->expectReply());
        answer->outcome()(c.outcome);
        for (std::size_t index = 0; index < replies.size(); ++index) {
            EXPECT_EQ(calls, 0) << "answered before the command answered";
            replies[index](c.replies[index]);
        }
        // Fatal, since done is empty and must not be dereferenced if the callback never ran.
        ASSERT_EQ(calls, 1);
        EXPECT_EQ(described(*done), c.expected);
    }
}

} // namespace
} // namespace kolvane::test
