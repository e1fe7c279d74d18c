#pragma once
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Foundation/FileDescriptor.hpp"
#include "Platform/Foundation/Process.hpp"
#include "Platform/XPC/XPCInterface.hpp"
#include "Platform/XPC/XPCMessageTable.hpp"
#include "Platform/XPC/XPCRemoteProxy.hpp"
#include "Platform/XPC/XPCReply.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kolvane {

class XPCChannel;
class XPCFrameReader;
struct XPCFrameReaderCounters;
class XPCLane;
class XPCReadingCrew;
struct XPCFrame;

// One end of a connection between two processes (or two parts of one process in
// tests): exported object, remote proxies, and the handlers of its end.
//
// Incoming calls run in order on the connection's serial queue; replies to this
// side's calls and proxy error handlers run on a separate serial reply queue, so
// that a handler busy on the connection's queue never blocks a reply. Nothing is
// sent or delivered before resume(); messages sent earlier wait for it.
//
// A connection to a service executable starts the service on the first message
// after resume(), with one end of a socket pair as its descriptor 3 and its
// standard output on this process's standard error, and reaps it when it ends.
// If the service dies while the connection is valid, that is an interruption:
// the interruption handler runs and the next message starts a new service.
// invalidate(), a failed start or a protocol error from the peer (an oversized
// frame, bad CBOR, a bad envelope, an unknown selector) invalidate it: the
// invalidation handler runs once and the connection is dead for good. A
// connection over a given socket has no service to restart: its end is an
// invalidation. Either way each pending call fails through its proxy's error
// handler. What this side sends is always readable by the peer (see XPCFrame):
// a call the writer refuses fails alone, and a reply it refuses is replaced by
// {"error": why}.
class XPCConnection : public std::enable_shared_from_this<XPCConnection> {
  public:
    // The services get `serviceOutput` as their standard output (their log): this
    // process's standard error by default. The descriptor is not taken over and
    // must stay open, and read, while services may run. `environment` holds
    // variables that the services get on top of (or instead of) this process's.
    static std::shared_ptr<XPCConnection> makeServiceConnection(std::filesystem::path executable,
                                                                int serviceOutput = kStandardError,
                                                                std::map<std::string, std::string> environment = {});
    // Over one end of a connected stream socket, whose other end is the peer.
    static std::shared_ptr<XPCConnection> makeWithSocket(FileDescriptor socket, std::string label = "socket");
    ~XPCConnection();

    // Sends SIGTERM, then SIGCONT so that a stopped one acts on it, to every
    // service process that a connection of this process started and has not reaped yet. Safe in a signal handler: for a
    // launcher that ends by a signal, whose services must not outlive it. A service
    // that then ends by that signal (or by the SIGKILL of endRunningServices) is
    // logged as an end asked for, at debug level; any other failed end is an error.
    static void terminateRunningServices();
    // The same, then waits up to `grace` for them to end and kills those that did
    // not (a stopped or stuck service acts on no SIGTERM). Not for a signal handler.
    static void endRunningServices(std::chrono::milliseconds grace);

    // Two connected, close-on-exec stream sockets.
    static Expected<std::pair<FileDescriptor, FileDescriptor>> makeSocketPair();

    const std::string& label() const { return label_; }
    // The queue of incoming calls and of the interruption and invalidation handlers.
    const DispatchQueue& queue() const { return queue_; }

    // The object whose messages the peer may send: the table says which. Held
    // strongly until the connection is invalidated.
    template <typename Object>
    void setExportedObject(std::shared_ptr<Object> object, const XPCMessageTable<Object>& table) {
        auto* raw = object.get();
        setExported(table.interface(), std::move(object),
                    [raw, table](const std::string& selector, XPCArguments& arguments, XPCReply reply) {
                        table.dispatch(*raw, selector, arguments, std::move(reply));
                    });
    }
    void setRemoteObjectInterface(XPCInterface interface);
    XPCRemoteProxy remoteObjectProxy();
    XPCRemoteProxy remoteObjectProxyWithErrorHandler(XPCRemoteProxy::ErrorHandler handler);

