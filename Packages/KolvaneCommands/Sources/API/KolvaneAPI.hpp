#pragma once
#include "KolvaneCommands/API/AppManager.hpp"
#include "KolvaneCommands/API/CallbackMode.hpp"
#include "KolvaneCommands/API/CommandAPIClientProtocol.hpp"
#include "KolvaneCommands/API/KolvaneCommandView.hpp"
#include "KolvaneCommands/Commands/ExtensionCommand.hpp"
#include "KolvaneCommands/Commands/ExtensionId.hpp"
#include "KolvaneCommands/Commands/ExtensionPackage.hpp"
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Dispatch/DispatchTime.hpp"
#include "Platform/Dispatch/DispatchWorkItem.hpp"
#include "Platform/Foundation/Value.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kolvane {

class CommandAPI;
class ExtensionRegistry;

// The launcher's one hub of the command API: it owns the connection to the
// command host service and the API object of every loaded command, routes each
// message of a command to its handler, and recovers from a lost connection.
class KolvaneAPI : public std::enable_shared_from_this<KolvaneAPI> {
  public:
    using CallbackMode = kolvane::CallbackMode;

    // One later event of a handler for the command's JavaScript callback.
    struct CallbackParameters {
        std::string type;
        CallbackMode mode = CallbackMode::once;
        std::optional<Value> data;
        // Receives the JavaScript callback's answer; empty when nobody waits for one.
        Completion<std::optional<Value>> completion;

        CallbackParameters(std::string type, std::optional<Value> data, CallbackMode mode,
                           Completion<std::optional<Value>> completion = nullptr)
            : type(std::move(type)), mode(mode), data(std::move(data)), completion(std::move(completion)) {}
    };
    // May be called any number of times, later, from any thread.
    using Callback = std::function<void(Result<CallbackParameters>)>;
    using MessageCompletion = Completion<std::optional<Value>>;
    // Makes the client for the hub; the client connects at once.
    using ClientFactory = std::function<std::shared_ptr<CommandAPIClientProtocol>(const std::shared_ptr<KolvaneAPI>&)>;

    // Made on first use and never released.
    static const std::shared_ptr<KolvaneAPI>& shared();

    ~KolvaneAPI();
    KolvaneAPI(const KolvaneAPI&) = delete;
    KolvaneAPI& operator=(const KolvaneAPI&) = delete;

    // What a lost connection does to the loaded commands, for a launcher that
    // follows them. Each runs on whatever thread the hub learns it on, never
    // under the hub's lock.
    struct RecoveryObserver {
        // The command went with its service: a view command waits to be loaded
        // again (`reloading`); any other has ended, its timers and requests
        // cancelled. Told at the start of each loss, and when a load or reload is
        // lost with the service before the loss itself reaches the hub.
        std::function<void(const ExtensionId&, bool reloading)> commandLost;
        // A view command's reload is being sent: whatever it shows comes later.
        std::function<void(const ExtensionId&)> commandReloading;
        // The answer to a view command's reload, or why the connection for it
        // could not be made. A reload lost with its service is not told: the loss
        // that follows loads the command again.
        std::function<void(const ExtensionId&, const Result<ExtensionPackage>&)> commandReloaded;
    };

    // Called once by the launcher, on the main thread, before anything else. A
    // second call replaces everything and releases the old client.
    void configure(std::shared_ptr<AppManager> appManager, std::shared_ptr<ExtensionRegistry> extensionRegistry,
                   const ClientFactory& makeClient);

    // The launcher's services; the process stops when the hub was never configured.
    std::shared_ptr<AppManager> appManager() const;
    std::shared_ptr<ExtensionRegistry> extensionRegistry() const;
    std::shared_ptr<CommandAPIClientProtocol> commandClient() const;

    void loadCommand(ExtensionPackage package, std::shared_ptr<KolvaneCommandView> view,
                     Completion<ExtensionPackage> completion);
    void setRecoveryObserver(RecoveryObserver observer);
    void unloadCommand(const ExtensionId& id, Completion<Unit> completion);
    std::shared_ptr<CommandAPI> api(const ExtensionId& id) const;
    // Removes the stored data of the command's extension.
    void uninstallCommand(const ExtensionCommand& command);

    // Routes one message of a command to its handler. The completion is called
    // exactly once; handlers that answer at once have answered on return.
    void dispatchMessage(std::string_view commandId, std::string_view namespaceName, std::string_view method,
                         ValueMap arguments, Callback callback, const ValueMap& callbackInfo,
                         MessageCompletion completion);
    void logException(const ExtensionId& commandId, const ValueMap& exception);
    // Write to the command's system log (debug and fault types).
    void debug(const ExtensionPackage& package, std::string_view message);
    void error(const ExtensionPackage& package, std::string_view message);
    // The service pings the launcher on every new connection.
    void ping();

    // Stop the service on purpose: neither sets off the loss recovery.
    void disconnect();
    void terminate();

    void handleAPIClientConnectionInterrupted();
    void handleAPIClientConnectionInvalidated();
    void reloadViewCommands();

    // Forgets the configuration, the commands and the connection state (tests).
    void resetForTesting();

    // Back-off between restarts of the service: the first after a service that
    // stayed up for kStableUptime (or the first ever) runs at once, each further
    // one, across losses, after kFirstRetryDelay, doubling up to kMaxRetryDelay.
    static constexpr double kFirstRetryDelay = 0.5;
    static constexpr double kMaxRetryDelay = 30;
    static constexpr double kStableUptime = 10;

  private:
    KolvaneAPI();

    enum class Loss { interrupted, invalidated };
    void load(ExtensionPackage package, std::shared_ptr<KolvaneCommandView> view, bool reload,
              Completion<ExtensionPackage> completion);
    void loadAnswered(const std::weak_ptr<CommandAPI>& loaded, bool reload, const Result<ExtensionPackage>& result);
    RecoveryObserver recoveryObserver() const;
    void handleConnectionLoss(Loss loss, const std::shared_ptr<CommandAPIClientProtocol>& from);
    void showReloadToast(std::string title);
    void scheduleRecovery();
    // `scheduled`: run by the delayed work item of a later attempt.
    void recover(bool scheduled);
    // Ends a loss in progress; returns the current client.
    std::shared_ptr<CommandAPIClientProtocol> endRecovery();
    std::shared_ptr<CommandAPI> registeredAPI(const ExtensionId& id) const;
    // The client, or none before configure.
    std::shared_ptr<CommandAPIClientProtocol> currentClient() const;

    mutable std::mutex lock_;
    // Guarded by lock_, like every field below.
    std::shared_ptr<AppManager> appManager_;
    std::shared_ptr<ExtensionRegistry> extensionRegistry_;
    std::shared_ptr<CommandAPIClientProtocol> commandClient_;
    std::unordered_map<ExtensionId, std::shared_ptr<CommandAPI>> commands_;

    RecoveryObserver recoveryObserver_;

    // A loss lasts from the first lost-connection event until a service pings
    // again. Restarts count across losses until a service stays up long enough.
    struct Recovery {
        bool lossInProgress = false;
        int restarts = 0;
        bool reconnectNeeded = false;
        std::shared_ptr<DispatchWorkItem> scheduled;
        // When the running service pinged; none while a loss lasts.
        std::optional<DispatchTime> greetedAt;
    };
    Recovery recovery_;
};

} // namespace kolvane
