#pragma once
#include "KolvaneCommands/API/UI/ViewCallback.hpp"
#include "Platform/Foundation/Value.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kolvane::test {

// A view callback that records every event and keeps the reply handlers so
// that a test can answer them later, like the command would.
class RecordingViewCallback {
  public:
    struct Event {
        std::string id;
        std::optional<Value> data;
        bool expectsReply = false;
    };

    ViewCallback callback() const {
        return ViewCallback(
            [state = state_](const std::string& id, std::optional<Value> data, ViewCallback::Reply reply) {
                std::lock_guard guard(state->mutex);
                state->events.push_back({id, std::move(data), static_cast<bool>(reply)});
                if (reply) state->replies.push_back(std::move(reply));
            });
    }

    std::vector<Event> events() const {
        std::lock_guard guard(state_->mutex);
        return state_->events;
    }
    // Answers the oldest pending request.
    void answer(Result<std::optional<Value>> result) {
        ViewCallback::Reply reply;
        {
            std::lock_guard guard(state_->mutex);
            ASSERT_FALSE(state_->replies.empty());
            reply = std::move(state_->replies.front());
            state_->replies.erase(state_->replies.begin());
        }
        reply(std::move(result));
    }

  private:
    struct State {
        std::mutex mutex;
        std::vector<Event> events;                // guarded by mutex
        std::vector<ViewCallback::Reply> replies; // guarded by mutex
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline std::string printed(const ValueMap& map) {
    return Value(map).description();
}

inline std::string missing(std::string_view key, const ValueMap& map) {
    return "Missing property '" + std::string(key) + "' in " + printed(map);
}

// A node dictionary with its header keys.
inline ValueMap node(std::string kind, std::string path, ValueMap more = {}) {
    more["kind"] = Value(kind);
    more["nodeId"] = Value("n-" + path);
    more["path"] = Value(path);
    return more;
}

} // namespace kolvane::test
