/*
 * Carries calls and replies over a stream socket, either to a service process started on demand or
 * to a peer whose socket is handed in. send numbers a call, parks it in pending_ when it wants a
 * reply and writes its frame; a reader crew for each channel decodes what arrives and hands it to
 * a lane, where the handlers run. When a channel ends, a connection with an executable fails the
 * calls of that generation and starts a new service on the next send, while one without is
 * invalidated for good. Code that needs both locks takes writeMutex_ before stateMutex_.
 */
#include "Platform/XPC/XPCConnection.hpp"

#include "Platform/XPC/XPCChannel.hpp"
#include "Platform/XPC/XPCError.hpp"
#include "Platform/XPC/XPCFrame.hpp"
#include "Platform/XPC/XPCLane.hpp"
#include "Platform/XPC/XPCLog.hpp"
#include "Platform/XPC/XPCReadingCrew.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace kolvane {
namespace {

// The alternative held tells which reply the sender is ready for; send compares it with the
// interface's declaration, so monostate stands for a one-way message.
XPCReplyKind kindOf(const std::variant<std::monostate, XPCTextReply, XPCResultReply>& block) {
    if (std::holds_alternative<XPCTextReply>(block)) return XPCReplyKind::text;
    if (std::holds_alternative<XPCResultReply>(block)) return XPCReplyKind::resultAndError;
    return XPCReplyKind::none;
}

// The services started and not yet reaped, 0 for a free slot: lock-free, so that
// a signal handler may read them. A service is forgotten before it is reaped, so
// that its number is never signalled once the system may give it to another process.
std::array<std::atomic<pid_t>, 64> runningServices{};
// Beside each slot: the service that this process asked to end (its number, else
// 0), so that the end it asked for is not reported as a failure.
std::array<std::atomic<pid_t>, 64> endRequested{};

// Claims the first free slot. The exchange succeeds only where the slot still holds 0, so two
// threads that start services cannot take the same one. With all 64 slots in use the service still
// runs, but terminateRunningServices and endRunningServices do not reach it.
void rememberService(pid_t pid) {
    for (auto& slot : runningServices) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, pid)) return;
    }
    XPCLog::write(OSLogType::error, fmt::format("Too many services to end with this process; not tracking {}", pid));
}

// Whether this process had asked the service to end.
bool forgetService(pid_t pid) {
    for (std::size_t index = 0; index < runningServices.size(); ++index) {
        if (runningServices[index].load() != pid) continue;
        // The request is read and cleared before the slot is freed, so that the next service to
        // take the slot does not inherit it.
        const bool requested = endRequested[index].exchange(0) == pid;
        runningServices[index].store(0);
        return requested;
    }
    return false;
}

// How a service ended, and whether this process had asked for that. The request is read before the
// reap, because forgetting the service clears it.
struct Reaped {
    Expected<Process::Termination> termination;
    bool endRequested = false;
};

Reaped reap(pid_t pid) {
    // Waits for its end without reaping it first: until then it stays known, and
    // ended with this process (a stopped service does not end by itself).
    siginfo_t info{};
    // WNOWAIT leaves the ended process as a zombie, so its number cannot be reused until
    // Process::wait collects it below. An interrupted wait is simply repeated.
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    const bool requested = forgetService(pid);
    return {Process::wait(pid), requested};
}

// Sends the signal to the service in the slot, noting first that this process asked for its end.
void endService(std::size_t index, int signal) {
    const pid_t pid = runningServices[index].load();
    // 0 marks a free slot, and kill with 0 would signal this process's own group.
    if (pid <= 0) return;
    endRequested[index].store(pid);
    ::kill(pid, signal);
}

} // namespace

// Touches only atomics and kill, with no lock or allocation, because a signal handler may call it.
// SIGCONT follows SIGTERM since a stopped process does not act on SIGTERM until it is continued.
void XPCConnection::terminateRunningServices() {
    for (std::size_t index = 0; index < runningServices.size(); ++index) {
        endService(index, SIGTERM);
        if (pid_t pid = runningServices[index].load(); pid > 0) ::kill(pid, SIGCONT);
    }
}

