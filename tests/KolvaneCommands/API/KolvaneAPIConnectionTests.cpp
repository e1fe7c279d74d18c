#include "HubTestSupport.hpp"
#include "KolvaneCommands/API/CommandAPI.hpp"
#include "KolvaneCommands/API/KolvaneAPI.hpp"
#include "Platform/Dispatch/DispatchClock.hpp"
#include "support/StandardOutputCapture.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kolvane::test {
namespace {

class KolvaneAPIConnection : public HubTest {
  protected:
    void SetUp() override {
        previousClock_ = DispatchClock::setCurrent(clock);
        HubTest::SetUp();
        hub->loadCommand(viewPackage, view, [](Result<ExtensionPackage>) {});
        hub->loadCommand(plainPackage, nullptr, [](Result<ExtensionPackage>) {});
    }
    void TearDown() override {
        HubTest::TearDown();
        DispatchClock::setCurrent(previousClock_);
    }

    // As the connection's own queue reports it.
    template <typename Report> std::string reportFromConnectionQueue(Report report) {
        return captureStandardOutput([&] { std::thread(report).join(); });
    }
    bool waitForToasts(std::size_t count) {
        return drainMainQueueUntil([&] { return appManager->toasts().size() >= count; });
    }

    std::shared_ptr<ManualDispatchClock> clock = std::make_shared<ManualDispatchClock>();
    std::shared_ptr<FakeCommandView> view = std::make_shared<FakeCommandView>();
    const ExtensionPackage viewPackage = makePackage("list", "view");
    const ExtensionPackage plainPackage = makePackage("copy", "no-view");
    const ExtensionId viewId = viewPackage.launchCommand->id;
    const ExtensionId plainId = plainPackage.launchCommand->id;

  private:
    std::shared_ptr<DispatchClock> previousClock_;
};

TEST_F(KolvaneAPIConnection, LossesTellTheUserAndReloadOnlyTheViewCommands) {
    struct Case {
        bool invalidated;
        std::string title;
        int connects;
    };
    const Case cases[] = {{false, "Connection interrupted", 0}, {true, "Connection invalidated", 1}};
    std::size_t toasts = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        hub->ping(); // a new loss
        const int connectsBefore = client->connects;
        const auto viewLoads = client->loadCount(viewId);
        std::weak_ptr<CommandAPI> oldViewAPI = hub->api(viewId);
        auto plainAPI = hub->api(plainId);

        auto output = reportFromConnectionQueue([&] { c.invalidated ? client->invalidate() : client->interrupt(); });
        EXPECT_NE(output.find(c.title), std::string::npos) << output;
        EXPECT_NE(output.find("Reloading views commands"), std::string::npos) << output;
        EXPECT_EQ(client->connects - connectsBefore, c.connects);
        EXPECT_EQ(client->loadCount(viewId), viewLoads + 1);
        EXPECT_EQ(client->loadCount(plainId), 1u);
        EXPECT_TRUE(oldViewAPI.expired());
        ASSERT_NE(hub->api(viewId), nullptr);
        EXPECT_EQ(hub->api(viewId)->view(), view);
        EXPECT_EQ(hub->api(plainId), plainAPI);

        ASSERT_TRUE(waitForToasts(++toasts));
        auto toast = appManager->toasts().back();
        EXPECT_EQ(toast->style(), ToastStyle::failure);
        EXPECT_EQ(toast->title(), c.title);
        EXPECT_EQ(toast->message(), "Reloading command...");
        EXPECT_EQ(hub->api(viewId)->currentToast(), nullptr);
    }
}

TEST_F(KolvaneAPIConnection, AToastIsShownEvenWithoutViewCommands) {
    hub->unloadCommand(viewId, [](Result<Unit>) {});
    reportFromConnectionQueue([&] { client->interrupt(); });
    ASSERT_TRUE(waitForToasts(1));
    EXPECT_EQ(client->loads().size(), 2u); // nothing sent again
}

TEST_F(KolvaneAPIConnection, ReconnectingBacksOffAndTellsTheUserOncePerLoss) {
    client->failingConnects = 3;
    std::vector<DispatchTime> attempts;
    auto recordAttempts = [&] {
        while (static_cast<int>(attempts.size()) < client->connects)
            attempts.push_back(clock->now());
    };

    reportFromConnectionQueue([&] { client->invalidate(); });
    recordAttempts();
    ASSERT_EQ(attempts.size(), 1u); // the first reconnect is immediate
    // A service that cannot be started is reported as lost again: still one loss.
    reportFromConnectionQueue([&] { client->invalidate(); });
    EXPECT_EQ(client->connects, 1);

    const auto step = std::chrono::milliseconds(50);
    for (int i = 0; i < 200 && client->connects < 4; ++i) {
        clock->advance(step);
        const int before = static_cast<int>(attempts.size());
        waitFor([&] { return client->connects > before; }, std::chrono::milliseconds(20));
        recordAttempts();
    }
    ASSERT_EQ(attempts.size(), 4u);
    const double expected[] = {0.5, 1.0, 2.0};
    for (std::size_t i = 0; i < 3; ++i) {
        const double gap = std::chrono::duration<double>(attempts[i + 1] - attempts[i]).count();
        EXPECT_GE(gap, expected[i]) << "attempt " << i + 1;
        EXPECT_LT(gap, expected[i] + 0.5) << "attempt " << i + 1;
    }
    // Only the connection that was made reloads the view command.
    ASSERT_TRUE(waitFor([&] { return client->loadCount(viewId) == 2u; }));
    drainMainQueue();
    EXPECT_EQ(appManager->toasts().size(), 1u);

    // The new service pings: the loss is over, and the next one is told again.
    hub->ping();
    reportFromConnectionQueue([&] { client->invalidate(); });
    EXPECT_EQ(client->connects, 5);
    ASSERT_TRUE(waitForToasts(2));
}

TEST_F(KolvaneAPIConnection, StoppingTheServiceOnPurposeRecoversNothing) {
    for (bool terminate : {false, true}) {
        SCOPED_TRACE(terminate ? "terminate" : "disconnect");
        terminate ? hub->terminate() : hub->disconnect();
        reportFromConnectionQueue([&] {
            client->interrupt();
            client->invalidate();
        });
        drainMainQueue();
        EXPECT_TRUE(appManager->toasts().empty());
        EXPECT_EQ(client->connects, 0);
        EXPECT_EQ(client->loads().size(), 2u);
    }
    EXPECT_EQ(client->disconnects, 1);
    EXPECT_EQ(client->terminations, 1);

    // Connecting again reports losses again.
    ASSERT_TRUE(client->connect());
    reportFromConnectionQueue([&] { client->interrupt(); });
    ASSERT_TRUE(waitForToasts(1));
}

TEST_F(KolvaneAPIConnection, EventsOfAReplacedClientAreIgnored) {
    auto old = client;
    client = std::make_shared<FakeCommandAPIClient>();
    hub->configure(appManager, nullptr, [this](const std::shared_ptr<KolvaneAPI>&) { return client; });
    reportFromConnectionQueue([&] {
        old->interrupt();
        old->invalidate();
    });
    drainMainQueue();
    EXPECT_TRUE(appManager->toasts().empty());
    EXPECT_EQ(old->connects + client->connects, 0);
}

} // namespace
} // namespace kolvane::test
