/*
 * Checks the rules for settling, observing and chaining promises, first on one thread and then
 * across queues and threads. The fixture collects the error texts that reach the global reporting
 * handler, which tells a silent settle from a reported one. outcome() looks at a promise as it is
 * now, while waitForOutcome() blocks until another thread has settled it. Tests about the moment a
 * body runs hold a serial queue on a semaphore, look at the promise, and only then release the
 * queue.
 */
#include "KolvaneKit/Promise/Promise.hpp"

#include "KolvaneKit/Helpers/ErrorReporting.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchSemaphore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kolvane {
namespace {

const std::string kSecondSettle = "Trying to set result of promise more than once";

// Records what reaches the program-wide reporting handler, from any thread.
class PromiseTest : public testing::Test {
  protected:
    void SetUp() override {
        Reporting::setHandler([this](const Reporting::Kind& kind) {
            std::lock_guard lock(mutex);
            if (auto* error = std::get_if<Reporting::ErrorReport>(&kind))
                reported.push_back(error->error.errorDescription());
        });
    }
    // The handler captures this and is shared by the whole program, so it has to be removed before
    // the fixture is destroyed.
    void TearDown() override { Reporting::setHandler(nullptr); }

    // Returns a copy made under the lock, so callers can compare it without holding the mutex the
    // handler needs.
    std::vector<std::string> reports() {
        std::lock_guard lock(mutex);
        return reported;
    }

