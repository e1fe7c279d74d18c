#pragma once
#include "Platform/Dispatch/DispatchTime.hpp"

#include <cstddef>
#include <functional>

namespace kolvane {

// Makes the calling thread the main thread and runs the main queue's blocks on it,
// forever. For executables; the process ends through exit().
[[noreturn]] void dispatchMain();

// Makes the calling thread the main thread and runs the main queue's blocks that are
// pending at the call (blocks they add wait for the next drain). Returns how many ran.
// Calling it from a block running on the main queue stops the process.
std::size_t drainMainQueue();

// Like drainMainQueue(), but keeps running main-queue blocks as they arrive until the
// condition holds or the time limit (real time) passes. Returns whether it held.
bool drainMainQueueUntil(const std::function<bool()>& condition, DispatchTimeInterval limit = std::chrono::seconds(10));

} // namespace kolvane
