#pragma once
#include <functional>

namespace kolvane {

// Runs the block at once when called on the main thread, else hands it to the main
// queue and returns. A block given on the main thread therefore runs before blocks
// already waiting on the main queue.
void mainCurrentOrAsync(std::move_only_function<void()> block);

// Hands the block to the main queue: at once when the delay (seconds) is exactly 0,
// so it never runs inside the call, else for the deadline now plus the delay (a
// deadline already past runs as soon as the main queue reaches it). Cannot be cancelled.
void mainAsync(double afterDelay, std::move_only_function<void()> block);

// Marks code that expects the main thread; it checks nothing.
inline void assertMainThread() {}

} // namespace kolvane
