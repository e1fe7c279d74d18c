/*
 * Checks the setTimeout and clearTimeout requests against a manual clock, so that delays pass when
 * a test advances it and not in real time. A timeout gets an id and an entry in a table, fires its
 * callback off the main thread, and leaves the table by firing or by being cleared. The tests also
 * cover unloading the command, including while a handler is running or from inside one. Because
 * handlers run on another thread, results are awaited or read under a lock.
 */
#include "AppHandlerTest.hpp"
#include "Platform/Dispatch/DispatchClock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/Thread.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace kolvane::test {
namespace {

using namespace std::chrono_literals;

// The events that a command's JavaScript callback would receive.
class Events {
  public:
    // The callback shares the state and does not refer to this object, so it may outlive it. Each
    // live copy also adds to the reference count that callbacksAlive reads.
    KolvaneAPI::Callback callback() {
        return [state = state_](Result<KolvaneAPI::CallbackParameters> event) {
            std::lock_guard guard(state->mutex);
            if (!event) {
                state->received.push_back("failure");
                return;
            }
            // Folds the rest of the event into its name: an unexpected mode, data or completion
            // turns "timeout" into "timeout with extras", so comparing with "timeout" checks them
            // all.
            const bool plain = event->mode == CallbackMode::once && !event->data && !event->completion;
            state->received.push_back(event->type + (plain ? "" : " with extras"));
            // Once an event arrives on the main thread this stays false, whatever follows.
            state->offMainThread = state->offMainThread && !Thread::isMainThread();
        };
    }
    std::vector<std::string> received() const {
        std::lock_guard guard(state_->mutex);
        return state_->received;
    }
    // Also true when nothing has been received, so check that an event arrived before relying on
    // it.
    bool allOffMainThread() const {
        std::lock_guard guard(state_->mutex);
        return state_->offMainThread;
    }
    // Whether anything still holds a callback made here.
    bool callbacksAlive() const { return state_.use_count() > 1; }

  private:
    struct State {
        std::mutex mutex;
        std::vector<std::string> received; // guarded by mutex
        bool offMainThread = true;         // guarded by mutex
    };
    // This object holds one reference itself, which is why a count above one means that a callback
    // is still held somewhere.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class TimeoutHandlers : public AppHandlerTest {
  protected:
    // The manual clock is in place before the base creates anything, and is replaced after the
    // base is torn down, so the fixture's objects do not see the clock change under them.
    void SetUp() override {
        previousClock_ = DispatchClock::setCurrent(clock);
        AppHandlerTest::SetUp();
    }
    void TearDown() override {
        AppHandlerTest::TearDown();
        DispatchClock::setCurrent(previousClock_);
    }

    // Returns the id of the new timeout, or an empty string after recording a failure, so callers
    // can go on without checking the answer's type.
    std::string setTimeout(Value milliseconds, Events& events) {
        auto answer = app("setTimeout", {{"milliseconds", std::move(milliseconds)}}, events.callback());
        EXPECT_TRUE(answer) << description(answer);
        if (!answer || !*answer || !(*answer)->asString()) return "";
        return *(*answer)->asString();
    }

    // A timeout of another command that fires at the same time: once it has, the
    // background queue has had its turn with everything due.
    void advanceAndSettle(DispatchTimeInterval interval) {
        // The block refers to this local, so the wait below must see it fire before the method
        // returns.
        std::atomic<bool> fired = false;
        DispatchQueue::global(QoS::background).asyncAfter(interval, [&fired] { fired = true; });
        // The marker is scheduled first because its delay counts from the current time; after the
        // advance it would be due one interval too late.
        clock->advance(interval);
        EXPECT_TRUE(waitFor([&] { return fired.load(); }));
    }

    // Each test has its own clock, so time advanced in one does not carry into another.
    std::shared_ptr<ManualDispatchClock> clock = std::make_shared<ManualDispatchClock>();

