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
// until the service pings the launcher again, which every new service does on
// its connection. The first event of a loss tells the user once and recovers at
// once; later events of the same loss (a service that cannot be started, or
// dies again at once) recover after a growing delay, so that a broken service is
// not restarted in a tight loop.

namespace kolvane {

void KolvaneAPI::handleAPIClientConnectionInterrupted() {
    std::shared_ptr<CommandAPIClientProtocol> client;
    {
        std::lock_guard guard(lock_);
        client = commandClient_;
    }
    handleConnectionLoss(Loss::interrupted, client);
}

void KolvaneAPI::handleAPIClientConnectionInvalidated() {
    std::shared_ptr<CommandAPIClientProtocol> client;
    {
        std::lock_guard guard(lock_);
        client = commandClient_;
    }
    handleConnectionLoss(Loss::invalidated, client);
}

void KolvaneAPI::handleConnectionLoss(Loss loss, const std::shared_ptr<CommandAPIClientProtocol>& from) {
    const std::string title = loss == Loss::interrupted ? "Connection interrupted" : "Connection invalidated";
    bool firstOfLoss = false;
    {
        std::lock_guard guard(lock_);
        // A client that was replaced since has nothing to tell.
        if (!from || from != commandClient_) return;
        firstOfLoss = !recovery_.lossInProgress;
        recovery_.lossInProgress = true;
        if (loss == Loss::invalidated) recovery_.reconnectNeeded = true;
    }
    logger().warning(title);
    if (firstOfLoss) showReloadToast(title);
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
        const int attempt = recovery_.attempts++;
        if (attempt > 0) delay = std::min(kFirstRetryDelay * std::pow(2.0, std::max(attempt - 1, 0)), kMaxRetryDelay);
        if (delay > 0) {
            recovery_.scheduled = DispatchQueue::global(QoS::background)
                                      .asyncAfter(DispatchTime::now() + delay, [weak = weak_from_this()] {
                                          if (auto hub = weak.lock()) hub->recover();
                                      });
        }
    }
    if (delay == 0) recover();
}

void KolvaneAPI::recover() {
    bool reconnect = false;
    std::shared_ptr<CommandAPIClientProtocol> client;
    {
        std::lock_guard guard(lock_);
        recovery_.scheduled = nullptr;
        if (!recovery_.lossInProgress) return;
        reconnect = std::exchange(recovery_.reconnectNeeded, false);
        client = commandClient_;
    }
    if (!client) return;
    if (reconnect) {
        if (auto connected = client->connect(); !connected) {
            logger().warning("Could not reconnect to the command host", connected.error());
            {
                std::lock_guard guard(lock_);
                recovery_.reconnectNeeded = true;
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
    endRecovery();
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
    for (const auto& api : snapshot) {
        if (api->package().commandKind() != ExtensionCommandKind::view) continue;
        loadCommand(api->package(), api->view(), [](Result<ExtensionPackage>) {});
    }
}

} // namespace kolvane
