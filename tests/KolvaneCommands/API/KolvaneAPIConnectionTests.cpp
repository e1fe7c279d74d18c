/*
 * Checks how the hub recovers when the connection to its service is lost: whom it tells, what it
 * reloads and how long it waits before it reconnects. Each test starts with two loaded commands,
 * one with a view and one without, and a clock that moves only when told. A loss is reported from
 * a separate thread that is joined; toasts then need the main queue to be drained, and delayed
 * reconnects need the clock to be advanced.
 */
#include "HubTestSupport.hpp"
#include "KolvaneCommands/API/CommandAPI.hpp"
#include "KolvaneCommands/API/KolvaneAPI.hpp"
#include "Platform/Dispatch/DispatchClock.hpp"
#include "Platform/XPC/XPCError.hpp"
#include "support/StandardOutputCapture.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace kolvane::test {
namespace {

class KolvaneAPIConnection : public HubTest {
  protected:
    void SetUp() override {
        // Installed before the hub is configured, so that no delay of the hub is measured on the
        // real clock.
        previousClock_ = DispatchClock::setCurrent(clock);
        HubTest::SetUp();
        // The fake answers both loads at once, so tests start from two recorded loads, one for
        // each command.
        hub->loadCommand(viewPackage, view, [](Result<ExtensionPackage>) {});
        hub->loadCommand(plainPackage, nullptr, [](Result<ExtensionPackage>) {});
    }
    void TearDown() override {
        HubTest::TearDown();
        // Comes after the hub's reset, so the hub never sees the real clock while it still has
        // work from the test.
        DispatchClock::setCurrent(previousClock_);
    }

    // As the connection's own queue reports it.
    template <typename Report> std::string reportFromConnectionQueue(Report report) {
        // Joining means that whatever the hub does on the reporting thread is finished on return.
        // Work it posted to the main queue is not.
        return captureStandardOutput([&] { std::thread(report).join(); });
    }
    // Satisfied by more toasts than asked for; a test that needs an exact number drains the queue
    // and compares the size afterwards.
    bool waitForToasts(std::size_t count) {
        return drainMainQueueUntil([&] { return appManager->toasts().size() >= count; });
    }

    std::shared_ptr<ManualDispatchClock> clock = std::make_shared<ManualDispatchClock>();
    // The constant is a floating-point number of seconds, while the clock advances in whole
    // nanoseconds, hence the cast.
    const std::chrono::nanoseconds stableUptime =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(KolvaneAPI::kStableUptime));
    std::shared_ptr<FakeCommandView> view = std::make_shared<FakeCommandView>();
    const ExtensionPackage viewPackage = makePackage("list", "view");
    const ExtensionPackage plainPackage = makePackage("copy", "no-view");
    // Declared after the packages, since members are initialized in declaration order and the ids
    // are read from them.
    const ExtensionId viewId = viewPackage.launchCommand->id;
    const ExtensionId plainId = plainPackage.launchCommand->id;

  private:
    std::shared_ptr<DispatchClock> previousClock_;
};

