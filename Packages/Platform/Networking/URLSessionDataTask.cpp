/*
 * Decides the outcome of one request and delivers it once. A task goes from suspended to running
 * to completed, or straight to completed when cancelled first, with the state guarded by a mutex.
 * resume() checks the request and hands it to the transfer engine; the engine, a refused request
 * and cancel() all end in complete(), where the first to arrive wins.
 */
#include "Platform/Networking/URLSessionDataTask.hpp"

#include "Platform/Foundation/HTTPHeaderField.hpp"
#include "Platform/Networking/TransferEngine.hpp"
#include "Platform/Networking/URLSessionError.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>

namespace kolvane {
namespace {

// Identifiers start at 1 and are unique across all sessions, which the engine needs because it
// keys its running transfers by them.
std::uint64_t nextIdentifier() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

// A token of RFC 9110: what a method or a header field name may be.
bool isToken(std::string_view text) {
    constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    // The cast matters: std::isalnum is undefined for negative values, which a plain char can hold
    // for bytes above 127.
    return !text.empty() && std::ranges::all_of(text, [&](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string_view::npos;
    });
}

ErrorPtr refusal(std::string message) {
    return makeError("NSURLErrorDomain", URLSessionError::badURL, std::move(message));
}

// Why the request cannot be sent as given; null when it can.
ErrorPtr problemWith(const URLRequest& request) {
    const auto& url = request.url();
    if (!url) return std::make_shared<URLSessionError>(URLSessionError::badURL, std::nullopt, "The request has no URL");
    const auto scheme = asciiLowercased(url->scheme().value_or(""));
    if (scheme != "http" && scheme != "https") {
        return std::make_shared<URLSessionError>(URLSessionError::unsupportedURL, url->absoluteString(),
                                                 "Only http and https URLs are loaded, not \"" + scheme + "\"");
    }
    if (!isToken(request.httpMethod())) return refusal("Invalid HTTP method \"" + request.httpMethod() + "\"");
    for (const auto& [name, value] : request.allHTTPHeaderFields()) {
        if (!isToken(name)) return refusal("Invalid HTTP header field name \"" + name + "\"");
        // Fields are sent as text lines, so a line break would start another field, and a NUL
        // would cut the line where it is passed on as a C string. The length of 3 is needed for
        // the NUL to be part of the searched set.
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return refusal("The value of the HTTP header field \"" + name + "\" holds a line break or a NUL");
    }
    return nullptr;
}

} // namespace

URLSessionDataTask::URLSessionDataTask(Passkey, Settings settings, DispatchQueue delegateQueue,
                                       CompletionHandler completion)
    : identifier_(nextIdentifier()), settings_(std::move(settings)), delegateQueue_(std::move(delegateQueue)),
      completion_(std::move(completion)) {}

URLSessionDataTask::State URLSessionDataTask::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void URLSessionDataTask::resume() {
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::suspended) return;
        state_ = State::running;
    }
    // Runs after the lock is released, because complete() takes the same mutex, which is not
    // recursive.
    if (auto problem = problemWith(settings_.request)) {
        complete(std::nullopt, std::nullopt, std::move(problem));
        return;
    }
    networking_detail::TransferEngine::start(shared_from_this());
}

void URLSessionDataTask::cancel() {
    bool wasRunning = false;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::completed) return;
        wasRunning = state_ == State::running;
    }
    // The outcome is decided before the engine is told. A Start that is applied later then sees a
    // completed task and sends nothing, whichever command was queued first. If a response wins the
    // race after the check above, this call changes nothing.
    complete(std::nullopt, std::nullopt, std::make_shared<URLSessionError>(URLSessionError::cancelled));
    if (wasRunning) networking_detail::TransferEngine::cancel(identifier_);
}

void URLSessionDataTask::complete(std::optional<Data> data, std::optional<HTTPURLResponse> response, ErrorPtr error) {
    CompletionHandler completion;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::completed) return;
        state_ = State::completed;
        // Moving the handler out under the lock leaves it to this one call; the queued block then
        // owns it and releases it after the run. An empty handler is allowed and skipped.
        completion = std::move(completion_);
    }
    delegateQueue_.async([completion = std::move(completion), data = std::move(data), response = std::move(response),
                          error = std::move(error)]() mutable {
        if (completion) completion(std::move(data), std::move(response), std::move(error));
    });
}

} // namespace kolvane
