#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kolvane {

// The threads that take turns reading one socket of a connection.
//
// One thread holds the turn: it reads, and runs what each message asks for on
// its own thread, which saves the wake-up of another thread on every message.
// So that a handler that waits for a later message of the peer still gets it,
// an idle thread of the crew watches the holder: once the holder has been busy
// for longer than kPatience, the watcher takes the turn over and reads on, and
// the old holder waits for a turn again when its work is done. The watcher looks
// every kPatience while messages come and sleeps after kWatchWindow without any,
// so a quiet connection costs no wake-ups. When the reading ends, all leave.
class XPCReadingCrew : public std::enable_shared_from_this<XPCReadingCrew> {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kPatience = std::chrono::milliseconds(1);
    static constexpr Clock::duration kWatchWindow = std::chrono::milliseconds(50);

    // What every thread of the crew runs: a loop over awaitTurn().
    using Work = std::function<void(XPCReadingCrew&)>;

    explicit XPCReadingCrew(Work work) : work_(std::move(work)) {}

    // Starts the first thread, which takes the turn. False when no thread could start.
    [[nodiscard]] bool start();
    // Waits for the turn; false once the reading has ended.
    [[nodiscard]] bool awaitTurn();

    // The holder is about to run work on its own thread: a token for endInline, or
    // nothing when no thread could watch it (then the holder must not block).
    [[nodiscard]] std::optional<std::uint64_t> beginInline();
    // The holder's work is done: true when it still holds the turn, false when a
    // watcher took the turn over meanwhile.
    [[nodiscard]] bool endInline(std::uint64_t token);

    // No more turns: the idle threads leave, and so does each busy one when its work is done.
    void end();

  private:
    [[nodiscard]] bool spawn();

    const Work work_;
    std::mutex mutex_;
    std::condition_variable idle_;    // threads that wait for a turn
    std::condition_variable watcher_; // the one idle thread that watches the holder
    // Guarded by mutex_.
    std::uint64_t turn_ = 0; // counts the turns taken
    bool offered_ = false;   // a turn is free to take
    bool ended_ = false;
    std::size_t idleCount_ = 0;
    bool watching_ = false;
    bool watcherAsleep_ = false;
    bool holderInline_ = false;
    Clock::time_point inlineSince_;
    Clock::time_point lastInline_;
};

} // namespace kolvane
