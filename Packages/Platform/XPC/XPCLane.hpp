#pragma once
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <deque>
#include <memory>
#include <mutex>

namespace kolvane {

// The blocks that one connection delivers on one of its queues, in the order
// they were added, one at a time, on that queue.
//
// Whoever adds a block to an idle lane drains it: a reader thread does so on its
// own thread through sync on the queue (no hop to a worker, which would cost a
// wake-up on every message), any other thread through async. Blocks added while
// the lane drains run in the same drain, so their order holds whichever thread
// drains.
//
// Besides the connection's own two, a sender may make lanes over queues of its
// own and name one for a call's reply (XPCRemoteProxy::send): the reply then
// runs on that queue, and a reader thread that finds the queue busy waits there
// for it (the reading crew reads on meanwhile) instead of holding up the other
// replies. One lane per queue keeps the replies on it in the order they came.
class XPCLane : public std::enable_shared_from_this<XPCLane> {
  public:
    using Block = DispatchQueue::Block;

    explicit XPCLane(DispatchQueue queue) : queue_(std::move(queue)) {}

    // Adds the block; true when the lane was idle and the caller must drain it now.
    [[nodiscard]] bool add(Block block);
    // Runs the lane's blocks on the queue, on the calling thread, until none is left.
    void drainHere();
    // The same, on a worker of the queue.
    void drainLater();
    // add, then drainLater when the lane was idle: for threads that must not wait.
    void submit(Block block);

  private:
    void drain();

    const DispatchQueue queue_;
    std::mutex mutex_;
    std::deque<Block> blocks_; // guarded by mutex_
    bool draining_ = false;    // guarded by mutex_; someone has been told to drain
};

} // namespace kolvane