TEST_F(KolvaneAPIConnection, LossesTellTheUserAndReloadOnlyTheViewCommands) {
    // connects is the number of new connections the loss should cause: none for an interruption,
    // one for an invalidation.
    struct Case {
        bool invalidated;
        std::string title;
        int connects;
    };
    const Case cases[] = {{false, "Connection interrupted", 0}, {true, "Connection invalidated", 1}};
    std::size_t toasts = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // A new loss, after a service that stayed up: recovered at once.
        hub->ping();
        clock->advance(stableUptime);
        const int connectsBefore = client->connects;
        const auto viewLoads = client->loadCount(viewId);
        // Weak, so that the test does not keep the old object alive: its expiry shows that the hub
        // let go of it. The plain command's API is held strongly, which makes the later pointer
        // comparison reliable.
        std::weak_ptr<CommandAPI> oldViewAPI = hub->api(viewId);
        auto plainAPI = hub->api(plainId);

        auto output = reportFromConnectionQueue([&] { c.invalidated ? client->invalidate() : client->interrupt(); });
        EXPECT_NE(output.find(c.title), std::string::npos) << output;
        EXPECT_NE(output.find("Reloading views commands"), std::string::npos) << output;
        // Compared as a difference because the client and its counters are shared by both cases.
        EXPECT_EQ(client->connects - connectsBefore, c.connects);
        EXPECT_EQ(client->loadCount(viewId), viewLoads + 1);
        // An absolute count: the load from SetUp remains the only one through both losses.
        EXPECT_EQ(client->loadCount(plainId), 1u);
        EXPECT_TRUE(oldViewAPI.expired());
        ASSERT_NE(hub->api(viewId), nullptr);
        EXPECT_EQ(hub->api(viewId)->view(), view);
        EXPECT_EQ(hub->api(plainId), plainAPI);

        // Each case adds one toast, so the first waits for 1 and the second for 2, and back() is
        // the newest.
        ASSERT_TRUE(waitForToasts(++toasts));
        auto toast = appManager->toasts().back();
        EXPECT_EQ(toast->style(), ToastStyle::failure);
        EXPECT_EQ(toast->title(), c.title);
        EXPECT_EQ(toast->message(), "Reloading command...");
        // The loss toast belongs to the app and is not attached to the reloaded command.
        EXPECT_EQ(hub->api(viewId)->currentToast(), nullptr);
    }
}

TEST_F(KolvaneAPIConnection, AToastIsShownEvenWithoutViewCommands) {
    // Leaves only the command without a view, so there is nothing to reload.
    hub->unloadCommand(viewId, [](Result<Unit>) {});
    reportFromConnectionQueue([&] { client->interrupt(); });
    ASSERT_TRUE(waitForToasts(1));
    EXPECT_EQ(client->loads().size(), 2u); // nothing sent again
}

TEST_F(KolvaneAPIConnection, ReconnectingBacksOffAndTellsTheUserOncePerLoss) {
    // Attempts 1 to 3 fail and the fourth connects, which gives three gaps to measure.
    client->failingConnects = 3;
    std::vector<DispatchTime> attempts;
    // Stamps attempts not yet recorded with the present clock time, so it has to run after each
    // advance and before the next one, or an attempt would get too late a time.
    auto recordAttempts = [&] {
        while (static_cast<int>(attempts.size()) < client->connects)
            attempts.push_back(clock->now());
    };

    reportFromConnectionQueue([&] { client->invalidate(); });
    recordAttempts();
    ASSERT_EQ(attempts.size(), 1u); // the first reconnect is immediate
    // A service that cannot be started is reported as lost again: still one loss.
    reportFromConnectionQueue([&] { client->invalidate(); });
    // A retry is already waiting, so the second report neither connects at once nor adds an
    // attempt.
    EXPECT_EQ(client->connects, 1);

    const auto step = std::chrono::milliseconds(50);
    // The cap of 200 steps is 10 s of manual time, well above the 3.5 s the three delays add up
    // to, and ends the loop if reconnecting stops.
    for (int i = 0; i < 200 && client->connects < 4; ++i) {
        clock->advance(step);
        const int before = static_cast<int>(attempts.size());
        // The attempt may run on another thread after the clock moves, so it gets a little real
        // time. The result is ignored because in most steps nothing is due.
        waitFor([&] { return client->connects > before; }, std::chrono::milliseconds(20));
        recordAttempts();
    }
    ASSERT_EQ(attempts.size(), 4u);
    const double expected[] = {0.5, 1.0, 2.0};
    for (std::size_t i = 0; i < 3; ++i) {
        const double gap = std::chrono::duration<double>(attempts[i + 1] - attempts[i]).count();
        EXPECT_GE(gap, expected[i]) << "attempt " << i + 1;
        // Attempts are seen in steps of 50 ms, so a gap may read slightly long. The half second of
        // slack allows for that, yet the ranges 0.5 to 1, 1 to 1.5 and 2 to 2.5 do not overlap, so
        // a delay that failed to double would show.
        EXPECT_LT(gap, expected[i] + 0.5) << "attempt " << i + 1;
    }
    // Only the connection that was made reloads the view command.
    ASSERT_TRUE(waitFor([&] { return client->loadCount(viewId) == 2u; }));
    // Lets any surplus toast arrive before the count: four attempts, one loss, one toast.
    drainMainQueue();
    EXPECT_EQ(appManager->toasts().size(), 1u);

    // The new service pings: the loss is over, and the next one is told again.
    // A service that dies soon after its ping does not start the count afresh:
    // its restart waits longer still.
    hub->ping();
    reportFromConnectionQueue([&] { client->invalidate(); });
    ASSERT_TRUE(waitForToasts(2));
    EXPECT_EQ(client->connects, 4);
    // The doubling goes on from 2 s to 4 s: nothing may happen at 3.9 s, and the attempt is due by
    // 4.1 s.
    clock->advance(std::chrono::milliseconds(3900));
    EXPECT_FALSE(waitFor([&] { return client->connects > 4; }, std::chrono::milliseconds(50)));
    clock->advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(waitFor([&] { return client->connects == 5; }));

    // A service that stays up for a while makes the next restart immediate again.
    hub->ping();
    clock->advance(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(KolvaneAPI::kStableUptime)));
    reportFromConnectionQueue([&] { client->invalidate(); });
    // Checked without waiting or advancing the clock, because the immediate reconnect happens
    // within the report itself.
    EXPECT_EQ(client->connects, 6);
    ASSERT_TRUE(waitForToasts(3));
    drainMainQueue();
    EXPECT_EQ(appManager->toasts().size(), 3u);
}