    void setInterruptionHandler(std::function<void()> handler);
    void setInvalidationHandler(std::function<void()> handler);
    // Called with the end of each service process this connection started, once reaped.
    void setServiceTerminationHandler(std::function<void(Process::Termination)> handler);

    // Treats a service that leaves a call of `selector` (a message with a text
    // reply and no arguments) unanswered for `grace` as lost: it is killed, which
    // interrupts the connection as its death would. A running service gets such a
    // call every `interval` once the previous one was answered; none is sent
    // while no service runs, so this never starts one.
    void setLivenessCheck(std::string selector, std::chrono::milliseconds interval, std::chrono::milliseconds grace);

    void resume();
    void invalidate();

    bool isValid() const;
    // How many calls sent with a reply block still wait for their reply.
    std::size_t pendingReplyCount() const;
    // How many calls of the peer have arrived and not been handled yet.
    std::size_t unhandledCallCount() const { return unhandledCalls_->load(); }
    // What has come from the peer so far, for a wait that must not cut a large
    // message in half: its bytes count as they arrive. A frame is begun once its
    // length has been read, and handed over once its call or reply has gone to the
    // queue that runs it (ahead of any block queued there after it).
    struct Arrivals {
        std::uint64_t bytes = 0;
        std::uint64_t framesBegun = 0;
        std::uint64_t framesHandedOver = 0;
    };
    Arrivals arrivals() const;
    // The running service's process, if any.
    std::optional<pid_t> processIdentifier() const;

    static constexpr int kStandardError = 2;

  private:
    friend class XPCRemoteProxy;
    friend class XPCReply;
    friend class XPCListener;

    using Dispatcher = std::function<void(const std::string&, XPCArguments&, XPCReply)>;
    using PendingBlock = std::variant<std::monostate, XPCTextReply, XPCResultReply>;
    struct Exported {
        XPCInterface interface;
        std::shared_ptr<void> object;
        Dispatcher dispatch;
    };
    struct PendingCall {
        std::uint64_t generation = 0;
        std::shared_ptr<const XPCRemoteProxy::ErrorHandler> errorHandler;
        PendingBlock block;
        // Where the reply or the failure runs; null for replyLane_.
        std::shared_ptr<XPCLane> lane;
    };
    // A frame sent before resume(); a one-way message keeps its error handler here.
    struct HeldFrame {
        Bytes payload;
        std::shared_ptr<const XPCRemoteProxy::ErrorHandler> oneWayErrorHandler;
    };

    XPCConnection(std::string label, std::optional<std::filesystem::path> executable,
                  int serviceOutput = kStandardError, std::map<std::string, std::string> environment = {});

