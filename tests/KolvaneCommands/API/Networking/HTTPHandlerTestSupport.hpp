#pragma once
#include "../HubTestSupport.hpp"
#include "KolvaneCommands/API/CommandAPI.hpp"
#include "KolvaneCommands/API/KolvaneAPI.hpp"
#include "support/HTTPTestServer.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kolvane::test {

// One call of a handler's callback, as the command would receive it.
struct CallbackEvent {
    std::optional<std::string> failure; // the error's localized description
    std::string debugDescription;
    std::string type;
    CallbackMode mode = CallbackMode::keepAlive;
    std::optional<Value> data;
    bool hasCompletion = false;

    // A member of the response dictionary.
    const Value& field(std::string_view key) const { return data->asMap()->at(std::string(key)); }
};

// Collects every callback call of one message.
class CallbackRecorder {
  public:
    KolvaneAPI::Callback callback() {
        return [state = state_](Result<KolvaneAPI::CallbackParameters> result) {
            CallbackEvent event;
            if (result) {
                event.type = result->type;
                event.mode = result->mode;
                event.data = result->data;
                event.hasCompletion = static_cast<bool>(result->completion);
            } else {
                event.failure = result.error().localizedDescription();
                event.debugDescription = result.error().debugDescription();
            }
            std::lock_guard lock(state->mutex);
            state->events.push_back(std::move(event));
        };
    }
    std::vector<CallbackEvent> events() const {
        std::lock_guard lock(state_->mutex);
        return state_->events;
    }
    std::size_t count() const { return events().size(); }
    bool waitForCount(std::size_t expected) const {
        return waitFor([&] { return count() >= expected; }, std::chrono::seconds(20));
    }

  private:
    struct State {
        std::mutex mutex;
        std::vector<CallbackEvent> events; // guarded by mutex
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// One "net" message: its reply, and its callback's calls so far.
struct NetMessage {
    std::optional<Result<std::optional<Value>>> reply;
    int replies = 0;
    std::size_t callbacksBeforeReply = 0;
    CallbackRecorder callback;

    // The request identifier of a successful reply to resumeHTTPRequest.
    std::string requestId() const {
        const auto* map = (*reply).value()->asMap();
        return *map->at("id").asString();
    }
    // The one callback event, once it arrived.
    CallbackEvent awaitEvent() const {
        EXPECT_TRUE(callback.waitForCount(1));
        auto events = callback.events();
        EXPECT_EQ(events.size(), 1u);
        return events.empty() ? CallbackEvent{} : events.front();
    }
};

// A loaded command "ext.cmd" of the extension "ext" (UUID-1) and a loopback server.
class HTTPHandlerTest : public HubTest {
  protected:
    void SetUp() override {
        HubTest::SetUp();
        load(command);
    }

    void load(const ExtensionPackage& package) {
        hub->loadCommand(package, nullptr, [](Result<ExtensionPackage> loaded) { ASSERT_TRUE(loaded); });
    }

    std::unique_ptr<NetMessage> send(std::string_view method, ValueMap arguments,
                                     const ExtensionPackage* package = nullptr) {
        auto message = std::make_unique<NetMessage>();
        auto* raw = message.get();
        const auto& target = package ? *package : command;
        hub->dispatchMessage(target.launchCommand->id.rawValue(), "net", method, std::move(arguments),
                             message->callback.callback(), {}, [raw](Result<std::optional<Value>> result) {
                                 ++raw->replies;
                                 raw->callbacksBeforeReply = raw->callback.count();
                                 raw->reply = std::move(result);
                             });
        EXPECT_EQ(message->replies, 1) << "the reply comes before the handler returns";
        return message;
    }

    std::unique_ptr<NetMessage> get(std::string url, const ExtensionPackage* package = nullptr) {
        return send("resumeHTTPRequest", {{"url", Value(std::move(url))}}, package);
    }

    // Every response so far has been handled: the responses of all commands are
    // handled in turn on one queue, so once a later request has called back,
    // the outcome of every request cancelled before it has been dealt with.
    void settleResponses() {
        server.route("/settle", HTTPTestResponse{.body = "settled"});
        auto settle = get(server.url("/settle"));
        auto event = settle->awaitEvent();
        EXPECT_EQ(event.failure, std::nullopt);
    }

    const ExtensionPackage command = makePackage("cmd");
    HTTPTestServer server;
};

} // namespace kolvane::test
