#pragma once
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/HTTPURLResponse.hpp"
#include "Platform/Foundation/URLRequest.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kolvane {

class HTTPCookieStore;
namespace networking_detail {
class TransferEngine;
}

// One HTTP request of a URL session and its outcome. A task starts suspended;
// resume() sends it, cancel() stops it. Its completion handler runs exactly once,
// on the session's delegate queue, never on the thread that drives the transfers:
// - a response (whatever its status code): the body bytes (empty when there is
//   none), the response and no error;
// - a failure: no data, no response, and a URLSessionError (or, for a request
//   that cannot be sent as given, an error of the URL-loading domain);
// - a cancellation, before or while the request runs: URLSessionError cancelled
//   (-999, "cancelled"). Callers whose own contract says a cancelled request
//   reports nothing recognise the outcome by that code and drop it.
// Cancelling after the outcome was decided changes nothing.
class URLSessionDataTask : public std::enable_shared_from_this<URLSessionDataTask> {
  public:
    using Data = std::vector<std::uint8_t>;
    using CompletionHandler = std::move_only_function<void(std::optional<Data> data,
                                                           std::optional<HTTPURLResponse> response, ErrorPtr error)>;
    enum class State { suspended, running, completed };

    std::uint64_t taskIdentifier() const { return identifier_; }
    const URLRequest& originalRequest() const { return settings_.request; }
    State state() const;

    // Sends the request; a task that is not suspended is left alone. A request that
    // cannot be sent (no URL, a scheme other than "http" or "https", a malformed
    // method or header field) completes with its failure without reaching the network.
    void resume();
    // Never waits for the transfer: the request is dropped by the transfer thread
    // later, and the cancelled outcome is queued at once.
    void cancel();

  private:
    friend class URLSession;
    friend class networking_detail::TransferEngine;

    struct Settings {
        URLRequest request;
        std::optional<std::string> cookiePartition;
        std::shared_ptr<HTTPCookieStore> cookies;
        long maximumRedirects = 0;
        // A body that grows past this many bytes stops the transfer: the request fails with
        // dataLengthExceedsMaximum instead of holding more than its caller can take.
        std::optional<std::size_t> maximumBodySize;
    };
    struct Passkey {};

  public:
    URLSessionDataTask(Passkey, Settings settings, DispatchQueue delegateQueue, CompletionHandler completion);

  private:
    // Decides the outcome when it is not decided yet, and queues the completion with it.
    void complete(std::optional<Data> data, std::optional<HTTPURLResponse> response, ErrorPtr error);

    const std::uint64_t identifier_;
    const Settings settings_;
    const DispatchQueue delegateQueue_;
    mutable std::mutex mutex_;
    State state_ = State::suspended; // guarded by mutex_
    CompletionHandler completion_;   // guarded by mutex_; moved out when the outcome is decided
};

} // namespace kolvane