    void setExported(XPCInterface interface, std::shared_ptr<void> object, Dispatcher dispatch);
    void send(std::string_view selector, XPCArguments arguments, PendingBlock block,
              std::shared_ptr<const XPCRemoteProxy::ErrorHandler> errorHandler,
              std::shared_ptr<XPCLane> replyLane = nullptr);
    // The lane that runs the call's reply, or its failure.
    const std::shared_ptr<XPCLane>& laneOf(const PendingCall& call) const;
    void sendReply(const XPCReply::State& reply, XPCArguments arguments);
    // Fails a call that the writer would not send: its error handler gets the
    // refusal, then a result reply (absent, the reason).
    void refuse(PendingCall call, std::string reason) const;
    // Starts the service; writeMutex_ is held. Null when it could not (then the connection is invalid).
    std::shared_ptr<XPCChannel> startService();
    void startReading(std::shared_ptr<XPCChannel> channel);
    // One turn of a reader thread: reads and delivers frames until another thread
    // takes the turn over (true) or the reading ends (false).
    static bool readTurn(const std::weak_ptr<XPCConnection>& weak, const std::shared_ptr<XPCChannel>& channel,
                         XPCFrameReader& reader, XPCReadingCrew& crew);
    // What the reader does after one frame: go on or stop, and drain a lane first
    // when the frame's delivery found it idle.
    struct Delivery {
        bool keepReading = true;
        std::shared_ptr<XPCLane> lane;
    };
    // The reader's handling of one frame.
    Delivery receive(const XPCChannel& channel, XPCFrame frame);
    void channelEnded(const std::shared_ptr<XPCChannel>& channel, const std::string& why);
    // `byOwner`: the owner's invalidate(), whose lost calls are no fault.
    void invalidate(std::optional<std::string> protocolError, bool byOwner = false);
    void fail(std::vector<PendingCall> calls, ErrorPtr error) const;
    // Runs the error handler, then completes a result reply with (absent, "Connection lost").
    static void failCall(PendingCall& call, const ErrorPtr& error);
    // The error of a message lost with the current service.
    ErrorPtr lostError() const;
    // `endRequested`: this process sent it the signal to end (terminateRunningServices, endRunningServices).
    void serviceTerminated(pid_t pid, const Expected<Process::Termination>& termination, bool endRequested);
    // One look of the liveness check: sends the next call, or ends a service that left the last one unanswered.
    void checkLiveness();
    void sendLivenessCall(std::uint64_t generation);
    void setClosedObserver(std::function<void()> observer);
    // Runs once, on the thread that invalidates the connection, before anything
    // queued: for a process whose one connection is its reason to be, which must
    // end even while a handler of the connection never returns.
    void setInvalidatedObserver(std::function<void()> observer);

    const std::string label_;
    // Absent for a connection over a given socket.
    const std::optional<std::filesystem::path> executable_;
    const int serviceOutput_ = kStandardError;
    // Set in the services' environment; empty: they inherit this process's as it is.
    const std::map<std::string, std::string> serviceEnvironment_;
    const DispatchQueue queue_;
    const DispatchQueue replyQueue_;
    // Everything this connection runs on queue_ and on replyQueue_ goes through these, in order.
    const std::shared_ptr<XPCLane> callLane_;
    const std::shared_ptr<XPCLane> replyLane_;

    // Serialises whole frames on the socket, and starting the service; taken before stateMutex_.
    std::mutex writeMutex_;
    mutable std::mutex stateMutex_;
    // Guarded by stateMutex_.
    bool resumed_ = false;
    bool invalidated_ = false;
    // By the owner's invalidate(): what is lost with it was given up on purpose.
    bool invalidatedByOwner_ = false;
    std::shared_ptr<XPCChannel> channel_;
    // The service instance of channel_, or of the next one while there is none.
    std::uint64_t generation_ = 1;
    std::uint64_t nextSeq_ = 1;
    std::map<std::uint64_t, PendingCall> pending_;
    std::vector<HeldFrame> held_;
    std::optional<XPCInterface> remoteInterface_;
    std::shared_ptr<Exported> exported_;
    std::function<void()> interruptionHandler_;
    std::function<void()> invalidationHandler_;
    std::shared_ptr<std::function<void(Process::Termination)>> terminationHandler_;
    std::function<void()> closedObserver_;
    std::function<void()> invalidatedObserver_;
    struct LivenessCheck {
        std::string selector;
        std::chrono::milliseconds interval;
        std::chrono::milliseconds grace;
    };
    // The call of the liveness check that waits for its answer: its service and seq.
    struct LivenessCall {
        std::uint64_t generation = 0;
        std::optional<std::uint64_t> seq;
        std::chrono::steady_clock::time_point sentAt;
    };
    std::optional<LivenessCheck> liveness_;
    // Shared with the blocks that hand the calls over, which may outlive the connection.
    const std::shared_ptr<std::atomic<std::size_t>> unhandledCalls_ = std::make_shared<std::atomic<std::size_t>>(0);
    // Shared with the reader threads.
    const std::shared_ptr<XPCFrameReaderCounters> received_;
    std::optional<LivenessCall> livenessCall_;
};

} // namespace kolvane
