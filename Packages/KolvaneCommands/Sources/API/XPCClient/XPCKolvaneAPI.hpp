#pragma once
#include "KolvaneCommands/API/CommandAPIClientProtocol.hpp"
#include "KolvaneCommands/API/KolvaneAPI.hpp"
#include "Platform/Foundation/Value.hpp"
#include "Platform/XPC/XPCMessageTable.hpp"
#include "Platform/XPC/XPCReply.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace kolvane {

class AwaitedCallbacks;
class XPCConnection;

// The object the launcher exports on its connection to the command host
// service (XPCKolvaneAPIProtocol): the service pings the launcher, hands it
// every API message of a command and reports uncaught JavaScript exceptions.
// Each message goes to the hub, held weakly; a message that arrives after the
// hub is gone gets no reply at all. The handler's later events travel back to
// the command's JavaScript callback over the same connection.
class XPCKolvaneAPI : public std::enable_shared_from_this<XPCKolvaneAPI> {
  public:
    // Logs the debug line "Init". Every event sent to a callback is filed in
    // `awaited` until it is answered (or fails), when there is one.
    static std::shared_ptr<XPCKolvaneAPI> make(std::weak_ptr<KolvaneAPI> kolvaneAPI,
                                               std::shared_ptr<AwaitedCallbacks> awaited = nullptr);
    // Logs the debug line "Deinit".
    ~XPCKolvaneAPI();
    XPCKolvaneAPI(const XPCKolvaneAPI&) = delete;
    XPCKolvaneAPI& operator=(const XPCKolvaneAPI&) = delete;

    // The exported protocol's messages, read from the wire and handed to the operations below.
    static const XPCMessageTable<XPCKolvaneAPI>& messageTable();

    // The connection this object is exported on, which reaches the service's
    // exported object. `startsService`: a connection that starts the service
    // executable, which may die and be started again. Set before the
    // connection is resumed.
    void setConnection(std::weak_ptr<XPCConnection> connection, bool startsService);

    void ping();
    // The reply is dropped when the hub is gone.
    void dispatchMessage(std::string commandId, std::string namespaceName, std::string method, ValueMap arguments,
                         std::string callbackId, const ValueMap& callbackInfo, XPCReply reply);
    void logException(std::string_view commandId, const ValueMap& exception);

    // Sends one event to a JavaScript callback in the service and completes
    // with the JavaScript's answer. Completes with "Command host not connected"
    // when the connection is gone or loses the event, and without sending when
    // `service` names the service process that holds the callback and that
    // process has ended since: a new one does not know the callback and would
    // never answer. An event that the service could not read is sent as that
    // error instead.
    void sendCallback(CommandAPIClientProtocol::CallbackMessage message, std::optional<pid_t> service,
                      Completion<std::optional<Value>> completion) const;

    // The handler's callback for one message: each event is sent to the
    // message's JavaScript callback.
    KolvaneAPI::Callback relayCallback(std::string commandId, std::string namespaceName, std::string method,
                                       std::string callbackId) const;
    // Turns the handler's result into the reply: (value, none), (none, none) or
    // (none, the error's {"localized", "debug"} dictionary).
    static void replyWithResult(Result<std::optional<Value>> result, const XPCReply& reply);

  private:
    XPCKolvaneAPI(std::weak_ptr<KolvaneAPI> kolvaneAPI, std::shared_ptr<AwaitedCallbacks> awaited);

    // The completion of an event that the launcher sends without waiting for its
    // answer: a stop at the time limit, which nothing else reports, is reported
    // as the command's exception.
    Completion<std::optional<Value>> stopReporter(std::string_view commandId) const;
    // The connection, and whether it starts the service.
    std::pair<std::shared_ptr<XPCConnection>, bool> connection() const;
    // sendCallback; an event sent instead of a refused one is never replaced again.
    void sendCallback(CommandAPIClientProtocol::CallbackMessage message, std::optional<pid_t> service,
                      std::shared_ptr<Completion<std::optional<Value>>> completion, bool replacesRefused) const;

    const std::weak_ptr<KolvaneAPI> kolvaneAPI_;
    const std::shared_ptr<AwaitedCallbacks> awaited_;
    mutable std::mutex mutex_;
    std::weak_ptr<XPCConnection> connection_; // guarded by mutex_
    bool startsService_ = true;               // guarded by mutex_
};

} // namespace kolvane
