#pragma once
#include "KolvaneCommands/Commands/ExtensionId.hpp"
#include "KolvaneCommands/Commands/ExtensionPackage.hpp"
#include "KolvaneCommands/JavaScript/JSCallback.hpp"
#include "KolvaneCommands/JavaScript/JSEngines.hpp"
#include "KolvaneCommands/XPC/XPCCallbacks.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Foundation/Value.hpp"
#include "Platform/XPC/XPCLane.hpp"
#include "Platform/XPC/XPCMessageTable.hpp"
#include "Platform/XPC/XPCRemoteProxy.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace kolvane {

// The object that the service exports on each connection of the launcher
// (XPCExtensionAPIProtocol): it loads commands from package data, unloads them,
// and delivers the launcher's events to waiting JavaScript callbacks. The other
// way, every call of a command's JavaScript bridge becomes a
// dispatchMessage to the launcher and every uncaught exception a logException.
//
// One per connection, with its own engines and callbacks: a command loaded
// through one connection cannot be reached through another. Its teardown
// unloads everything the connection loaded. Requests that cannot be answered
// (an identifier that does not parse, a callback that is not registered) stay
// unanswered. Each command has a lane of its own (a serial queue) for its load,
// events, unload and the answers to its API calls, so that a command whose JavaScript is busy holds up only
// itself; ping and terminate are answered on the connection's queue at once. A
// load or an event whose JavaScript the engines' time limit stops is answered
// with the stop's text.
class XPCCommandAPI : public std::enable_shared_from_this<XPCCommandAPI> {
  public:
    // A reply block of (result, error); may be called again, the IPC layer sends only the first.
    using ResultReply = std::function<void(std::optional<Value> result, std::optional<Value> error)>;
    using TextReply = std::function<void(std::string text)>;

    // One event of an earlier API call, as the launcher sends it.
    struct CallbackEvent {
        std::string commandId;
        std::string nameSpace;
        std::string method;
        std::string id;
        std::optional<std::string> type;
        std::optional<Value> data;
        std::optional<std::string> mode;
        std::optional<Value> error;
    };

    // Logs the debug line "Init".
    static std::shared_ptr<XPCCommandAPI> make();
    // Closes (callbacks cleared, engines unloaded, "Close"), then logs "Deinit".
    ~XPCCommandAPI();
    XPCCommandAPI(const XPCCommandAPI&) = delete;
    XPCCommandAPI& operator=(const XPCCommandAPI&) = delete;

    // The exported protocol's messages, read from the wire and handed to the operations below.
    static const XPCMessageTable<XPCCommandAPI>& messageTable();

    // The launcher's exported object. Setting it sends "ping". Set once before
    // the connection is resumed and only read afterwards.
    const std::optional<XPCRemoteProxy>& xpcKolvaneAPI() const { return xpcKolvaneAPI_; }
    void setXPCKolvaneAPI(XPCRemoteProxy proxy);

    // "pong".
    void ping(const TextReply& reply);
    // Logs "Terminating XPC...", answers "Terminating" and ends the process with status 0.
    [[noreturn]] void terminate(const TextReply& reply);
    // Decodes the package's JSON and runs its launch command; answers (nil, nil)
    // once the command has initialised, or (nil, the failure's text).
    void loadCommand(const Bytes& packageData, ResultReply completion);
    void unloadCommand(const std::string& id, ResultReply completion);
    // Delivers the event to the waiting callback. A success is answered with the
    // JavaScript's answer; a failure (which the JavaScript cannot answer) with
    // (nil, nil) once delivered.
    void callback(CallbackEvent event, ResultReply completion);

    // Hands one event to a waiting callback: a present error wins, else the type
    // (and data) make a success, else "Missing callback type". Gives the
    // function's immediate return value.
    static std::optional<Value> deliverCallback(const JSCallback& callback, std::optional<std::string> type,
                                                std::optional<Value> data, std::optional<Value> error,
                                                JSCallback::ReplyBlock completion);

    const std::shared_ptr<JSEngines>& jsEngines() const { return jsEngines_; }
    const std::shared_ptr<XPCCallbacks>& callbacks() const { return callbacks_; }
    // The commands that have a lane: loaded, or with work still queued (tests).
    std::size_t laneCount();

  private:
    XPCCommandAPI();
    void close();
    // The bridge handler of one load: files the callback and sends the call to the launcher.
    void forwardAPICall(const ExtensionId& commandId, const std::string& nameSpace, const std::string& method,
                        ValueMap arguments, std::shared_ptr<JSCallback> callback,
                        std::shared_ptr<JSCallback> completion);
    void forwardException(const ExtensionId& commandId, const JSException& exception) const;
    // The launcher answers a timer's start (app.setTimeout) with the timer's
    // identifier and forgets a cleared timer without an event for its callback:
    // the service follows both, so that a cleared timer's callback is let go of
    // instead of waiting for good.
    void timerStarted(const ExtensionId& commandId, std::string timeoutId, std::string callbackId);
    void timerCleared(const ExtensionId& commandId, const std::string& timeoutId);
    void timerFired(const ExtensionId& commandId, const std::string& callbackId);
    // The serial queue of the command's work, and the connection's lane over it
    // that runs the answers to the command's API calls.
    struct Lane {
        DispatchQueue queue;
        std::shared_ptr<XPCLane> answers;
    };
    struct LaneState {
        Lane lane;
        // Blocks given to onLane that have not ended.
        int queued = 0;
    };
    // The command's lane, made when missing.
    Lane lane(const ExtensionId& commandId);
    LaneState& laneLocked(const ExtensionId& commandId);
    // Runs the block on the command's lane; without `make`, only when the
    // command has a lane (false otherwise). The lane goes once no block is
    // queued on it and the command is not loaded.
    bool onLane(const ExtensionId& commandId, bool make, DispatchQueue::Block block);
    void leftLane(const ExtensionId& commandId);
    void startLoad(ExtensionPackage package, ResultReply completion);
    void deliver(const ExtensionId& commandId, CallbackEvent event, ResultReply completion);

    // Written once before the connection is resumed, read-only afterwards.
    std::optional<XPCRemoteProxy> xpcKolvaneAPI_;
    const std::shared_ptr<JSEngines> jsEngines_;
    const std::shared_ptr<XPCCallbacks> callbacks_;
    std::mutex lanesMutex_;
    std::unordered_map<ExtensionId, LaneState> lanes_; // guarded by lanesMutex_
    std::mutex timersMutex_;
    // The callback identifier of each timer that has neither fired nor been cleared.
    std::unordered_map<ExtensionId, std::unordered_map<std::string, std::string>> timers_; // guarded by timersMutex_
};

} // namespace kolvane
