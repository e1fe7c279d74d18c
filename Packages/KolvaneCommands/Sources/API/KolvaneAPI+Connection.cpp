#include "KolvaneCommands/API/CommandAPI.hpp"
#include "KolvaneCommands/API/KolvaneAPI.hpp"

#include "KolvaneKit/Helpers/MainThread.hpp"
#include "KolvaneKit/Logging/FileLogger.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

// A loss of the connection lasts from its first interruption or invalidation
// until a service pings the launcher again, which every new service does on its
// connection. Each loss tells the user once. Restarts back off across losses: a
// service that dies soon after its ping (a command that crashes it at every
// load) is restarted after a growing delay, and only one that stayed up for a
// while makes the next restart immediate again. What the commands had running
// (timers, requests) went with the service and is cancelled.

namespace kolvane {

void KolvaneAPI::handleAPIClientConnectionInterrupted() {
    handleConnectionLoss(Loss::interrupted, currentClient());
}

void KolvaneAPI::handleAPIClientConnectionInvalidated() {
    handleConnectionLoss(Loss::invalidated, currentClient());
}

void KolvaneAPI::handleConnectionLoss(Loss loss, const std::shared_ptr<CommandAPIClientProtocol>& from) {
    const std::string title = loss == Loss::interrupted ? "Connection interrupted" : "Connection invalidated";
    bool firstOfLoss = false;
    std::vector<std::shared_ptr<CommandAPI>> lost;
    RecoveryObserver observer;
    {
        std::lock_guard guard(lock_);
        // A client that was replaced since has nothing to tell.
        if (!from || from != commandClient_) return;
        firstOfLoss = !recovery_.lossInProgress;
        if (firstOfLoss) {
            const auto greetedAt = std::exchange(recovery_.greetedAt, std::nullopt);
            if (greetedAt && DispatchTime::now() - *greetedAt >= std::chrono::duration<double>(kStableUptime))
                recovery_.restarts = 0;
        }
        recovery_.lossInProgress = true;
        if (loss == Loss::invalidated) recovery_.reconnectNeeded = true;
        for (const auto& [id, api] : commands_)
            lost.push_back(api);
        observer = recoveryObserver_;
    }
    logger().warning(title);
    // Their events could reach no script any more, and would start a service early.
    for (const auto& api : lost) {
        api->cancelHTTPRequests();
        api->clearTimeouts();
    }
    if (firstOfLoss) {
        showReloadToast(title);
        if (observer.commandLost) {
            for (const auto& api : lost)
                observer.commandLost(api->id(), api->package().commandKind() == ExtensionCommandKind::view);
        }
    }
    scheduleRecovery();
}

void KolvaneAPI::showReloadToast(std::string title) {
    mainCurrentOrAsync([manager = appManager(), title = std::move(title)] {
        // Nobody keeps this toast: it is no command's current toast.
        manager->showToast(ToastStyle::failure, title, "Reloading command...");
    });
}

void KolvaneAPI::scheduleRecovery() {
    double delay = 0;
    {
        std::lock_guard guard(lock_);
        if (!recovery_.lossInProgress || recovery_.scheduled) return;
        const int restart = recovery_.restarts++;
        if (restart > 0) delay = std::min(kFirstRetryDelay * std::pow(2.0, std::min(restart - 1, 30)), kMaxRetryDelay);
        if (delay > 0) {
            recovery_.scheduled = DispatchQueue::global(QoS::background)
                                      .asyncAfter(DispatchTime::now() + delay, [weak = weak_from_this()] {
                                          if (auto hub = weak.lock()) hub->recover(true);
                                      });
        }
    }
    if (delay == 0) recover(false);
}

void KolvaneAPI::recover(bool scheduled) {
    bool reconnect = false;
    std::shared_ptr<CommandAPIClientProtocol> client;
    {
        std::lock_guard guard(lock_);
        // Cleared when the recovery was ended, or run early by a ping.
        if (scheduled && !std::exchange(recovery_.scheduled, nullptr)) return;
        reconnect = std::exchange(recovery_.reconnectNeeded, false);
        client = commandClient_;
    }
    if (!client) return;
    if (reconnect) {
        if (auto connected = client->connect(); !connected) {
            logger().warning("Could not reconnect to the command host", connected.error());
            std::vector<ExtensionId> waiting;
            RecoveryObserver observer;
            {
                std::lock_guard guard(lock_);
                recovery_.reconnectNeeded = true;
                for (const auto& [id, api] : commands_)
                    if (api->package().commandKind() == ExtensionCommandKind::view) waiting.push_back(id);
                observer = recoveryObserver_;
            }
            // The hub tries again later; whoever waits for a reload learns why it has none now.
            if (observer.commandReloaded) {
                for (const auto& id : waiting)
                    observer.commandReloaded(id, std::unexpected(connected.error()));
            }
            scheduleRecovery();
            return;
        }
    }
    reloadViewCommands();
}

std::shared_ptr<CommandAPIClientProtocol> KolvaneAPI::endRecovery() {
    std::shared_ptr<DispatchWorkItem> pending;
    std::shared_ptr<CommandAPIClientProtocol> client;
    {
        std::lock_guard guard(lock_);
        pending = std::exchange(recovery_, Recovery{}).scheduled;
        client = commandClient_;
    }
    if (pending) pending->cancel();
    return client;
}

void KolvaneAPI::ping() {
    logger().info("pong");
    std::shared_ptr<DispatchWorkItem> waiting;
    {
        std::lock_guard guard(lock_);
        recovery_.lossInProgress = false;
        recovery_.greetedAt = DispatchTime::now();
        waiting = recovery_.scheduled;
    }
    // Another message started this service while the restart waited: the
    // waiting reload goes to it now.
    if (waiting) {
        waiting->cancel();
        recover(true);
    }
}

void KolvaneAPI::disconnect() {
    if (auto client = endRecovery()) client->disconnect();
}

void KolvaneAPI::terminate() {
    if (auto client = endRecovery()) client->terminate();
}

void KolvaneAPI::reloadViewCommands() {
    logger().info("Reloading views commands");
    std::vector<std::shared_ptr<CommandAPI>> snapshot;
    {
        std::lock_guard guard(lock_);
        for (const auto& [id, api] : commands_)
            snapshot.push_back(api);
    }
    const auto observer = recoveryObserver();
    for (const auto& api : snapshot) {
        if (api->package().commandKind() != ExtensionCommandKind::view) continue;
        if (observer.commandReloading) observer.commandReloading(api->id());
        load(api->package(), api->view(), true, [](Result<ExtensionPackage>) {});
    }
}

} // namespace kolvane
