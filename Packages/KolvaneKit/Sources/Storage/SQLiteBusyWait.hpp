#pragma once
#include <chrono>
#include <sqlite3.h>

namespace kolvane {

// How a connection waits for another one holding its database: short naps
// with some jitter, for at most the timeout. A write holds the lock for well
// under a millisecond, so twenty waiting processes do not sleep through a
// free lock as SQLite's own busy timeout (naps of up to 100 ms) makes them.
// Install it with `install`; it must outlive the connection.
class SQLiteBusyWait {
  public:
    explicit SQLiteBusyWait(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    // Makes this the connection's busy handler.
    void install(sqlite3* database);
    // Whether to try again (after a nap) on the attempt's "busy"; attempt 0
    // starts the wait. The busy handler's answer.
    bool wait(int attempt);

    // Switches the connection to a WAL journal. SQLite answers "busy" at once,
    // without the busy handler, to a connection that meets another one
    // switching the same new file, so that is waited for here as a busy
    // writer would be. False (the connection's error set) when it could not.
    bool switchToWAL(sqlite3* database);

  private:
    static int handler(void* context, int attempt);

    std::chrono::milliseconds timeout_;
    std::chrono::steady_clock::time_point waitingSince_;
};

} // namespace kolvane
