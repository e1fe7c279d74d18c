#pragma once
#include "KolvaneCommands/API/CallbackMode.hpp"
#include "KolvaneCommands/Commands/ExtensionId.hpp"
#include "KolvaneCommands/Commands/ExtensionPackage.hpp"
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/Value.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

// The hub's view of its connection to the command host service.
//
// Every completion is called exactly once: with the service's answer, or with a
// failure when there is no connection or the connection is lost before the
// answer comes (kNotConnectedMessage; in the second case wrapping the
// connection's XPCError, by which the hub knows a loss report follows), so no
// caller waits forever.
//
// The implementation reports a lost connection with connectionInterrupted()
// (the service died; the next message starts a new one) or
// connectionInvalidated() (the connection is dead for good), from its
// connection's queue. A loss that the launcher asked for, through disconnect()
// or terminate(), is not reported: nothing is told until the next connect().
class CommandAPIClientProtocol {
  public:
    static constexpr std::string_view kNotConnectedMessage = "Command host not connected";

    // One event for a JavaScript callback of a command: either type, data and
    // mode, or an error (the {"localized", "debug"} dictionary).
    struct CallbackMessage {
        std::string commandId;
        std::string namespaceName;
        std::string method;
        std::string callbackId;
        std::optional<std::string> type;
        std::optional<Value> data;
        std::optional<CallbackMode> mode;
        std::optional<Value> error;
    };

    virtual ~CommandAPIClientProtocol() = default;

    // The service's answer ("pong").
    virtual void ping(Completion<std::string> reply) = 0;
    // Loads the package's launch command in the service; completes with the
    // package as sent (manifest included).
    virtual void loadCommand(ExtensionPackage package, Completion<ExtensionPackage> completion) = 0;
    virtual void unloadCommand(const ExtensionId& id, Completion<Unit> completion) = 0;
    // Delivers one event to a JavaScript callback; completes with the
    // JavaScript's answer.
    virtual void callback(CallbackMessage message, Completion<std::optional<Value>> completion) = 0;
    // Messages on their way between the launcher and the service: requests that
    // wait for the service's answer, and the service's own messages (exception
    // reports among them) that have arrived but are not handled yet.
    virtual std::size_t messagesInFlight() const { return 0; }
    // What has come from the service so far: its bytes, counted as they arrive,
    // and its messages, counted once their length has come and again once they
    // have been handed to the queue that handles them. A message counted the first
    // time and not the second is still arriving (a large one takes a while).
    struct Arrivals {
        std::uint64_t bytes = 0;
        std::uint64_t messagesBegun = 0;
        std::uint64_t messagesHandedOver = 0;
    };
    virtual Arrivals arrivals() const { return {}; }
    // The events sent to callbacks (callback() and the hub's events alike) are
    // numbered from 1 in their order: how many have been sent, and the first of
    // them still without its answer.
    virtual std::uint64_t callbacksSent() const { return 0; }
    virtual std::optional<std::uint64_t> firstCallbackAwaited() const { return std::nullopt; }

    // Makes a new connection (a previous one is released) and reports losses
    // again. Fails when the service cannot be started.
    Result<Unit> connect();
    // Closes the connection without reporting it as lost.
    void disconnect();
    // Asks the service to end; the loss that follows is not reported.
    void terminate();

    // Set by the hub. Each runs on the connection's queue.
    void setConnectionHandlers(std::function<void()> interrupted, std::function<void()> invalidated);

  protected:
    virtual Result<Unit> makeConnection() = 0;
    virtual void closeConnection() = 0;
    virtual void requestTermination() = 0;

    // For the implementation: tell the hub that the connection was lost, unless
    // the launcher stopped it on purpose.
    void connectionInterrupted();
    void connectionInvalidated();

  private:
    std::function<void()> handler(bool interrupted);

    std::mutex mutex_;
    std::function<void()> interruptedHandler_; // guarded by mutex_
    std::function<void()> invalidatedHandler_; // guarded by mutex_
    bool stopped_ = false;                     // guarded by mutex_; set by disconnect() and terminate()
};

} // namespace kolvane