TEST_F(KolvaneAPIConnection, ALossCancelsTheCommandsWorkAndTellsTheObserver) {
    // The flag in lost says whether the command will be reloaded; the one in reloaded says whether
    // that reload succeeded.
    std::vector<std::pair<ExtensionId, bool>> lost;
    std::vector<ExtensionId> reloading;
    std::vector<std::pair<ExtensionId, bool>> reloaded;
    std::mutex mutex;
    hub->setRecoveryObserver({
        [&](const ExtensionId& id, bool reload) {
            std::lock_guard guard(mutex);
            lost.emplace_back(id, reload);
        },
        [&](const ExtensionId& id) {
            std::lock_guard guard(mutex);
            reloading.push_back(id);
        },
        [&](const ExtensionId& id, const Result<ExtensionPackage>& result) {
            std::lock_guard guard(mutex);
            reloaded.emplace_back(id, result.has_value());
        },
    });
    auto plainAPI = hub->api(plainId);
    // The clock is not advanced in this test, so the timer cannot fire and its work can only
    // disappear by being cancelled.
    plainAPI->setTimeout(3'600'000, [] {});
    ASSERT_TRUE(plainAPI->hasPendingWork());

    reportFromConnectionQueue([&] { client->interrupt(); });
    // The command without a view stays registered, but its timer went with the service.
    EXPECT_EQ(hub->api(plainId), plainAPI);
    EXPECT_FALSE(plainAPI->hasPendingWork());
    std::lock_guard guard(mutex);
    // The order in which the commands are told is not part of the check. Sorting by id puts "copy"
    // before "list", as in the expected value.
    std::ranges::sort(lost, {}, [](const auto& entry) { return entry.first.rawValue(); });
    EXPECT_EQ(lost, (std::vector<std::pair<ExtensionId, bool>>{{plainId, false}, {viewId, true}}));
    EXPECT_EQ(reloading, std::vector<ExtensionId>{viewId});
    EXPECT_EQ(reloaded, (std::vector<std::pair<ExtensionId, bool>>{{viewId, true}}));
}

