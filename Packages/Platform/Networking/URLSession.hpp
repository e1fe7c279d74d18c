#pragma once
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Foundation/URLRequest.hpp"
#include "Platform/Networking/URLSessionDataTask.hpp"

#include <memory>
#include <optional>
#include <string>

namespace kolvane {

class HTTPCookieStore;

// How a session behaves. Sessions are ephemeral: nothing is cached or written to
// disk, and cookies live in the session's memory only.
struct URLSessionConfiguration {
    static URLSessionConfiguration ephemeral() { return {}; }

    // Redirects followed before a request fails with "too many HTTP redirects".
    long httpMaximumRedirects = 16;
};

// Makes HTTP requests. Every session of the process runs its transfers on one
// process-wide engine: one transfer thread that shares connections, TLS sessions
// and resolved names among all requests. What a session adds to a request:
// - only "http" and "https" URLs (redirects included) are loaded, with the
//   server certificate checked;
// - redirects are followed; the response is the final one, with its URL;
// - no header field the request did not set, except the transport's own "Host"
//   and, for a request with a body, "Content-Length" (POST, PUT and PATCH always
//   send one, empty when none is set). The request's own "Content-Length" and
//   "Transfer-Encoding" fields are not sent: the body's framing is the transport's,
//   on connections that other requests reuse;
// - a body in a "Content-Encoding" that the request's "Accept-Encoding" field asked
//   for is decoded;
// - the request's time-out interval is an idle time-out: the request fails when
//   connecting takes longer, or when less than a byte a second moves for that long
//   (measured in whole seconds); a slow but steady response may take longer in total;
// - the request's cache policy is not used: nothing is cached.
class URLSession {
  public:
    struct TaskOptions {
        // Cookies the responses set are kept in, and sent from, this partition of
        // the session's cookie store only. Without a partition, cookies live only
        // as long as one request's chain of redirects.
        std::optional<std::string> cookiePartition;
        // The most body bytes the caller takes: a longer body is not read on; the
        // task fails with URLSessionError::dataLengthExceedsMaximum.
        std::optional<std::size_t> maximumBodySize;
    };

    // Completion handlers run on the delegate queue; without one, on a global queue.
    static std::shared_ptr<URLSession>
    make(URLSessionConfiguration configuration = URLSessionConfiguration::ephemeral(),
         std::optional<DispatchQueue> delegateQueue = std::nullopt);

    const URLSessionConfiguration& configuration() const { return configuration_; }
    const DispatchQueue& delegateQueue() const { return delegateQueue_; }

    // A suspended task for the request; see URLSessionDataTask for its outcomes.
    std::shared_ptr<URLSessionDataTask> dataTask(URLRequest request, URLSessionDataTask::CompletionHandler completion);
    std::shared_ptr<URLSessionDataTask> dataTask(URLRequest request, TaskOptions options,
                                                 URLSessionDataTask::CompletionHandler completion);

  private:
    URLSession(URLSessionConfiguration configuration, DispatchQueue delegateQueue);

    const URLSessionConfiguration configuration_;
    const DispatchQueue delegateQueue_;
    const std::shared_ptr<HTTPCookieStore> cookies_;
};

} // namespace kolvane