// Asks the tracked services to end, looks every 10 ms until none is running or the grace is over,
// and kills those left. With a grace of 0 the loop never sleeps, so a service still running is
// killed at once.
void XPCConnection::endRunningServices(std::chrono::milliseconds grace) {
    terminateRunningServices();
    // Ended but not reaped yet counts as ended: the reader that reaps it may be slow.
    auto running = [] {
        std::vector<pid_t> pids;
        for (auto& slot : runningServices) {
            pid_t pid = slot.load();
            siginfo_t info{};
            // With WNOHANG, waitid returns 0 both for an ended child and for one still running;
            // si_pid stays 0 only for the latter. WNOWAIT leaves the reaping to the reader.
            if (pid > 0 && ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == 0)
                pids.push_back(pid);
        }
        return pids;
    };
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!running().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (pid_t pid : running()) {
        XPCLog::write(OSLogType::error, fmt::format("service process {} did not end in time; killing it", pid));
        // The slot is looked up again because the service may have been forgotten since the list
        // was made; then no slot matches and no signal is sent.
        for (std::size_t index = 0; index < runningServices.size(); ++index)
            if (runningServices[index].load() == pid) endService(index, SIGKILL);
    }
}

// The first call starts the repeating check. A later one only replaces the selector, interval and
// grace, since a second timer chain would double the looks. The timer holds the connection weakly
// and so does not keep it alive.
void XPCConnection::setLivenessCheck(std::string selector, std::chrono::milliseconds interval,
                                     std::chrono::milliseconds grace) {
    {
        std::lock_guard state(stateMutex_);
        const bool started = liveness_.has_value();
        liveness_ = LivenessCheck{std::move(selector), interval, grace};
        if (started) return;
    }
    DispatchQueue::global(QoS::utility).asyncAfter(interval, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->checkLiveness();
    });
}

// One look of the liveness timer. A service has at most one liveness call under way: if its
// generation has none, one is started; if the call is older than the grace, the service is killed;
// otherwise the look just waits. With an interval of 1 s and a grace of 3 s, a call started at the
// first look and never answered gets the service killed at about the fourth or fifth.
void XPCConnection::checkLiveness() {
    std::unique_lock state(stateMutex_);
    // Returning without scheduling another look is what ends the timer once the connection is
    // invalidated.
    if (invalidated_ || !liveness_) return;
    const auto interval = liveness_->interval;
    const auto now = std::chrono::steady_clock::now();
    const auto pid = channel_ ? channel_->pid() : std::nullopt;
    // There is no pid between two services or on a handed-in socket. Nothing can be killed then,
    // but the timer goes on for a later service.
    if (pid) {
        const auto generation = channel_->generation();
        if (!livenessCall_ || livenessCall_->generation != generation) {
            // seq stays empty until the frame is about to be written. sentAt already counts from
            // now, so that a writer stuck behind writeMutex_ because the service reads nothing
            // still runs into the grace.
            livenessCall_ = LivenessCall{generation, std::nullopt, now};
            // Another thread writes: a frame to a stopped service may block its writer.
            DispatchQueue::global(QoS::utility).async([weak = weak_from_this(), generation] {
                if (auto self = weak.lock()) self->sendLivenessCall(generation);
            });
        } else if (now - livenessCall_->sentAt >= liveness_->grace) {
            XPCLog::write(OSLogType::error,
                          fmt::format("{}: the service (process {}) has not answered for {} ms; ending it", label_,
                                      *pid, liveness_->grace.count()));
            // With the call cleared, the next look starts afresh instead of killing the same
            // process again. This kill is not noted in endRequested, so by itself it is logged as
            // a failure by serviceTerminated.
            livenessCall_.reset();
            // Under the lock: the service is not reaped while it is the current one's.
            ::kill(*pid, SIGKILL);
        }
    }
    state.unlock();
    DispatchQueue::global(QoS::utility).asyncAfter(interval, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->checkLiveness();
    });
}

// Runs on a background queue and checks everything again once it has the locks: while it waited
// for writeMutex_, the service may have been replaced or the liveness call dropped. A call meant
// for generation 1 is thus not sent to the service of generation 2.
void XPCConnection::sendLivenessCall(std::uint64_t generation) {
    std::unique_lock write(writeMutex_);
    std::unique_lock state(stateMutex_);
    if (invalidated_ || !liveness_ || !channel_ || channel_->generation() != generation || !livenessCall_ ||
        livenessCall_->generation != generation || livenessCall_->seq)
        return;
    auto payload = XPCFrame::encodeCallPayload(nextSeq_, liveness_->selector, {}, true);
    if (!payload) return;
    // The number comes from the counter that ordinary calls use, so a reply can belong to only one
    // of them. It is stored before the write, as the answer may arrive before writePayload
    // returns.
    livenessCall_->seq = nextSeq_++;
    // The wait counts from the write: one held up behind a large frame is the service's delay too.
    livenessCall_->sentAt = std::chrono::steady_clock::now();
    // The state lock is released before the write, which may block for long; the reader and
    // checkLiveness need that lock in the meantime.
    auto channel = channel_;
    state.unlock();
    if (!XPCFrame::writePayload(channel->socket(), *payload)) channel->shutdown();
}

