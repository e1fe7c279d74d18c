#pragma once
#include "Platform/Dispatch/DispatchTime.hpp"
#include "Platform/Dispatch/DispatchWorkItem.hpp"
#include "Platform/Dispatch/QoS.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace kolvane {

class DispatchGroup;
namespace dispatch_detail {
class QueueImpl;
// A borrowed callable, so that sync needs no allocation.
struct SyncBody {
    void* context;
    void (*invoke)(void*);
};
} // namespace dispatch_detail

// A queue of blocks. Serial queues run one block at a time in the order they were
// given; concurrent queues run them in parallel on the shared worker pool, except
// barriers, which wait for the blocks before them and hold the blocks after them.
// The main queue runs on the main thread (see DispatchMain.hpp); the global queues
// are concurrent, one per quality of service, and treat barriers as plain blocks.
//
// A DispatchQueue is a handle: copies refer to the same queue, and work that is
// waiting keeps the queue alive.
class DispatchQueue {
  public:
    using Block = std::move_only_function<void()>;
    enum class Attributes { serial, concurrent };

    explicit DispatchQueue(std::string label, QoS qos = QoS::unspecified, Attributes attributes = Attributes::serial);

    static DispatchQueue main();
    static DispatchQueue global(QoS qos = QoS::default_);

    const std::string& label() const;
    QoS qos() const;
    bool isConcurrent() const;
    // Whether the calling thread is running a block of this queue (also through sync).
    bool isCurrent() const;

    void async(Block block) const;
    void async(const DispatchGroup& group, Block block) const;
    void async(std::shared_ptr<DispatchWorkItem> item) const;
    void async(const DispatchGroup& group, std::shared_ptr<DispatchWorkItem> item) const;
    void asyncBarrier(Block block) const;

    // Runs the body on this queue and returns its result (or rethrows what it threw).
    // The body runs on the calling thread once the queue lets it, except on the
    // main queue. sync on a serial queue from a block running on it, or on the main
    // queue from the main thread, would deadlock: the process stops with a message.
    template <typename Body> decltype(auto) sync(Body&& body) const { return syncRun(std::forward<Body>(body), false); }
    template <typename Body> decltype(auto) syncBarrier(Body&& body) const {
        return syncRun(std::forward<Body>(body), true);
    }

    // Submits the block when the dispatch clock reaches the deadline. The returned
    // item cancels it; a deadline already past submits at once.
    std::shared_ptr<DispatchWorkItem> asyncAfter(DispatchTime deadline, Block block) const;
    std::shared_ptr<DispatchWorkItem> asyncAfter(DispatchTimeInterval delay, Block block) const;
    void asyncAfter(DispatchTime deadline, std::shared_ptr<DispatchWorkItem> item) const;
    void asyncAfter(DispatchTimeInterval delay, std::shared_ptr<DispatchWorkItem> item) const;

    bool operator==(const DispatchQueue& other) const { return impl_ == other.impl_; }

  private:
    friend class DispatchGroup;
    explicit DispatchQueue(std::shared_ptr<dispatch_detail::QueueImpl> impl) : impl_(std::move(impl)) {}

    void syncBody(dispatch_detail::SyncBody body, bool barrier) const;

    template <typename Body> decltype(auto) syncRun(Body&& body, bool barrier) const {
        using Result = std::invoke_result_t<Body&>;
        if constexpr (std::is_void_v<Result>) {
            auto run = [&] { body(); };
            syncBody({&run, [](void* c) { (*static_cast<decltype(run)*>(c))(); }}, barrier);
        } else if constexpr (std::is_reference_v<Result>) {
            std::remove_reference_t<Result>* result = nullptr;
            auto run = [&] { result = &body(); };
            syncBody({&run, [](void* c) { (*static_cast<decltype(run)*>(c))(); }}, barrier);
            return static_cast<Result>(*result);
        } else {
            std::optional<Result> result;
            auto run = [&] { result.emplace(body()); };
            syncBody({&run, [](void* c) { (*static_cast<decltype(run)*>(c))(); }}, barrier);
            return Result(std::move(*result));
        }
    }

    std::shared_ptr<dispatch_detail::QueueImpl> impl_;
};

} // namespace kolvane
