/*
 * Makes a connection nap and retry, within a total timeout, while another one holds the database.
 * SQLite reaches wait() through the installed callback, and switchToWAL calls it from its own
 * loop. Both count attempts from 0, which restarts the one shared start time.
 */
#include "KolvaneKit/Storage/SQLiteBusyWait.hpp"

#include "KolvaneKit/Storage/SQLiteStatement.hpp"

#include <algorithm>
#include <random>
#include <thread>
#include <unistd.h>

namespace kolvane {

using Clock = std::chrono::steady_clock;

void SQLiteBusyWait::install(sqlite3* database) {
    sqlite3_busy_handler(database, &SQLiteBusyWait::handler, this);
}

int SQLiteBusyWait::handler(void* context, int attempt) {
    return static_cast<SQLiteBusyWait*>(context)->wait(attempt) ? 1 : 0;
}

bool SQLiteBusyWait::wait(int attempt) {
    if (attempt == 0) waitingSince_ = Clock::now();
    if (Clock::now() - waitingSince_ >= timeout_) return false;
    thread_local std::minstd_rand random(static_cast<unsigned>(Clock::now().time_since_epoch().count()) ^
                                         static_cast<unsigned>(::getpid()));
    // The range doubles until attempt 5: naps last 25 to 74 microseconds at attempt 0, and 25 to
    // 1624 from attempt 5 on.
    const int longest = 50 << std::min(attempt, 5);
    std::this_thread::sleep_for(std::chrono::microseconds(25 + random() % static_cast<unsigned>(longest)));
    return true;
}

bool SQLiteBusyWait::switchToWAL(sqlite3* database) {
    for (int attempt = 0;; ++attempt) {
        SQLiteStatement journal(database, "PRAGMA journal_mode = WAL");
        if (journal.isValid() && journal.step() && journal.text(0) == "wal") return true;
        // The low byte is the primary code, so extended forms of busy and locked are retried too.
        const int code = sqlite3_errcode(database) & 0xff;
        if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || !wait(attempt)) return false;
    }
}

} // namespace kolvane