// Incoming calls and replies get separate queues and lanes, so that a reply can be handled while a
// call's handler is still running.
XPCConnection::XPCConnection(std::string label, std::optional<std::filesystem::path> executable, int serviceOutput,
                             std::map<std::string, std::string> environment)
    : label_(std::move(label)), executable_(std::move(executable)), serviceOutput_(serviceOutput),
      serviceEnvironment_(std::move(environment)), queue_("xpc.connection." + label_),
      replyQueue_("xpc.connection." + label_ + ".replies"), callLane_(std::make_shared<XPCLane>(queue_)),
      replyLane_(std::make_shared<XPCLane>(replyQueue_)), received_(std::make_shared<XPCFrameReaderCounters>()) {}

// No process is started here. That happens in resume when messages are already held, or else at
// the first send after it.
std::shared_ptr<XPCConnection> XPCConnection::makeServiceConnection(std::filesystem::path executable, int serviceOutput,
                                                                    std::map<std::string, std::string> environment) {
    auto label = executable.filename().string();
    return std::shared_ptr<XPCConnection>(
        new XPCConnection(std::move(label), std::move(executable), serviceOutput, std::move(environment)));
}

// The channel has no pid, so there is nothing to reap or check for liveness, and as executable_ is
// empty the end of the socket invalidates the connection.
std::shared_ptr<XPCConnection> XPCConnection::makeWithSocket(FileDescriptor socket, std::string label) {
    std::shared_ptr<XPCConnection> connection(new XPCConnection(std::move(label), std::nullopt));
    connection->channel_ = std::make_shared<XPCChannel>(std::move(socket), 1, std::nullopt);
    return connection;
}

XPCConnection::~XPCConnection() {
    // Nothing else holds the connection now, but its calls may still wait for replies.
    if (channel_) channel_->shutdown();
    std::vector<PendingCall> calls;
    for (auto& [seq, call] : pending_)
        calls.push_back(std::move(call));
    // The blocks that fail queues hold the call itself and its error, not the connection, so they
    // can run after it is gone.
    fail(std::move(calls), XPCError::closedByOwner());
}

