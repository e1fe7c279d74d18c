/*
 * Gives URL session tests a way to run one request against a loopback server and look at the
 * result afterwards. A request goes into the fixture's load, which starts a data task with a
 * recorder's handler, waits until that handler has been called, and returns what it received. The
 * recorder's list sits behind a mutex, because completions may arrive on another thread than the
 * one that polls for them. A timeout becomes a test failure and an empty outcome, not a hang.
 */
#pragma once
#include "Platform/Networking/URLSession.hpp"
#include "support/HTTPTestServer.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kolvane::test {

// What one completion handler call received.
struct LoadOutcome {
    std::optional<URLSessionDataTask::Data> data;
    std::optional<HTTPURLResponse> response;
    ErrorPtr error;

    std::string text() const { return data ? std::string(data->begin(), data->end()) : std::string(); }
    std::int64_t errorCode() const { return error ? error->code() : 0; }
};

// Collects every call of the completion handlers it hands out.
class CompletionRecorder {
  public:
    // The handler holds its own reference to the state, so a call that comes after the recorder is
    // gone still writes into live memory.
    URLSessionDataTask::CompletionHandler handler() {
        return [state = state_](std::optional<URLSessionDataTask::Data> data, std::optional<HTTPURLResponse> response,
                                ErrorPtr error) {
            std::lock_guard lock(state->mutex);
            state->outcomes.push_back({std::move(data), std::move(response), std::move(error)});
        };
    }
    std::size_t count() const {
        std::lock_guard lock(state_->mutex);
        return state_->outcomes.size();
    }
    // Returns a copy made under the lock, so later completions cannot change what the caller is
    // reading.
    std::vector<LoadOutcome> outcomes() const {
        std::lock_guard lock(state_->mutex);
        return state_->outcomes;
    }
    bool waitForCount(std::size_t expected, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        // Tests for at least the expected number, so surplus calls also end the wait; a test for
        // exactly one call must check count() itself.
        return waitFor([&] { return count() >= expected; }, limit);
    }

  private:
    struct State {
        mutable std::mutex mutex;
        std::vector<LoadOutcome> outcomes; // guarded by mutex
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline URLRequest makeRequest(const std::string& url, std::string method = "GET",
                              std::optional<std::string> body = std::nullopt) {
    URLRequest request(URL::parse(url));
    request.setHTTPMethod(std::move(method));
    if (body) request.setHTTPBody(std::vector<std::uint8_t>(body->begin(), body->end()));
    return request;
}

// A session and a loopback server, and a way to load one request to its end.
class URLSessionTest : public ::testing::Test {
  protected:
    LoadOutcome load(URLRequest request, URLSession::TaskOptions options = {}) {
        CompletionRecorder recorder;
        session->dataTask(std::move(request), std::move(options), recorder.handler())->resume();
        if (!recorder.waitForCount(1)) {
            ADD_FAILURE() << "the request did not complete";
            return {};
        }
        return recorder.outcomes().front();
    }

    HTTPTestServer server;
    // Declared after the server, so it is destroyed before it.
    std::shared_ptr<URLSession> session = URLSession::make();
};

} // namespace kolvane::test
