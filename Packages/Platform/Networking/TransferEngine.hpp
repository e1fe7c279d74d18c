#pragma once
#include "Platform/Networking/URLSessionDataTask.hpp"

#include <cstdint>
#include <memory>

namespace kolvane::networking_detail {

// The process-wide transfer engine behind every URL session: one thread drives all
// transfers; other threads only post work to it and never wait for it.
class TransferEngine {
  public:
    static void start(std::shared_ptr<URLSessionDataTask> task);
    // Drops the task's transfer, when it still has one; its outcome is the caller's.
    static void cancel(std::uint64_t taskIdentifier);

  private:
    class Worker;
    using Settings = URLSessionDataTask::Settings;

    static const Settings& settings(const URLSessionDataTask& task) { return task.settings_; }
    static void complete(URLSessionDataTask& task, std::optional<URLSessionDataTask::Data> data,
                         std::optional<HTTPURLResponse> response, ErrorPtr error) {
        task.complete(std::move(data), std::move(response), std::move(error));
    }
};

} // namespace kolvane::networking_detail
