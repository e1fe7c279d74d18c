#include "KolvaneKit/Extensions/URLSessionDataTask+Cancellable.hpp"
#include "Platform/Networking/URLSession.hpp"
#include "Platform/Networking/URLSessionError.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace kolvane {
namespace {

// Cancelling through the handle is the task's own cancel: a task not sent yet never
// reaches the network and completes once, as cancelled.
TEST(URLSessionDataTaskCancellable, CancelsTheTask) {
    auto session = URLSession::make();
    std::atomic<int> completions{0};
    std::atomic<std::int64_t> code{0};
    // Nothing listens on the discard port of loopback; the request is never sent anyway.
    auto task =
        session->dataTask(URLRequest(URL::parse("http://127.0.0.1:9/")),
                          [&](std::optional<URLSessionDataTask::Data>, std::optional<HTTPURLResponse>, ErrorPtr error) {
                              code = error ? error->code() : 0;
                              ++completions;
                          });
    std::shared_ptr<Cancellable> handle = asCancellable(task);
    EXPECT_EQ(std::static_pointer_cast<URLSessionDataTaskCancellable>(handle)->task(), task);

    handle->cancel();
    EXPECT_EQ(task->state(), URLSessionDataTask::State::completed);
    ASSERT_TRUE(test::waitFor([&] { return completions.load() == 1; }));
    EXPECT_EQ(code.load(), URLSessionError::cancelled);
    handle->cancel();
    task->resume();
    EXPECT_EQ(task->state(), URLSessionDataTask::State::completed);
    EXPECT_EQ(completions.load(), 1);
}

} // namespace
} // namespace kolvane
