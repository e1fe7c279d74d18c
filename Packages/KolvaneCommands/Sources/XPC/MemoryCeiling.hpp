#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace kolvane {

// Looks at the process's resident memory at every interval and calls the handler
// once, on a global queue, when it has reached the limit. Resident memory, not
// address space: JavaScriptCore reserves far more addresses than it uses. It
// looks for as long as the returned object lives.
class MemoryCeiling : public std::enable_shared_from_this<MemoryCeiling> {
  public:
    using Handler = std::function<void(std::uint64_t resident)>;

    static std::shared_ptr<MemoryCeiling> start(std::uint64_t limit, std::chrono::milliseconds interval,
                                                Handler reached);

  private:
    MemoryCeiling(std::uint64_t limit, std::chrono::milliseconds interval, Handler reached)
        : limit_(limit), interval_(interval), reached_(std::move(reached)) {}
    void scheduleCheck();
    void check();

    const std::uint64_t limit_;
    const std::chrono::milliseconds interval_;
    // Only called by check(), which runs once at a time: each check schedules the next.
    const Handler reached_;
};

} // namespace kolvane
