/*
 * Builds sessions and turns requests into suspended tasks. A session holds its configuration, a
 * delegate queue and one in-memory cookie store, and copies or shares these into each task.
 * Nothing is sent here: a task reaches the network only after its own resume().
 */
#include "Platform/Networking/URLSession.hpp"

#include "Platform/Networking/HTTPCookieStore.hpp"

namespace kolvane {

URLSession::URLSession(URLSessionConfiguration configuration, DispatchQueue delegateQueue)
    : configuration_(configuration), delegateQueue_(std::move(delegateQueue)),
      cookies_(std::make_shared<HTTPCookieStore>()) {}

std::shared_ptr<URLSession> URLSession::make(URLSessionConfiguration configuration,
                                             std::optional<DispatchQueue> delegateQueue) {
    auto queue = delegateQueue ? std::move(*delegateQueue) : DispatchQueue::global(QoS::default_);
    // The constructor is private, so std::make_shared cannot call it.
    return std::shared_ptr<URLSession>(new URLSession(configuration, std::move(queue)));
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTask(URLRequest request,
                                                         URLSessionDataTask::CompletionHandler completion) {
    return dataTask(std::move(request), TaskOptions{}, std::move(completion));
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTask(URLRequest request, TaskOptions options,
                                                         URLSessionDataTask::CompletionHandler completion) {
    // The task shares the cookie store and takes its own copy of the redirect limit and queue, so
    // it can outlive the session that made it.
    URLSessionDataTask::Settings settings{std::move(request), std::move(options.cookiePartition), cookies_,
                                          configuration_.httpMaximumRedirects, options.maximumBodySize};
    return std::make_shared<URLSessionDataTask>(URLSessionDataTask::Passkey{}, std::move(settings), delegateQueue_,
                                                std::move(completion));
}

} // namespace kolvane
