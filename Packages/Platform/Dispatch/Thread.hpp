#pragma once

namespace kolvane {

class Thread {
  public:
    // The main thread is the one that runs the main queue: the last thread that
    // called dispatchMain() or drained the main queue, else the process's initial thread.
    static bool isMainThread();
};

} // namespace kolvane
