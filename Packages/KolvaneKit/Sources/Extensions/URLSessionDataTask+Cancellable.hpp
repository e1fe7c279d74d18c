#pragma once
#include "KolvaneKit/Helpers/Cancellable.hpp"
#include "Platform/Networking/URLSessionDataTask.hpp"

#include <memory>

namespace kolvane {

// A URL-loading task as a cancellation handle: cancel() cancels the task. The
// handle keeps the task alive.
class URLSessionDataTaskCancellable final : public Cancellable {
  public:
    explicit URLSessionDataTaskCancellable(std::shared_ptr<URLSessionDataTask> task) : task_(std::move(task)) {}

    const std::shared_ptr<URLSessionDataTask>& task() const { return task_; }
    void cancel() override { task_->cancel(); }

  private:
    const std::shared_ptr<URLSessionDataTask> task_;
};

inline std::shared_ptr<Cancellable> asCancellable(std::shared_ptr<URLSessionDataTask> task) {
    return std::make_shared<URLSessionDataTaskCancellable>(std::move(task));
}

} // namespace kolvane