Expected<std::pair<FileDescriptor, FileDescriptor>> XPCConnection::makeSocketPair() {
    int fds[2];
    // Close-on-exec keeps both ends out of unrelated child processes; a copy of the service's end
    // held there would hide the end of the stream from this side.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return std::unexpected(makePOSIXError("Could not make a socket pair"));
    return std::pair{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

void XPCConnection::setExported(XPCInterface interface, std::shared_ptr<void> object, Dispatcher dispatch) {
    // Shared, so that each queued call keeps the interface, object and dispatcher it arrived with,
    // even when setExported replaces them or invalidate lets them go.
    auto exported = std::make_shared<Exported>(Exported{std::move(interface), std::move(object), std::move(dispatch)});
    std::lock_guard lock(stateMutex_);
    if (!invalidated_) exported_ = std::move(exported);
}

void XPCConnection::setRemoteObjectInterface(XPCInterface interface) {
    std::lock_guard lock(stateMutex_);
    remoteInterface_ = std::move(interface);
}

XPCRemoteProxy XPCConnection::remoteObjectProxy() {
    return XPCRemoteProxy(weak_from_this(), nullptr);
}

XPCRemoteProxy XPCConnection::remoteObjectProxyWithErrorHandler(XPCRemoteProxy::ErrorHandler handler) {
    return XPCRemoteProxy(weak_from_this(),
                          handler ? std::make_shared<const XPCRemoteProxy::ErrorHandler>(std::move(handler)) : nullptr);
}

void XPCConnection::setInterruptionHandler(std::function<void()> handler) {
    std::lock_guard lock(stateMutex_);
    if (!invalidated_) interruptionHandler_ = std::move(handler);
}

void XPCConnection::setInvalidationHandler(std::function<void()> handler) {
    std::lock_guard lock(stateMutex_);
    // After invalidation the handler is dropped: invalidate has already taken the one it runs, so
    // a later one would never be called and would only keep its captures alive.
    if (!invalidated_) invalidationHandler_ = std::move(handler);
}

void XPCConnection::setServiceTerminationHandler(std::function<void(Process::Termination)> handler) {
    std::lock_guard lock(stateMutex_);
    // Shared, so that serviceTerminated can copy it under the lock and run it later on the call
    // lane. It is accepted even after invalidation, because the service is reaped after that and
    // its end is still reported.
    terminationHandler_ =
        handler ? std::make_shared<std::function<void(Process::Termination)>>(std::move(handler)) : nullptr;
}

void XPCConnection::setClosedObserver(std::function<void()> observer) {
    std::lock_guard lock(stateMutex_);
    closedObserver_ = std::move(observer);
}

void XPCConnection::setInvalidatedObserver(std::function<void()> observer) {
    std::lock_guard lock(stateMutex_);
    invalidatedObserver_ = std::move(observer);
}

bool XPCConnection::isValid() const {
    std::lock_guard lock(stateMutex_);
    return !invalidated_;
}

std::size_t XPCConnection::pendingReplyCount() const {
    std::lock_guard lock(stateMutex_);
    return pending_.size();
}

XPCConnection::Arrivals XPCConnection::arrivals() const {
    // Handed over first: a frame counted there is counted as begun too.
    const std::uint64_t handedOver = received_->framesHandedOver;
    return {received_->bytes.load(std::memory_order_relaxed), received_->framesBegun, handedOver};
}

std::optional<pid_t> XPCConnection::processIdentifier() const {
    std::lock_guard lock(stateMutex_);
    return channel_ ? channel_->pid() : std::nullopt;
}

ErrorPtr XPCConnection::lostError() const {
    // Tells the caller whether sending again can help: a valid connection with an executable can
    // start another service, while otherwise the loss is final.
    bool interrupted = executable_ && isValid();
    return XPCError::make(interrupted ? XPCError::Code::connectionInterrupted : XPCError::Code::connectionInvalid);
}

// Opens the connection for traffic; a second call, or one after invalidation, does nothing.
// writeMutex_ is held to the end, so a send on another thread writes its frame after the held ones
// and the order of sending is kept.
void XPCConnection::resume() {
    std::unique_lock write(writeMutex_);
    std::unique_lock state(stateMutex_);
    if (resumed_ || invalidated_) return;
    resumed_ = true;
    auto held = std::move(held_);
    auto channel = channel_;
    state.unlock();

    // A handed-in socket is read from now on, whether or not messages wait. A service is started
    // only for held messages; otherwise the first send starts it.
    if (channel)
        startReading(channel);
    else if (!held.empty())
        channel = startService();
    for (auto it = held.begin(); channel && it != held.end(); ++it) {
        if (XPCFrame::writePayload(channel->socket(), it->payload)) continue;
        // The reader fails the calls that wait for replies; one-way messages fail here.
        channel->shutdown();
        std::vector<PendingCall> calls;
        // Covers the frame that failed and those after it; the earlier ones were written and count
        // as sent.
        for (; it != held.end(); ++it) {
            if (it->oneWayErrorHandler) calls.push_back(PendingCall{0, std::move(it->oneWayErrorHandler), {}, nullptr});
        }
        fail(std::move(calls), lostError());
        break;
    }
}

void XPCConnection::invalidate() {
    invalidate(std::nullopt, true);
}

// Ends the connection once; later calls return at the check. What has to be told is moved out
// under the state lock and used after its release, because the invalidated observer runs right
// here on this thread. The invalidation handler runs on the call lane instead.
void XPCConnection::invalidate(std::optional<std::string> protocolError, bool byOwner) {
    if (protocolError)
        XPCLog::write(OSLogType::error, fmt::format("{}: {}; invalidating the connection", label_, *protocolError));
    std::unique_lock state(stateMutex_);
    if (invalidated_) return;
    invalidated_ = true;
    invalidatedByOwner_ = byOwner;
    auto channel = std::move(channel_);
    std::vector<PendingCall> calls;
    for (auto& [seq, call] : pending_)
        calls.push_back(std::move(call));
    pending_.clear();
    held_.clear();
    auto handler = std::move(invalidationHandler_);
    interruptionHandler_ = nullptr;
    auto exported = std::move(exported_);
    auto closed = std::move(closedObserver_);
    auto invalidated = std::move(invalidatedObserver_);
    state.unlock();

    // This also wakes the channel's reader, which then reaps the service if there is one.
    if (channel) channel->shutdown();
    if (invalidated) invalidated();
    fail(std::move(calls), byOwner ? XPCError::closedByOwner() : XPCError::make(XPCError::Code::connectionInvalid));
    // After the calls already queued; the exported object goes once the handler has run.
    callLane_->submit(
        [handler = std::move(handler), exported = std::move(exported), closed = std::move(closed)]() mutable {
            if (handler) handler();
            exported.reset();
            if (closed) closed();
        });
}

// The error handler runs first, then a result reply gets no result and kXPCConnectionLost as its
// error. A text reply has no place for an error, so it is not called at all.
void XPCConnection::failCall(PendingCall& call, const ErrorPtr& error) {
    if (call.errorHandler && *call.errorHandler) (*call.errorHandler)(error);
    if (auto* reply = std::get_if<XPCResultReply>(&call.block)) (*reply)(std::nullopt, Value(kXPCConnectionLost));
}

// Replies and failures of a call both choose their lane here, so a call that brought its own lane
// gets either outcome there.
const std::shared_ptr<XPCLane>& XPCConnection::laneOf(const PendingCall& call) const {
    return call.lane ? call.lane : replyLane_;
}

void XPCConnection::fail(std::vector<PendingCall> calls, ErrorPtr error) const {
    for (auto& call : calls) {
        if (!call.errorHandler && !std::holds_alternative<XPCResultReply>(call.block)) continue;
        // A copy, not a reference: laneOf may refer into call, which the block takes over.
        auto lane = laneOf(call);
        lane->submit([call = std::move(call), error]() mutable { failCall(call, error); });
    }
}

// Checks a message against the remote interface and sends it. A mismatch is a programming error
// and goes to XPCLog::fatal. After invalidation the call is failed on its lane, and before resume
// its frame is kept in held_. writeMutex_ is held throughout, so frames go out in the order of
// their numbers.
void XPCConnection::send(std::string_view selector, XPCArguments arguments, PendingBlock block,
                         std::shared_ptr<const XPCRemoteProxy::ErrorHandler> errorHandler,
                         std::shared_ptr<XPCLane> replyLane) {
    std::unique_lock write(writeMutex_);
    std::unique_lock state(stateMutex_);
    if (!remoteInterface_)
        XPCLog::fatal(fmt::format("{}: {} sent without a remote object interface", label_, selector));
    auto* message = remoteInterface_->message(selector);
    if (!message)
        XPCLog::fatal(fmt::format("{}: {} is not a message of {}", label_, selector, remoteInterface_->protocolName()));
    if (message->reply != kindOf(block))
        XPCLog::fatal(fmt::format("{}: {} sent with the wrong kind of reply", label_, selector));
    for (const auto& [name, value] : arguments.values()) {
        if (!message->hasParameter(name))
            XPCLog::fatal(fmt::format("{}: {} has no parameter {}", label_, selector, name));
    }

    PendingCall call{generation_, std::move(errorHandler), std::move(block), std::move(replyLane)};
    if (invalidated_) {
        const bool byOwner = invalidatedByOwner_;
        state.unlock();
        std::vector<PendingCall> calls;
        calls.push_back(std::move(call));
        fail(std::move(calls), byOwner ? XPCError::closedByOwner() : XPCError::make(XPCError::Code::connectionInvalid));
        return;
    }
    bool wantsReply = message->reply != XPCReplyKind::none;
    // The counter moves only once encoding has worked. If nextSeq_ is 7 and this message is
    // refused, the next one is number 7 again.
    auto encoded = XPCFrame::encodeCallPayload(nextSeq_, selector, arguments.takeValues(), wantsReply);
    if (!encoded) {
        state.unlock();
        refuse(std::move(call), std::move(encoded).error());
        return;
    }
    auto payload = std::move(*encoded);
    auto seq = nextSeq_++;
    std::shared_ptr<const XPCRemoteProxy::ErrorHandler> oneWayErrorHandler;
    // Registered before the frame is written, since the reply may arrive while this thread is
    // still in writePayload.
    if (wantsReply)
        pending_.emplace(seq, std::move(call));
    else
        oneWayErrorHandler = std::move(call.errorHandler);
    // Only a one-way error handler travels with the held frame; a call that wants a reply is
    // already in pending_ and is failed from there.
    if (!resumed_) {
        held_.push_back(HeldFrame{std::move(payload), std::move(oneWayErrorHandler)});
        return;
    }
    auto channel = channel_;
    state.unlock();

    auto failOneWay = [&](ErrorPtr error) {
        if (!oneWayErrorHandler) return;
        std::vector<PendingCall> calls;
        calls.push_back(PendingCall{0, std::move(oneWayErrorHandler), {}, nullptr});
        fail(std::move(calls), std::move(error));
    };
    // Either no service has been started yet or the last one went away. As writeMutex_ is held,
    // two senders cannot each start one.
    if (!channel) channel = startService();
    if (!channel) {
        // The failed start invalidated the connection and failed the calls that wait for replies.
        failOneWay(XPCError::make(XPCError::Code::connectionInvalid));
        return;
    }
    if (auto written = XPCFrame::writePayload(channel->socket(), payload); !written) {
        XPCLog::write(OSLogType::info, fmt::format("{}: could not send {}: {}", label_, selector,
                                                   written.error()->localizedDescription()));
        // The reader sees the end and fails the calls that wait for replies.
        channel->shutdown();
        failOneWay(lostError());
    }
}

// Answers a message that could not be encoded: the reason goes to the error handler and, as the
// error value, to a result reply. Nothing was written or added to pending_, so this block is the
// only answer the call gets.
void XPCConnection::refuse(PendingCall call, std::string reason) const {
    XPCLog::write(OSLogType::error, fmt::format("{}: {}", label_, reason));
    // As for a lost call, minus the loss: the connection stays as it is.
    auto lane = laneOf(call);
    lane->submit([call = std::move(call), reason = std::move(reason)]() mutable {
        if (call.errorHandler && *call.errorHandler) (*call.errorHandler)(XPCError::refused(reason));
        if (auto* reply = std::get_if<XPCResultReply>(&call.block)) (*reply)(std::nullopt, Value(std::move(reason)));
    });
}

// Writes the answer to a received call if the channel it came on is still current. An exported
// object may answer late: a reply to a call of generation 2 is dropped once generation 3 is
// running, because that process never made the call.
void XPCConnection::sendReply(const XPCReply::State& reply, XPCArguments arguments) {
    std::unique_lock write(writeMutex_);
    std::shared_ptr<XPCChannel> channel;
    {
        std::lock_guard state(stateMutex_);
        if (!invalidated_ && channel_ && channel_->generation() == reply.generation) channel = channel_;
    }
    if (!channel) {
        XPCLog::write(OSLogType::debug,
                      fmt::format("{}: dropped the reply to call {}: its sender is gone", label_, reply.seq));
        return;
    }
    auto payload = XPCFrame::encodeReplyPayload(reply.seq, arguments.takeValues());
    if (!payload) {
        // The caller hears why instead of waiting for an answer that never comes.
        XPCLog::write(OSLogType::error, fmt::format("{}: {} (call {}); answered with the error instead", label_,
                                                    payload.error(), reply.seq));
        payload =
            XPCFrame::encodeReplyPayload(reply.seq, XPCArguments().set("error", Value(payload.error())).takeValues());
        // Reached only when even the error text could not be encoded; then nothing is sent.
        if (!payload) return;
    }
    if (!XPCFrame::writePayload(channel->socket(), *payload)) channel->shutdown();
}

// Starts a service process and makes its socket the current channel. The caller holds writeMutex_
// but must not hold stateMutex_, which is taken here and in invalidate. The result is null when
// the start failed or the connection was invalidated meanwhile.
std::shared_ptr<XPCChannel> XPCConnection::startService() {
    std::uint64_t generation;
    {
        std::lock_guard state(stateMutex_);
        generation = generation_;
    }
    auto sockets = makeSocketPair();
    // Begins as the socket error, so that both kinds of failure leave through the one branch
    // below; the null is replaced when Process::start runs.
    Expected<pid_t> pid = std::unexpected(sockets ? nullptr : sockets.error());
    if (sockets) {
        Process::Configuration configuration;
        configuration.executablePath = executable_->string();
        configuration.standardInput = Process::Stream::nullDevice;
        configuration.standardOutput = Process::Stream::inherit;
        configuration.standardError = Process::Stream::inherit;
        // The service's log goes to our standard error (or where the launcher
        // filters it), never to an unread pipe.
        configuration.descriptors = {{sockets->second.get(), 3}, {serviceOutput_, STDOUT_FILENO}};
        configuration.environmentOverrides = serviceEnvironment_;
        pid = Process::start(configuration);
        // The child has its own copy. If this one stayed open, the service's end would not show up
        // as the end of the stream.
        sockets->second.reset();
    }
    if (!pid) {
        XPCLog::write(OSLogType::error,
                      fmt::format("{}: could not start the service: {}", label_, pid.error()->localizedDescription()));
        invalidate(std::nullopt);
        return nullptr;
    }
    // This has to come before startReading: the reader's reap forgets the service, and a slot
    // filled after that would stay taken.
    rememberService(*pid);
    XPCLog::write(OSLogType::info, fmt::format("{}: started the service as process {}", label_, *pid));
    auto channel = std::make_shared<XPCChannel>(std::move(sockets->first), generation, *pid);
    bool stillValid;
    {
        std::lock_guard state(stateMutex_);
        // invalidate may have run while the process was starting. It found no channel to shut down
        // then, so that is done here.
        stillValid = !invalidated_;
        if (stillValid) channel_ = channel;
    }
    // Even a service that is not wanted any more must be reaped.
    if (!stillValid) channel->shutdown();
    startReading(channel);
    return stillValid ? channel : nullptr;
}

// Starts a crew that reads the channel to its end and then reaps its service. The work holds the
// channel strongly but the connection weakly, so the process is reaped even when the connection is
// gone.
void XPCConnection::startReading(std::shared_ptr<XPCChannel> channel) {
    auto reader = std::make_shared<XPCFrameReader>(channel->socket(), received_);
    auto work = [weak = weak_from_this(), channel, reader](XPCReadingCrew& crew) {
        while (crew.awaitTurn()) {
            if (readTurn(weak, channel, *reader, crew)) continue;
            crew.end();
            // Reading also stops at a bad frame or a lost connection, with the socket still open.
            // The shutdown lets the service see the end of its stream before this thread blocks in
            // reap.
            channel->shutdown();
            if (auto pid = channel->pid()) {
                auto reaped = reap(*pid);
                if (auto self = weak.lock()) self->serviceTerminated(*pid, reaped.termination, reaped.endRequested);
            }
            return;
        }
    };
    auto crew = std::make_shared<XPCReadingCrew>(std::move(work));
    if (crew->start()) return;
    XPCLog::write(OSLogType::error, fmt::format("{}: could not start a reader thread", label_));
    invalidate(std::nullopt);
    // The channel is shut down by now, so the service sees its stream end; with no reader thread,
    // this thread waits for it and reaps it.
    if (auto pid = channel->pid()) reap(*pid);
}

// Reads frames until the channel is finished (false) or until another thread took over the reading
// while this one ran handlers (true). The connection is held strongly only while a frame is being
// handled, not while next() waits, so an idle reader does not keep it alive.
bool XPCConnection::readTurn(const std::weak_ptr<XPCConnection>& weak, const std::shared_ptr<XPCChannel>& channel,
                             XPCFrameReader& reader, XPCReadingCrew& crew) {
    for (;;) {
        auto result = reader.next();
        auto self = weak.lock();
        if (!self) return false;
        // An oversized frame breaks the protocol and ends the whole connection; any other end
        // concerns this channel only and may be followed by a new service.
        if (result.kind != XPCFrame::ReadResult::Kind::payload) {
            if (result.kind == XPCFrame::ReadResult::Kind::oversized)
                self->invalidate(result.message);
            else
                self->channelEnded(channel, result.message);
            return false;
        }
        auto frame = XPCFrame::decode(result.data, result.size);
        if (!frame) {
            self->invalidate(frame.error());
            return false;
        }
        auto delivery = self->receive(*channel, std::move(*frame));
        // The lane's blocks hold what they need; the connection may go while they run.
        self.reset();
        if (!delivery.keepReading) return false;
        // Nothing is left to run on this thread: either the frame needed no block, or its lane was
        // not idle when the block was added.
        if (!delivery.lane) {
            reader.countHandedOver();
            continue;
        }
        // With a token the block runs right here, without a change of thread. Without one the lane
        // is left to drainLater and this thread reads on at once.
        auto token = crew.beginInline();
        if (!token) {
            delivery.lane->drainLater();
            reader.countHandedOver();
            continue;
        }
        delivery.lane->drainHere();
        reader.countHandedOver();
        // A watcher reads on when this took long; this thread then waits for a turn.
        if (!crew.endInline(*token)) return true;
    }
}

// Turns one frame into a block on a lane without running it. The delivery says whether to read on
// and, if the lane was idle, names it so that the reader gets it drained. A frame from a channel
// that is no longer current stops that channel's reader.
XPCConnection::Delivery XPCConnection::receive(const XPCChannel& channel, XPCFrame frame) {
    std::unique_lock state(stateMutex_);
    if (invalidated_ || channel_.get() != &channel) return {false, nullptr};

    if (frame.type == XPCFrame::Type::call) {
        auto exported = exported_;
        auto* message = exported ? exported->interface.message(frame.selector) : nullptr;
        // The flag has to agree with the interface: a peer waiting on a one-way message would
        // never get an answer. With nothing exported, every selector counts as unknown.
        if (!message || frame.wantsReply != (message->reply != XPCReplyKind::none)) {
            state.unlock();
            invalidate(message ? "Call of " + frame.selector + " with a reply flag it does not have"
                               : "Unknown selector " + frame.selector);
            return {false, nullptr};
        }
        XPCReply reply;
        if (frame.wantsReply) {
            auto replyState = std::make_shared<XPCReply::State>();
            replyState->connection = weak_from_this();
            replyState->generation = channel.generation();
            replyState->seq = frame.seq;
            reply = XPCReply(std::move(replyState));
        }
        state.unlock();
        ++*unhandledCalls_;
        // Counted down once the block is done with, whether it ran or not.
        std::shared_ptr<void> handled(nullptr, [count = unhandledCalls_](void*) { --*count; });
        bool idle = callLane_->add([exported = std::move(exported), selector = std::move(frame.selector),
                                    arguments = XPCArguments(std::move(frame.arguments)), reply = std::move(reply),
                                    handled = std::move(handled)]() mutable {
            exported->dispatch(selector, arguments, reply);
            // Released here and not with the block, so that the count drops as soon as dispatch
            // returns.
            handled.reset();
        });
        return {true, idle ? callLane_ : nullptr};
    }

    // Liveness replies are picked out first, as they have no entry in pending_ and would be logged
    // as stray below.
    if (livenessCall_ && livenessCall_->seq == frame.seq && livenessCall_->generation == channel.generation()) {
        // Answered: the next look sends another.
        livenessCall_.reset();
        return {true, nullptr};
    }
    auto found = pending_.find(frame.seq);
    // A reply counts only when it comes from the service instance that got the call. A second
    // reply to the same call ends up here too, since the first one removed the entry.
    if (found == pending_.end() || found->second.generation != channel.generation()) {
        state.unlock();
        XPCLog::write(OSLogType::info, fmt::format("{}: dropped a reply for no pending call ({})", label_, frame.seq));
        return {true, nullptr};
    }
    auto call = std::move(found->second);
    pending_.erase(found);
    state.unlock();
    auto lane = laneOf(call);
    bool idle =
        lane->add([block = std::move(call.block), arguments = XPCArguments(std::move(frame.arguments))]() mutable {
            // A missing or mistyped text reaches the handler as "", while a missing result or
            // error reaches it as absent.
            if (auto* text = std::get_if<XPCTextReply>(&block))
                (*text)(arguments.text("text"));
            else if (auto* result = std::get_if<XPCResultReply>(&block))
                (*result)(arguments.take("result"), arguments.take("error"));
        });
    return {true, idle ? std::move(lane) : nullptr};
}

// Handles the end of the current channel. Without an executable the end is final; with one, the
// old service's calls fail as interrupted and channel_ stays empty until the next send. If
// generation 1 ends while calls 4 and 5 wait, both fail, and call 6 starts the service of
// generation 2.
void XPCConnection::channelEnded(const std::shared_ptr<XPCChannel>& channel, const std::string& why) {
    if (!why.empty()) XPCLog::write(OSLogType::error, fmt::format("{}: {}", label_, why));
    std::unique_lock state(stateMutex_);
    // The reader of an earlier channel may report late and must not tear down the current one.
    if (invalidated_ || channel_ != channel) return;
    if (!executable_) {
        state.unlock();
        XPCLog::write(OSLogType::info, fmt::format("{}: the peer closed the connection", label_));
        invalidate(std::nullopt);
        return;
    }
    channel_.reset();
    // Raised under the same lock that clears channel_, so a call sent from now on is marked for
    // the next service and is not failed with the old ones.
    ++generation_;
    std::vector<PendingCall> calls;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.generation == channel->generation()) {
            calls.push_back(std::move(it->second));
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    // Queued before the lock is let go: a message sent from now on starts the
    // next service, whose first calls (its greeting) then come after this.
    if (interruptionHandler_) callLane_->submit(interruptionHandler_);
    state.unlock();

    XPCLog::write(OSLogType::info, fmt::format("{}: the service went away; connection interrupted", label_));
    fail(std::move(calls), XPCError::make(XPCError::Code::connectionInterrupted));
}

// Logs how a service ended and passes it to the termination handler. The reap may finish long
// after the channel's end, when a new service is already running, so neither channel_ nor pending_
// is touched here.
void XPCConnection::serviceTerminated(pid_t pid, const Expected<Process::Termination>& termination, bool endRequested) {
    if (!termination) {
        XPCLog::write(OSLogType::error, fmt::format("{}: {}", label_, termination.error()->localizedDescription()));
        return;
    }
    // The signal this process sent to end it is no failure; any other end is one.
    const bool asked = endRequested && termination->reason == Process::TerminationReason::uncaughtSignal &&
                       (termination->status == SIGTERM || termination->status == SIGKILL);
    // A service that catches SIGTERM and then exits with a failure still counts as an error,
    // because asked needs the signal itself to have ended it.
    const auto type = termination->succeeded() ? OSLogType::info : asked ? OSLogType::debug : OSLogType::error;
    XPCLog::write(type,
                  fmt::format("{}: service process {} ended with {}", label_, pid, termination->statusDescription()));
    std::shared_ptr<std::function<void(Process::Termination)>> handler;
    {
        std::lock_guard state(stateMutex_);
        handler = terminationHandler_;
    }
    if (handler) callLane_->submit([handler, termination = *termination] { (*handler)(termination); });
}

} // namespace kolvane
