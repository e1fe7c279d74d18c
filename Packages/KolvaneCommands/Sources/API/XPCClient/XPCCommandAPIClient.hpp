#pragma once
#include "KolvaneCommands/API/CommandAPIClientProtocol.hpp"
#include "KolvaneCommands/API/KolvaneAPI.hpp"
#include "KolvaneCommands/Commands/PackageLoader.hpp"
#include "KolvaneKit/Logging/Logger.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace kolvane {

class AwaitedCallbacks;
class XPCConnection;
class XPCKolvaneAPI;

// The launcher's end of the connection to the command host service: it starts
// the service executable (on the first message after connecting, and again
// after the service died), exports XPCKolvaneAPI for the service's calls and
// sends the launcher's requests. Every completion is called exactly once:
// with the service's answer, or with "Command host not connected" when there
// is no connection or it loses the request.
class XPCCommandAPIClient final : public CommandAPIClientProtocol,
                                  public std::enable_shared_from_this<XPCCommandAPIClient> {
  public:
    static constexpr std::string_view kServiceName = "kolvane-command-host";
    // A load whose service ended (crashed, killed, or ended as stopped) before it answered.
    static constexpr std::string_view kLoadInterruptedMessage = "The command host ended while the command was loading";

    struct Options {
        // The service executable; by default as defaultServiceExecutable() finds it.
        std::optional<std::filesystem::path> serviceExecutable;
        // Where the service's log goes (its standard output); this process's
        // standard error when absent. Not taken over: it must stay open and be read.
        std::optional<int> serviceOutput;
        // The lowest level of the service's log lines that this process shows:
        // the service writes none below it. Absent: as the service's defaults say.
        std::optional<Logger::Level> serviceLogLevel;
    };

    // kServiceName beside the running executable (a build tree), else in
    // "../libexec" from it (an installed tree: bin/ and libexec/ under one prefix).
    static std::filesystem::path defaultServiceExecutable();
    static std::filesystem::path defaultServiceExecutable(const std::filesystem::path& executableFolder);

    // Logs "Init" and connects at once; a failed connect is logged, and the
    // client then answers every request with "Command host not connected"
    // until connect() succeeds.
    static std::shared_ptr<XPCCommandAPIClient> make(const std::shared_ptr<KolvaneAPI>& kolvaneAPI,
                                                     Options options = {});
    // For KolvaneAPI::configure.
    static KolvaneAPI::ClientFactory factory(Options options = {});

    // Invalidates the connection without reporting it; logs "Disconnect" and "Deinit".
    ~XPCCommandAPIClient() override;
    XPCCommandAPIClient(const XPCCommandAPIClient&) = delete;
    XPCCommandAPIClient& operator=(const XPCCommandAPIClient&) = delete;

    // The reply runs on the main queue.
    void ping(Completion<std::string> reply) override;
    // Reads the manifest first when the package has none.
    void loadCommand(ExtensionPackage package, Completion<ExtensionPackage> completion) override;
    void unloadCommand(const ExtensionId& id, Completion<Unit> completion) override;
    void callback(CallbackMessage message, Completion<std::optional<Value>> completion) override;
    std::size_t messagesInFlight() const override;
    Arrivals arrivals() const override;
    std::uint64_t callbacksSent() const override;
    std::optional<std::uint64_t> firstCallbackAwaited() const override;

    const std::filesystem::path& serviceExecutable() const { return serviceExecutable_; }
    // Whether there is a connection that has not been invalidated (its service
    // may not be running yet, or may have died and be started again).
    bool isConnected() const;
    // The running service's process, if any.
    std::optional<pid_t> serviceProcessIdentifier() const;
    // How many requests to the service (events among them) still wait for its
    // answer; 0 without a connection.
    std::size_t pendingReplyCount() const;
    // The queue of the current connection's incoming calls and handlers, if connected.
    std::optional<DispatchQueue> connectionQueue() const;

  protected:
    Result<Unit> makeConnection() override;
    void closeConnection() override;
    void requestTermination() override;

  private:
    XPCCommandAPIClient(std::weak_ptr<KolvaneAPI> kolvaneAPI, std::filesystem::path serviceExecutable,
                        std::optional<int> serviceOutput, std::optional<Logger::Level> serviceLogLevel);

    struct Link {
        std::shared_ptr<XPCConnection> connection;
        std::shared_ptr<XPCKolvaneAPI> exported;
    };
    Link link() const;
    void sendLoad(ExtensionPackage package, Completion<ExtensionPackage> completion) const;
    // Handlers of connections that were replaced since report nothing.
    bool isCurrent(std::uint64_t generation) const;

    const std::weak_ptr<KolvaneAPI> kolvaneAPI_;
    const std::filesystem::path serviceExecutable_;
    const std::optional<int> serviceOutput_;
    const std::optional<Logger::Level> serviceLogLevel_;
    const PackageLoader loader_;
    // Shared with the exported object of each connection, which sends the events.
    const std::shared_ptr<AwaitedCallbacks> awaitedCallbacks_;

    mutable std::mutex linkMutex_;
    // Guarded by linkMutex_.
    Link link_;
    std::uint64_t generation_ = 0;
};

} // namespace kolvane