  private:
    std::shared_ptr<DispatchClock> previousClock_;
};

TEST_F(TimeoutHandlers, FiresOneTimeoutEventAfterTheDelay) {
    Events events;
    auto timeoutId = setTimeout(Value(1500), events);
    ASSERT_TRUE(UUID::parse(timeoutId)) << timeoutId;
    // The text form of a UUID has 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(timeoutId.size(), 36u);
    EXPECT_EQ(UUID::parse(timeoutId)->uuidString(), timeoutId) << "upper-case text";
    EXPECT_EQ(api()->pendingTimeoutCount(), 1u);

    // Stops one millisecond short, then adds the last one: 1499 + 1 = 1500, the exact delay.
    advanceAndSettle(1499ms);
    EXPECT_TRUE(events.received().empty());
    clock->advance(1ms);
    ASSERT_TRUE(waitFor([&] { return !events.received().empty(); }));
    // Awaited because the event can arrive before the entry is removed: while the callback runs,
    // its timeout is still counted.
    EXPECT_TRUE(waitFor([&] { return api()->pendingTimeoutCount() == 0; })) << "a fired timeout leaves the table";
    EXPECT_EQ(events.received(), std::vector<std::string>{"timeout"});
    EXPECT_TRUE(events.allOffMainThread());

    // Clearing it afterwards finds nothing and still answers true.
    EXPECT_EQ(printed(app("clearTimeout", {{"id", Value(timeoutId)}})), printed(some(Value(true))));
    // A long further advance shows that the timeout does not repeat.
    advanceAndSettle(1h);
    EXPECT_EQ(events.received().size(), 1u);
}

TEST_F(TimeoutHandlers, ZeroAndNegativeDelaysFireWithoutWaiting) {
    // The clock is not advanced here, so these must be due at once. The smallest 64-bit value is
    // included because negating it, or converting it to a finer unit, would overflow.
    for (auto milliseconds : {std::int64_t(0), std::int64_t(-250), std::numeric_limits<std::int64_t>::min()}) {
        SCOPED_TRACE(milliseconds);
        Events events;
        setTimeout(Value(milliseconds), events);
        EXPECT_TRUE(waitFor([&] { return events.received() == std::vector<std::string>{"timeout"}; }));
    }
}

TEST_F(TimeoutHandlers, ADelayBeyondTheClocksRangeIsPendingUntilCleared) {
    Events events;
    // Converting this many milliseconds to a finer unit would overflow 64 bits; wrapping round to
    // a negative delay would make it fire at once.
    auto timeoutId = setTimeout(Value(std::numeric_limits<std::int64_t>::max()), events);
    ASSERT_FALSE(timeoutId.empty());
    // 200 years are about 6.3e18 nanoseconds, which still fits a signed 64-bit count with its
    // limit near 9.2e18.
    advanceAndSettle(24h * 365 * 200);
    EXPECT_TRUE(events.received().empty());
    EXPECT_EQ(api()->pendingTimeoutCount(), 1u);
    EXPECT_EQ(printed(app("clearTimeout", {{"id", Value(timeoutId)}})), printed(some(Value(true))));
    EXPECT_EQ(api()->pendingTimeoutCount(), 0u);
    EXPECT_FALSE(events.callbacksAlive());
}

TEST_F(TimeoutHandlers, ClearingOneTimeoutLeavesTheOtherToFire) {
    Events cleared, kept;
    auto first = setTimeout(Value(100), cleared);
    auto second = setTimeout(Value(100), kept);
    EXPECT_NE(first, second);
    EXPECT_EQ(printed(app("clearTimeout", {{"id", Value(first)}})), printed(some(Value(true))));
    EXPECT_FALSE(cleared.callbacksAlive()) << "a cleared timeout lets go of its callback at once";
    // Both timeouts were due at this same moment, so the cleared one would have had its chance to
    // fire.
    clock->advance(100ms);
    ASSERT_TRUE(waitFor([&] { return kept.received() == std::vector<std::string>{"timeout"}; }));
    EXPECT_TRUE(cleared.received().empty());
}

TEST_F(TimeoutHandlers, UnloadingTheCommandCancelsItsTimeouts) {
    Events events;
    setTimeout(Value(100), events);
    setTimeout(Value(5000), events);
    // The callbacks are checked right after this call, without waiting, so the timeouts must be
    // dropped before it returns.
    hub->unloadCommand(package.launchCommand->id, [](Result<Unit>) {});
    EXPECT_FALSE(events.callbacksAlive()) << "no handler can run any more";
    // An hour passes both deadlines, 100 ms and 5 s.
    advanceAndSettle(1h);
    EXPECT_TRUE(events.received().empty());
}

TEST_F(TimeoutHandlers, BadArgumentsFailWithTheirMessages) {
    struct Case {
        const char* method;
        ValueMap arguments;
        const char* message;
    };
    // Values are not converted: 1.5 is not rounded, "100" is not parsed, true does not count as 1,
    // and null is treated like a missing value.
    const Case cases[] = {
        {"setTimeout", {}, "Missing milliseconds value"},
        {"setTimeout", {{"milliseconds", Value(1.5)}}, "Missing milliseconds value"},
        {"setTimeout", {{"milliseconds", Value("100")}}, "Missing milliseconds value"},
        {"setTimeout", {{"milliseconds", Value(true)}}, "Missing milliseconds value"},
        {"setTimeout", {{"milliseconds", Value()}}, "Missing milliseconds value"},
        {"clearTimeout", {}, "Missing id value"},
        {"clearTimeout", {{"id", Value(7)}}, "Missing id value"},
    };
    Events events;
    for (const auto& c : cases) {
        SCOPED_TRACE(Value(c.arguments).description());
        auto answer = app(c.method, c.arguments, events.callback());
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().localizedDescription(), c.message);
    }
    // A refused request must not leave an entry behind.
    EXPECT_EQ(api()->pendingTimeoutCount(), 0u);
    // An id that names no timeout is not an error, as long as it is a string.
    EXPECT_EQ(printed(app("clearTimeout", {{"id", Value("no such timeout")}})), printed(some(Value(true))));
}

