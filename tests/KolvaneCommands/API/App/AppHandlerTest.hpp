#pragma once
#include "../HubTestSupport.hpp"
#include "KolvaneCommands/API/CommandAPI.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace kolvane::test {

using Answer = Result<std::optional<Value>>;

// The shared hub with one loaded command, "ext.cmd" of the extension "ext".
class AppHandlerTest : public HubTest {
  protected:
    void SetUp() override {
        HubTest::SetUp();
        hub->loadCommand(package, nullptr, [](Result<ExtensionPackage>) {});
    }

    // Dispatches on the calling thread; handlers answer before the dispatch returns.
    Answer send(std::string_view namespaceName, std::string_view method, ValueMap arguments,
                KolvaneAPI::Callback callback = nullptr) {
        std::optional<Answer> answer;
        int calls = 0;
        hub->dispatchMessage(package.launchCommand->id.rawValue(), namespaceName, method, std::move(arguments),
                             std::move(callback), {}, [&](Answer result) {
                                 ++calls;
                                 answer = std::move(result);
                             });
        EXPECT_EQ(calls, 1) << method << " answered more or less than once";
        return answer.value_or(std::unexpected(KolvaneError("no answer")));
    }
    Answer app(std::string_view method, ValueMap arguments = {}, KolvaneAPI::Callback callback = nullptr) {
        return send("app", method, std::move(arguments), std::move(callback));
    }

    // Dispatches on another thread, as the connection's queue does: main-thread
    // work waits until the test drains the main queue.
    Answer appFromAnotherThread(std::string_view method, ValueMap arguments = {}) {
        Answer answer = std::unexpected(KolvaneError("no answer"));
        std::thread queue([&] { answer = app(method, std::move(arguments)); });
        queue.join();
        return answer;
    }

    std::shared_ptr<CommandAPI> api() const { return hub->api(package.launchCommand->id); }

    static std::string description(const Answer& answer) {
        return answer ? "success" : answer.error().localizedDescription();
    }
    // The debug text of a failure names every error of its chain.
    static bool chainMentions(const Answer& answer, std::string_view text) {
        return !answer && answer.error().debugDescription().find(text) != std::string::npos;
    }

    const ExtensionPackage package = makePackage("cmd");
};

inline std::optional<Value> some(Value value) {
    return std::optional<Value>(std::move(value));
}

// An answer as text, to compare answers: the value's printed form, "no value",
// or "failure: " and the message.
inline std::string printed(const std::optional<Value>& value) {
    return value ? value->description() : "no value";
}
inline std::string printed(const Answer& answer) {
    return answer ? printed(*answer) : "failure: " + answer.error().localizedDescription();
}

} // namespace kolvane::test
