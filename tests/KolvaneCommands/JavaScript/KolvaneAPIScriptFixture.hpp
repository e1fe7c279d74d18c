#pragma once
#include "KolvaneCommands/API/KolvaneAPI.hpp"
#include "KolvaneCommands/JavaScript/JSEngine.hpp"
#include "Platform/JavaScriptCore/JSContext.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kolvane {
// Values in failure messages as JSON text.
inline void PrintTo(const Value& value, std::ostream* out) {
    *out << value.toJSON();
}
} // namespace kolvane

namespace kolvane::test {

inline const std::filesystem::path kStagedAPI =
    std::filesystem::path(KOLVANE_TEST_BINARY_DIR) / "bin/KolvaneCommands_KolvaneCommands.bundle/api/index.js";

// The shipped API script in a real engine, with every bridge call recorded so
// that a test can check what was sent and answer it like the launcher would.
class KolvaneAPIScriptTest : public testing::Test {
  protected:
    using Reply = std::pair<std::optional<Value>, std::optional<Value>>;

    struct BridgeCall {
        std::string nameSpace;
        std::string method;
        ValueMap arguments;
        std::shared_ptr<JSCallback> callback;
        std::shared_ptr<JSCallback> completion;
    };

    // The replies that the JavaScript side gave to events, collected from any thread.
    class Replies {
      public:
        JSCallback::ReplyBlock block() {
            return [state = state_](std::optional<Value> value, std::optional<Value> error) {
                std::lock_guard lock(state->mutex);
                state->replies.emplace_back(std::move(value), std::move(error));
            };
        }
        std::vector<Reply> wait(std::size_t count) const {
            test::waitFor([&] {
                std::lock_guard lock(state_->mutex);
                return state_->replies.size() >= count;
            });
            std::lock_guard lock(state_->mutex);
            return state_->replies;
        }

      private:
        struct State {
            std::mutex mutex;
            std::vector<Reply> replies; // guarded by mutex
        };
        std::shared_ptr<State> state_ = std::make_shared<State>();
    };

    void SetUp() override {
        engine->setExceptionHandler([this](const JSException& exception) {
            std::lock_guard lock(mutex);
            exceptions.push_back(exception);
        });
        engine->setAPIHandler([this](const std::string& nameSpace, const std::string& method, const ValueMap& arguments,
                                     std::shared_ptr<JSCallback> callback, std::shared_ptr<JSCallback> completion) {
            std::lock_guard lock(mutex);
            calls.push_back({nameSpace, method, arguments, std::move(callback), std::move(completion)});
        });
    }
    void TearDown() override {
        std::lock_guard lock(mutex);
        if (expectNoExceptions) {
            for (const auto& exception : exceptions)
                ADD_FAILURE() << exception.debugDescription();
        }
    }

    void load(std::string_view entry) {
        engine->setSources(URL::fileURL(kStagedAPI, false), test::readFile(kStagedAPI), kEntry, entry);
    }
    JSValue evaluate(std::string_view script) { return engine->jsContext()->evaluateScript(script, "file:///t.js"); }
    std::string text(std::string_view script) { return evaluate(script).toString().value_or("<none>"); }
    bool waitForText(std::string_view script, std::string_view expected) {
        return test::waitFor([&] { return text(script) == expected; });
    }
    // Waits until the expression's text is no longer "pending" and gives it.
    std::string settled(std::string_view script) {
        test::waitFor([&] { return text(script) != "pending"; });
        return text(script);
    }

    std::size_t callCount() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    // The call at index, once it was made.
    BridgeCall call(std::size_t index) {
        test::waitFor([&] { return callCount() > index; });
        std::lock_guard lock(mutex);
        return calls.at(index);
    }
    BridgeCall lastCall() {
        std::lock_guard lock(mutex);
        return calls.back();
    }
    std::vector<JSException> takeExceptions() {
        std::lock_guard lock(mutex);
        return std::exchange(exceptions, {});
    }

    // Runs KolvaneCommand.init; the outcomes of the result function are appended to `outcomes`.
    struct InitOutcomes {
        std::mutex mutex;
        std::vector<Result<std::optional<Value>>> outcomes; // guarded by mutex
        std::size_t count() {
            std::lock_guard lock(mutex);
            return outcomes.size();
        }
    };
    std::shared_ptr<InitOutcomes> startInit(ValueMap environment = {{"extensionName", "ext"}}) {
        auto outcomes = std::make_shared<InitOutcomes>();
        engine->call("KolvaneCommand", "init", {Value(std::move(environment))}, [outcomes](auto outcome) {
            std::lock_guard lock(outcomes->mutex);
            outcomes->outcomes.push_back(std::move(outcome));
        });
        return outcomes;
    }
    // Runs KolvaneCommand.init and waits for its first answer.
    std::vector<Result<std::optional<Value>>> init(ValueMap environment = {{"extensionName", "ext"}}) {
        auto outcomes = startInit(std::move(environment));
        test::waitFor([&] { return outcomes->count() > 0; });
        std::lock_guard lock(outcomes->mutex);
        return outcomes->outcomes;
    }

    std::vector<BridgeCall> renders() {
        std::lock_guard lock(mutex);
        std::vector<BridgeCall> result;
        for (const auto& made : calls) {
            if (made.nameSpace == "ui" && made.method == "render") result.push_back(made);
        }
        return result;
    }
    BridgeCall newestRender() {
        auto all = renders();
        EXPECT_FALSE(all.empty());
        return all.back();
    }

    // View events go to the callback of the newest render, as the service files
    // every render's callback in the one slot of ui.render.
    KolvaneAPI::Callback relay() {
        return [this](Result<KolvaneAPI::CallbackParameters> result) {
            ASSERT_TRUE(result);
            EXPECT_EQ(result->mode, CallbackMode::keepAlive);
            auto completion = std::make_shared<Completion<std::optional<Value>>>(std::move(result->completion));
            JSCallback::ReplyBlock block;
            if (*completion) {
                block = [completion](std::optional<Value> value, std::optional<Value> error) {
                    if (error)
                        (*completion)(std::unexpected(KolvaneError(error->asString() ? *error->asString() : "?")));
                    else
                        (*completion)(std::move(value));
                };
            }
            newestRender().callback->call(JSCallback::Event{result->type, result->data}, block);
        };
    }
    static inline const URL kEntry = *URL::parse("file:///ext/index.js");

    std::shared_ptr<JSEngine> engine = JSEngine::make("ext.command");
    bool expectNoExceptions = true;
    std::mutex mutex;
    std::vector<BridgeCall> calls;       // guarded by mutex
    std::vector<JSException> exceptions; // guarded by mutex
};

} // namespace kolvane::test