// A handler that waits inside the command's callback until the test lets it go.
class Gate {
  public:
    // Waiting releases the mutex, so the test thread can look at the state and open the gate. The
    // condition is checked before sleeping and after each wake, so an early open or a spurious
    // wake does no harm.
    void enterAndWait() {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return opened_; });
    }
    void waitUntilEntered() {
        std::unique_lock lock(mutex_);
        // The time limit turns a handler that does not start into a failure instead of a hang.
        ASSERT_TRUE(changed_.wait_for(lock, 10s, [&] { return entered_; }));
    }
    // The gate stays open afterwards; a later caller passes straight through.
    void open() {
        std::lock_guard guard(mutex_);
        opened_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false; // guarded by mutex_
    bool opened_ = false;  // guarded by mutex_
};

TEST_F(TimeoutHandlers, ClearingOrUnloadingNeverWaitsForARunningHandler) {
    Gate gate;
    std::atomic<int> finished = 0;
    auto answer = app("setTimeout", {{"milliseconds", Value(0)}}, [&](Result<KolvaneAPI::CallbackParameters>) {
        gate.enterAndWait();
        ++finished;
    });
    ASSERT_TRUE(answer && *answer);
    const auto timeoutId = *(*answer)->asString();
    // From here the handler is known to be inside the callback. If clearing or unloading waited
    // for it, the test would hang, because the gate is opened after both.
    gate.waitUntilEntered();

    // Both return while the handler is still inside the command's callback.
    EXPECT_EQ(printed(app("clearTimeout", {{"id", Value(timeoutId)}})), printed(some(Value(true))));
    hub->unloadCommand(package.launchCommand->id, [](Result<Unit>) {});
    EXPECT_EQ(finished, 0);
    gate.open();
    // Clearing does not cut off a handler that has started. The wait also keeps the gate and the
    // counter alive until the handler has finished with them.
    EXPECT_TRUE(waitFor([&] { return finished == 1; }));
}

TEST_F(TimeoutHandlers, AnEventMayUseTheTimeoutsAndReleaseTheCommand) {
    // The command's callback sets another timeout, then has the command unloaded,
    // so that the firing timeout holds the last reference to its API object.
    std::atomic<bool> done = false;
    Events later;
    // Held weakly, so that the test itself does not keep the API object alive and can see it go.
    std::weak_ptr<CommandAPI> weakAPI = api();
    ASSERT_TRUE(app("setTimeout", {{"milliseconds", Value(10)}}, [&](Result<KolvaneAPI::CallbackParameters>) {
        auto held = weakAPI.lock();
        ASSERT_TRUE(held);
        // Calls back into the object that is firing: holding a non-recursive lock on the table
        // during the callback would deadlock here. The clock moves just 10 ms in this test, so the
        // new timeout does not come due.
        held->setTimeout(60'000, [] {});
        // The two are the timeout now firing and the one just set.
        EXPECT_EQ(held->pendingTimeoutCount(), 2u);
        hub->unloadCommand(package.launchCommand->id, [](Result<Unit>) {});
        done = true;
    }));
    clock->advance(10ms);
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    // The object can go only after the callback has returned and dropped its own reference, which
    // may be later than done being set.
    EXPECT_TRUE(waitFor([&] { return weakAPI.expired(); }));
}

} // namespace
} // namespace kolvane::test