    std::mutex mutex;
    std::vector<std::string> reported; // guarded by mutex
};

// The outcome of a promise when it is settled, absent while it is pending. The
// observer stays registered on a pending promise, so it keeps its own storage.
template <typename T> std::optional<Result<T>> outcome(const std::shared_ptr<Promise<T>>& promise) {
    auto seen = std::make_shared<std::optional<Result<T>>>();
    // Reading the slot straight after this call works because a settled promise calls a new
    // observer before observe() returns. A pending one leaves the slot empty.
    promise->observe([seen](const Result<T>& result) { *seen = result; });
    return *seen;
}

// Waits for the outcome of a promise settled on another thread.
template <typename T> Result<T> waitForOutcome(const std::shared_ptr<Promise<T>>& promise) {
    // Shared ownership matters here: the settling thread may still be inside signal() when this
    // function returns, so the semaphore must not be a local object.
    auto done = std::make_shared<DispatchSemaphore>();
    auto seen = std::make_shared<std::optional<Result<T>>>();
    promise->observe([done, seen](const Result<T>& result) {
        *seen = result;
        done->signal();
    });
    // The observer stores the result before it signals, so the optional is filled once wait()
    // returns and can be dereferenced without a check.
    done->wait();
    return **seen;
}

std::string errorText(const KolvaneError& error) {
    return error.errorDescription();
}

TEST_F(PromiseTest, ObserversAreCalledOnceInOrderAndLateOnesAtOnce) {
    auto promise = Promise<int>::make();
    std::vector<std::string> calls;
    promise->observe([&](const Result<int>& r) { calls.push_back("first " + std::to_string(*r)); });
    promise->observe([&](const Result<int>& r) { calls.push_back("second " + std::to_string(*r)); });
    EXPECT_TRUE(calls.empty());

    // resolve() hands back the same promise, which is what lets the tests below write
    // make()->resolve(2)->then(...).
    EXPECT_EQ(promise->resolve(7), promise);
    EXPECT_EQ(calls, (std::vector<std::string>{"first 7", "second 7"}));

    promise->observe([&](const Result<int>& r) { calls.push_back("late " + std::to_string(*r)); });
    EXPECT_EQ(calls, (std::vector<std::string>{"first 7", "second 7", "late 7"}));
    EXPECT_TRUE(reports().empty());
}

TEST_F(PromiseTest, ASecondSettleIsReportedAndChangesNothing) {
    struct Case {
        std::string name;
        std::function<void(Promise<int>&)> first, second;
        // The outcome of the first settle, which must survive the second one.
        Result<int> kept;
    };
    const Case cases[] = {
        {"resolve twice", [](auto& p) { p.resolve(1); }, [](auto& p) { p.resolve(2); }, 1},
        {"resolve then reject", [](auto& p) { p.resolve(1); }, [](auto& p) { p.reject(KolvaneError("late")); }, 1},
        {"reject then resolve", [](auto& p) { p.reject(KolvaneError("early")); }, [](auto& p) { p.resolve(2); },
         std::unexpected(KolvaneError("early"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Reports from the previous case would spoil the count. The inner scope releases the
            // lock before the promise is settled, because the handler locks the same non-recursive
            // mutex.
            std::lock_guard lock(mutex);
            reported.clear();
        }
        auto promise = Promise<int>::make();
        int calls = 0;
        promise->observe([&](const Result<int>&) { ++calls; });
        c.first(*promise);
        c.second(*promise);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(reports(), std::vector<std::string>{kSecondSettle});

        auto seen = outcome(promise);
        ASSERT_TRUE(seen);
        // This must be an ASSERT: the lines below read either the value or the error, and reading
        // the wrong side of the result is undefined.
        ASSERT_EQ(seen->has_value(), c.kept.has_value());
        if (c.kept)
            EXPECT_EQ(**seen, *c.kept);
        else
            EXPECT_EQ(errorText(seen->error()), errorText(c.kept.error()));
    }
}

TEST_F(PromiseTest, APresetValueIsReplacedByTheFirstSettleWithoutAReport) {
    // A preset value is visible to observers but leaves room for one settle: 1 is seen at first, 2
    // replaces it silently, and 3 is reported and dropped.
    auto promise = Promise<int>::make(1);
    EXPECT_EQ(*outcome(promise), 1);
    promise->resolve(2);
    EXPECT_EQ(*outcome(promise), 2);
    EXPECT_TRUE(reports().empty());
    promise->resolve(3);
    EXPECT_EQ(*outcome(promise), 2);
    EXPECT_EQ(reports(), std::vector<std::string>{kSecondSettle});
}

TEST_F(PromiseTest, ThenOnAFailureSkipsTheBodyAndTheQueue) {
    // A serial queue held busy: had the failure gone through it, the chained
    // promise could not be settled when then() returns.
    DispatchQueue queue("promise.test.blocked");
    auto gate = std::make_shared<DispatchSemaphore>();
    // The job shares ownership of the gate, so the semaphore lives as long as the job may wait on
    // it.
    queue.async([gate] { gate->wait(); });

    auto failed = Promise<int>::make()->reject(KolvaneError("no value"));
    bool called = false;
    auto chained = failed->then(queue, [&](int v) {
        called = true;
        return v;
    });
    // The outcome is taken while the queue is still blocked; taken after the signal it would no
    // longer show that the failure bypassed the queue.
    auto seen = outcome(chained);
    // The gate opens before the assertions, since a failing ASSERT leaves the test at once and
    // would otherwise leave the queue's job waiting forever.
    gate->signal();
    ASSERT_TRUE(seen);
    ASSERT_FALSE(seen->has_value());
    EXPECT_EQ(errorText(seen->error()), "no value");
    EXPECT_FALSE(called);
}

TEST_F(PromiseTest, ThenWithoutAQueueRunsBeforeReturning) {
    // outcome() does not wait, so finding "20" here means the body had run by the time then()
    // returned.
    auto chained = Promise<int>::make()->resolve(2)->then([](int v) { return std::to_string(v * 10); });
    EXPECT_EQ(*outcome(chained), "20");
}

TEST_F(PromiseTest, ThenWithAQueueRunsTheBodyOnItAfterReturning) {
    DispatchQueue queue("promise.test.then");
    auto gate = std::make_shared<DispatchSemaphore>();
    queue.async([gate] { gate->wait(); });

    // Written by the body on the queue's thread and read by the test thread, hence atomic.
    std::atomic<bool> onQueue = false;
    auto chained = Promise<int>::make()->resolve(4)->then(queue, [&, queue](int v) {
        onQueue = queue.isCurrent();
        return v + 1;
    });
    // With the gate closed the body cannot have started, so the pending state is certain and not a
    // matter of timing. EXPECT is used so that a failure still reaches the signal below.
    EXPECT_FALSE(outcome(chained)) << "the body ran before then() returned";
    gate->signal();
    // Besides checking 4 + 1 = 5, the wait ensures the body has finished with onQueue, which it
    // captured by reference, before the test leaves its scope.
    EXPECT_EQ(*waitForOutcome(chained), 5);
    EXPECT_TRUE(onQueue);
}

TEST_F(PromiseTest, ThenTakesEachFormOfBody) {
    // Each call gives a fresh promise already resolved with 3, so a body without a queue runs
    // inside then().
    auto source = [] { return Promise<int>::make()->resolve(3); };
    auto inner = Promise<std::string>::make();

    auto viaPromise = source()->then([inner](int) { return inner; });
    auto viaSuccess = source()->then([](int v) { return Result<double>(v / 2.0); });
    auto viaFailure = source()->then([](int) { return Result<double>(std::unexpected(KolvaneError("bad result"))); });
    auto viaValue = source()->then([](int v) { return v == 3; });
    // The body returns nothing but an error, so the value type of the new promise cannot be
    // deduced from it and is given explicitly.
    auto viaError = source()->then<std::string>([](int) { return KolvaneError("bad value"); });

    EXPECT_FALSE(outcome(viaPromise)) << "waits for the inner promise";
    // Settling the inner promise passes its result on to the promise that then() returned, before
    // resolve() returns.
    inner->resolve("inner");
    EXPECT_EQ(*outcome(viaPromise), "inner");
    EXPECT_EQ(*outcome(viaSuccess), 1.5);
    EXPECT_EQ(errorText(outcome(viaFailure)->error()), "bad result");
    EXPECT_EQ(*outcome(viaValue), true);
    EXPECT_EQ(errorText(outcome(viaError)->error()), "bad value");
}

TEST_F(PromiseTest, AlwaysRunsForSuccessAndFailureInEachForm) {
    auto succeeded = [] { return Promise<int>::make()->resolve(1); };
    auto failed = [] { return Promise<int>::make()->reject(KolvaneError("failed")); };
    // Turns either outcome into text, so the same body can serve the success and the failure
    // cases.
    auto describe = [](const Result<int>& r) { return r ? "value " + std::to_string(*r) : errorText(r.error()); };

    EXPECT_EQ(*outcome(succeeded()->always(describe)), "value 1");
    EXPECT_EQ(*outcome(failed()->always(describe)), "failed");
    EXPECT_EQ(*outcome(failed()->always(
                  [&](const Result<int>& r) { return Promise<std::string>::make()->resolve(describe(r) + " again"); })),
              "failed again");
    // An error returned by the body becomes the new outcome even though the source promise
    // succeeded.
    auto viaError = succeeded()->always<int>([](const Result<int>&) { return KolvaneError("replaced"); });
    EXPECT_EQ(errorText(outcome(viaError)->error()), "replaced");
}

TEST_F(PromiseTest, ChainsCarryErrorsUnchangedToAlways) {
    auto head = Promise<int>::make();
    int thenCalls = 0;
    std::optional<std::string> seenError;
    // The chain is built while head is still pending, so the rejection has to travel through both
    // then() steps after the fact. Neither body runs, and always() receives the error with its
    // text unchanged.
    auto last = head->then([&](int v) {
                        ++thenCalls;
                        return v;
                    })
                    ->then([&](int v) {
                        ++thenCalls;
                        return std::to_string(v);
                    })
                    ->always([&](const Result<std::string>& r) {
                        if (!r) seenError = errorText(r.error());
                        // Returning a plain value turns the failure back into a success, so last
                        // holds 0 and not the error.
                        return 0;
                    });
    head->reject(KolvaneError("head failed"));
    EXPECT_EQ(thenCalls, 0);
    EXPECT_EQ(seenError, "head failed");
    EXPECT_EQ(*outcome(last), 0);
}

TEST_F(PromiseTest, WrapCallsItsBodyBeforeReturning) {
    bool called = false;
    // wrap() accepts a body taking the completion itself or, as further down, an optional
    // completion. In this first form the completion is called inside the body, so the promise is
    // settled when wrap() returns.
    auto plain = Promise<int>::wrap([&](Promise<int>::Callback completion) {
        called = true;
        completion(8);
    });
    EXPECT_TRUE(called);
    EXPECT_EQ(*outcome(plain), 8);

    Promise<int>::Callback kept;
    auto optional = Promise<int>::wrap([&](std::optional<Promise<int>::Callback> completion) {
        // ASSERT_TRUE returns from this lambda only, not from the test.
        ASSERT_TRUE(completion);
        // The copy outlives the body, which lets the test settle the promise later from outside
        // wrap().
        kept = *completion;
    });
    EXPECT_FALSE(outcome(optional)) << "pending until the completion is called";
    kept(std::unexpected(KolvaneError("later")));
    EXPECT_EQ(errorText(outcome(optional)->error()), "later");
    // The completion settles the same promise again, so the call counts as a second settle: it is
    // reported and the error stays.
    kept(9);
    EXPECT_EQ(reports(), std::vector<std::string>{kSecondSettle});
    EXPECT_FALSE(outcome(optional)->has_value());
}

TEST_F(PromiseTest, ABodyReturningNoPromiseRejectsTheChain) {
    // An empty pointer could never settle the chained promise, so the chain is rejected instead of
    // staying pending.
    auto chained = Promise<int>::make()->resolve(1)->then([](int) { return std::shared_ptr<Promise<int>>(); });
    EXPECT_EQ(errorText(outcome(chained)->error()), "A chained body returned no promise");
}

// Two threads settle one promise with different values while a third chains
// onto it: every observer sees the one kept value exactly once, and the losing
// settle is reported.
TEST_F(PromiseTest, SettlingAndChainingFromSeveralThreadsAgree) {
    // Which thread wins depends on scheduling, so the race is repeated to meet different orders.
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        auto promise = Promise<int>::make();
        std::atomic<int> start = 0;
        // A spinning start gate: each thread adds one and yields until the count reaches 3, so
        // that the settles and the chaining overlap as far as possible.
        auto waitForAll = [&] {
            ++start;
            while (start.load() < 3)
                std::this_thread::yield();
        };
        // Filled by the chaining thread alone and read after it is joined, so it needs no lock.
        std::vector<std::shared_ptr<Promise<int>>> chained;
        std::thread first([&] {
            waitForAll();
            promise->resolve(1);
        });
        std::thread second([&] {
            waitForAll();
            promise->resolve(2);
        });
        std::thread chaining([&] {
            waitForAll();
            for (int i = 0; i < 20; ++i)
                chained.push_back(
                    promise->then([](int v) { return v * 100; })->always([](const Result<int>& r) { return *r + 1; }));
        });
        // All three threads use locals of this round by reference and must end before the round
        // does. After the joins the promise is settled and every chain on it has run, since no
        // queue is involved.
        first.join();
        second.join();
        chaining.join();

        auto kept = *outcome(promise);
        ASSERT_TRUE(kept);
        ASSERT_TRUE(*kept == 1 || *kept == 2);
        for (const auto& each : chained) {
            int calls = 0;
            each->observe([&](const Result<int>& r) {
                ++calls;
                // Both steps must have used the kept value: 1 gives 1 * 100 + 1 = 101, and 2 gives
                // 201.
                EXPECT_EQ(*r, *kept * 100 + 1);
            });
            EXPECT_EQ(calls, 1);
        }
    }
    // Every round has exactly one losing settle, and nothing clears the reports between rounds, so
    // there are as many as rounds.
    EXPECT_EQ(reports(), std::vector<std::string>(kRounds, kSecondSettle));
}

TEST_F(PromiseTest, ChainsAcrossQueuesDeliverEveryOutcome) {
    // On a concurrent queue the bodies of different chains may overlap and finish in any order;
    // the results are therefore checked per chain.
    DispatchQueue queue("promise.test.chain", QoS::default_, DispatchQueue::Attributes::concurrent);
    constexpr int kCount = 100;
    std::vector<std::shared_ptr<Promise<int>>> heads, tails;
    for (int i = 0; i < kCount; ++i) {
        heads.push_back(Promise<int>::make());
        tails.push_back(
            heads.back()->then(queue, [](int v) { return v * 2; })->then(queue, [](int v) { return v + 1; }));
    }
    // The heads are settled from another thread while this one may already be waiting on a tail.
    std::thread settler([&] {
        for (int i = 0; i < kCount; ++i)
            heads[i]->resolve(i);
    });
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(*waitForOutcome(tails[i]), i * 2 + 1);
    settler.join();
    EXPECT_TRUE(reports().empty());
}

} // namespace
} // namespace kolvane