TEST_F(KolvaneAPIConnection, AReloadLostWithItsServiceIsNotAnAnswer) {
    std::vector<bool> lost;
    std::vector<bool> reloaded;
    std::mutex mutex;
    hub->setRecoveryObserver({
        [&](const ExtensionId& id, bool reload) {
            std::lock_guard guard(mutex);
            // Only the view command is followed; the plain one is told of each loss as well, with
            // false.
            if (id == viewId) lost.push_back(reload);
        },
        nullptr,
        [&](const ExtensionId&, const Result<ExtensionPackage>& result) {
            std::lock_guard guard(mutex);
            reloaded.push_back(result.has_value());
        },
    });
    // Set after SetUp's loads were answered, so the reload caused by the first loss is held at
    // index 0.
    client->holdReplies = true;
    reportFromConnectionQueue([&] { client->interrupt(); });
    ASSERT_TRUE(waitFor([&] { return client->loadCount(viewId) == 2u; }));
    // Lost as the connection loses a call, before the loss itself is reported.
    client->completeLoad(
        0, std::unexpected(KolvaneError(
               KolvaneError::Both{"Command host not connected", XPCError::make(XPCError::Code::connectionInterrupted)},
               std::source_location::current())));
    {
        std::lock_guard guard(mutex);
        // The first entry comes from the interruption, the second from the reload that failed with
        // a connection error. That failure counts as another loss, so no result is passed on.
        EXPECT_EQ(lost, (std::vector<bool>{true, true}));
        EXPECT_TRUE(reloaded.empty());
    }

    // The next service greets and is lost too: its reload fails otherwise, which
    // is the reload's answer.
    hub->ping();
    reportFromConnectionQueue([&] { client->interrupt(); });
    // Long enough for the first delayed restart, which comes after 0.5 s; the service has not been
    // up long enough to earn an immediate one.
    clock->advance(std::chrono::milliseconds(600));
    ASSERT_TRUE(waitFor([&] { return client->loadCount(viewId) == 3u; }));
    // Index 1, because the answered reload keeps slot 0. This error does not speak of a lost
    // connection, so it is reported as a failed reload and adds no entry to lost.
    client->completeLoad(1, std::unexpected(KolvaneError("Could not decode package")));
    std::lock_guard guard(mutex);
    EXPECT_EQ(lost, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(reloaded, std::vector<bool>{false});
}

TEST_F(KolvaneAPIConnection, StoppingTheServiceOnPurposeRecoversNothing) {
    for (bool terminate : {false, true}) {
        SCOPED_TRACE(terminate ? "terminate" : "disconnect");
        terminate ? hub->terminate() : hub->disconnect();
        // Both kinds of loss are reported after each way of stopping, and neither may lead to a
        // toast, a connect or a load.
        reportFromConnectionQueue([&] {
            client->interrupt();
            client->invalidate();
        });
        drainMainQueue();
        EXPECT_TRUE(appManager->toasts().empty());
        EXPECT_EQ(client->connects, 0);
        EXPECT_EQ(client->loads().size(), 2u);
    }
    // One each over both rounds: terminating does not also close the connection through
    // closeConnection().
    EXPECT_EQ(client->disconnects, 1);
    EXPECT_EQ(client->terminations, 1);

    // Connecting again reports losses again.
    ASSERT_TRUE(client->connect());
    reportFromConnectionQueue([&] { client->interrupt(); });
    ASSERT_TRUE(waitForToasts(1));
}

TEST_F(KolvaneAPIConnection, EventsOfAReplacedClientAreIgnored) {
    // Keeps the first client alive after the hub is given another, so that it can still report
    // losses.
    auto old = client;
    client = std::make_shared<FakeCommandAPIClient>();
    hub->configure(appManager, nullptr, [this](const std::shared_ptr<KolvaneAPI>&) { return client; });
    reportFromConnectionQueue([&] {
        old->interrupt();
        old->invalidate();
    });
    drainMainQueue();
    EXPECT_TRUE(appManager->toasts().empty());
    // The counters only go up, so a sum of zero means that neither client was asked to connect.
    EXPECT_EQ(old->connects + client->connects, 0);
}

} // namespace
} // namespace kolvane::test
