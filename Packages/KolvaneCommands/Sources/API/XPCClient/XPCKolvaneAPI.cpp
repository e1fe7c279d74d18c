/*
 * Takes the service's calls to the launcher and sends events back to the JavaScript callbacks that
 * the service holds. messageTable() unpacks a call; dispatchMessage() passes it to the hub
 * together with a callback from relayCallback(), and its result returns through replyWithResult().
 * When the hub fires that callback, sendCallback() numbers the event in AwaitedCallbacks and sends
 * it, but only to the process that made the call. The hub and the connection are held weakly and
 * looked up at each use, since either may be gone by then; mutex_ guards the connection and its
 * flag.
 */
#include "KolvaneCommands/API/XPCClient/XPCKolvaneAPI.hpp"

#include "KolvaneCommands/API/KolvaneError+API.hpp"
#include "KolvaneCommands/API/XPCClient/AwaitedCallbacks.hpp"
#include "KolvaneCommands/API/XPCClient/XPCRequest.hpp"
#include "KolvaneCommands/Commands/ExtensionId.hpp"
#include "KolvaneCommands/JavaScript/JSException.hpp"
#include "KolvaneCommands/XPC/XPCExtensionAPIProtocol.hpp"
#include "KolvaneCommands/XPC/XPCKolvaneAPIProtocol.hpp"
#include "KolvaneKit/Logging/FileLogger.hpp"
#include "Platform/JavaScriptCore/ScriptStopMessage.hpp"
#include "Platform/XPC/XPCConnection.hpp"

#include <utility>

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

namespace kolvane {

namespace {

// The text of the error element of a callback's answer: the JavaScript's
// failure text, or the printed form of any other object.
std::string errorText(const Value& error) {
    if (const auto* text = error.asString()) return *text;
    return error.description();
}

} // namespace

std::shared_ptr<XPCKolvaneAPI> XPCKolvaneAPI::make(std::weak_ptr<KolvaneAPI> kolvaneAPI,
                                                   std::shared_ptr<AwaitedCallbacks> awaited) {
    // Owned by a shared_ptr from the start, because relayCallback() and sendCallback() take
    // weak_from_this().
    return std::shared_ptr<XPCKolvaneAPI>(new XPCKolvaneAPI(std::move(kolvaneAPI), std::move(awaited)));
}

XPCKolvaneAPI::XPCKolvaneAPI(std::weak_ptr<KolvaneAPI> kolvaneAPI, std::shared_ptr<AwaitedCallbacks> awaited)
    : kolvaneAPI_(std::move(kolvaneAPI)), awaited_(std::move(awaited)) {
    logger().debug("Init");
}

XPCKolvaneAPI::~XPCKolvaneAPI() {
    logger().debug("Deinit");
}

const XPCMessageTable<XPCKolvaneAPI>& XPCKolvaneAPI::messageTable() {
    using P = XPCKolvaneAPIProtocol;
    // Built on the first call and then shared by all connections. The handlers capture nothing and
    // get their object as an argument, so the table holds no state of any one connection.
    static const XPCMessageTable<XPCKolvaneAPI> table(
        P::interface(),
        {
            {std::string(P::kPing), [](XPCKolvaneAPI& self, const XPCArguments&, XPCReply) { self.ping(); }},
            {std::string(P::kDispatchMessage),
             [](XPCKolvaneAPI& self, XPCArguments& arguments, XPCReply reply) {
                 self.dispatchMessage(arguments.text("commandId"), arguments.text("namespace"),
                                      arguments.text("method"), arguments.takeDictionary("arguments"),
                                      arguments.text("callbackId"), arguments.takeDictionary("callbackInfo"),
                                      std::move(reply));
             }},
            {std::string(P::kLogException),
             [](XPCKolvaneAPI& self, XPCArguments& arguments, XPCReply) {
                 self.logException(arguments.text("commandId"), arguments.takeDictionary("exception"));
             }},
        });
    return table;
}

void XPCKolvaneAPI::setConnection(std::weak_ptr<XPCConnection> connection, bool startsService) {
    std::lock_guard guard(mutex_);
    connection_ = std::move(connection);
    startsService_ = startsService;
}

// Reads both members under one lock, so the flag always belongs to the connection it is returned
// with. The connection is null once its owner has let it go.
std::pair<std::shared_ptr<XPCConnection>, bool> XPCKolvaneAPI::connection() const {
    std::lock_guard guard(mutex_);
    return {connection_.lock(), startsService_};
}

void XPCKolvaneAPI::ping() {
    if (auto hub = kolvaneAPI_.lock()) hub->ping();
}

void XPCKolvaneAPI::dispatchMessage(std::string commandId, std::string namespaceName, std::string method,
                                    ValueMap arguments, std::string callbackId, const ValueMap& callbackInfo,
                                    XPCReply reply) {
    auto hub = kolvaneAPI_.lock();
    if (!hub) return;
    // Made before the hub gets the message, so that the process noted in the callback is the one
    // running as the call arrives, not one started later. The names are passed as copies because
    // the hub needs them below.
    auto callback = relayCallback(commandId, namespaceName, method, std::move(callbackId));
    // The handler captures the reply but not this object, so a late result can still be answered
    // after the object is gone.
    hub->dispatchMessage(
        commandId, namespaceName, method, std::move(arguments), std::move(callback), callbackInfo,
        [reply = std::move(reply)](Result<std::optional<Value>> result) { replyWithResult(std::move(result), reply); });
}

void XPCKolvaneAPI::logException(std::string_view commandId, const ValueMap& exception) {
    auto id = ExtensionId::fromRawValue(commandId);
    if (!id) {
        logger().error("Invalid command id: " + std::string(commandId));
        return;
    }
    if (auto hub = kolvaneAPI_.lock()) hub->logException(*id, exception);
}

// At most one of the two places is filled. A success without a value leaves both empty, so it is
// the missing error, not a present result, that marks success.
void XPCKolvaneAPI::replyWithResult(Result<std::optional<Value>> result, const XPCReply& reply) {
    if (!result) {
        reply.result(std::nullopt, Value(apiDescription(result.error())));
        return;
    }
    reply.result(std::move(*result), std::nullopt);
}

// Makes the completion for events whose sender gave none. It captures the hub weakly and a copy of
// the command id, so it depends on neither this object nor the caller's text.
Completion<std::optional<Value>> XPCKolvaneAPI::stopReporter(std::string_view commandId) const {
    // Nobody here waits for the answer of such an event (a timer's, a request's).
    // A handler that threw has reported its exception already; one that the time
    // limit stopped has only this answer to tell of it, so it is reported as the
    // command's exception, as the stop of a script that no one waits for is.
    return [hub = kolvaneAPI_, commandId = std::string(commandId)](Result<std::optional<Value>> answer) {
        // An answer with a value, and any failure other than a script stop, ends here without a
        // report.
        if (answer || !ScriptStopMessage::matches(answer.error().localizedDescription())) return;
        auto api = hub.lock();
        // One check covers two cases: the id is empty when the hub is gone and also when the text
        // is no valid command id.
        auto id = api ? ExtensionId::fromRawValue(commandId) : std::nullopt;
        if (!id) return;
        const JSException stopped{.name = "Error", .message = answer.error().localizedDescription()};
        api->logException(*id, stopped.toDictionary());
    };
}

// Returns the function through which the hub delivers events for one call. The process is noted
// now and compared again at each sending: if process 412 made the call and the service has since
// restarted as 450, the event fails instead of reaching a process that does not know the callback
// id.
KolvaneAPI::Callback XPCKolvaneAPI::relayCallback(std::string commandId, std::string namespaceName, std::string method,
                                                  std::string callbackId) const {
    // The service process that sent the message is the one that holds its
    // JavaScript callback; none when it has ended already. A connection over a
    // given socket has no process and no restarts: nothing to check.
    auto [current, startsService] = connection();
    std::optional<pid_t> service;
    if (current) service = current->processIdentifier();
    // Without this flag, an ended service would look like a socket connection: both have no
    // process id, and sendCallback() checks nothing when it is given none.
    const bool serviceGone = startsService && !service;
    return [weak = weak_from_this(), commandId = std::move(commandId), namespaceName = std::move(namespaceName),
            method = std::move(method), callbackId = std::move(callbackId), service,
            serviceGone](Result<KolvaneAPI::CallbackParameters> parameters) {
        auto self = weak.lock();
        // The texts are copied rather than moved out of the captures, so the callback can be run
        // again for a later event.
        CommandAPIClientProtocol::CallbackMessage message{commandId, namespaceName, method, callbackId, {}, {}, {}, {}};
        if (!parameters) {
            // Failed parameters carry no completion, so when there is nowhere to send the error,
            // nobody has to be told.
            if (!self || serviceGone) return;
            message.error = Value(apiDescription(parameters.error()));
            self->sendCallback(std::move(message), service, [](Result<std::optional<Value>>) {});
            return;
        }
        // Taken out before the checks, because the sender must hear of the failure even when the
        // event cannot be sent.
        auto completion = std::move(parameters->completion);
        if (!self || serviceGone) {
            // The connection or the service that carried the message is gone, and the callback with it.
            if (completion) completion(std::unexpected(XPCRequest::notConnected()));
            return;
        }
        message.type = std::move(parameters->type);
        message.data = std::move(parameters->data);
        message.mode = parameters->mode;
        if (!completion) completion = self->stopReporter(commandId);
        self->sendCallback(std::move(message), service, std::move(completion));
    };
}

// Every outcome passes through this wrapper, whether an answer, a lost connection or a refusal, so
// each number is taken out again. The number is added before sending, since sending can fail at
// once, and removed before the completion runs, so that a completion which asks for the first
// awaited event no longer finds its own.
void XPCKolvaneAPI::sendCallback(CommandAPIClientProtocol::CallbackMessage message, std::optional<pid_t> service,
                                 Completion<std::optional<Value>> completion) const {
    if (awaited_) {
        completion = [awaited = awaited_, number = awaited_->add(),
                      completion = std::move(completion)](Result<std::optional<Value>> answer) mutable {
            awaited->answered(number);
            completion(std::move(answer));
        };
    }
    sendCallback(std::move(message), service, std::make_shared<Completion<std::optional<Value>>>(std::move(completion)),
                 false);
}

// Does the sending without numbering. A replacement for a refused event comes straight here with
// the same shared completion, so it stays one event under one number. replacesRefused marks it,
// and it then gets no refusal handler of its own, which keeps a refused replacement from being
// replaced in turn.
void XPCKolvaneAPI::sendCallback(CommandAPIClientProtocol::CallbackMessage message, std::optional<pid_t> service,
                                 std::shared_ptr<Completion<std::optional<Value>>> shared, bool replacesRefused) const {
    auto current = connection().first;
    // A service that has ended has no process id, which also differs from the noted one, so this
    // catches both an ended and a restarted service.
    if (!current || (service && current->processIdentifier() != service)) {
        (*shared)(std::unexpected(XPCRequest::notConnected()));
        return;
    }
    // An event that the service could not read (too large, too deep, text that
    // is not UTF-8) reaches the callback as that error instead, so that nothing
    // waits for it in vain.
    XPCRequest::Refused refused;
    if (!replacesRefused) {
        // The replacement is built here, before the message's texts are moved into the arguments
        // below. It keeps the callback's address and the mode but drops type and data, as the
        // content may be what could not be sent.
        refused = [weak = weak_from_this(), service, shared,
                   instead = CommandAPIClientProtocol::CallbackMessage{
                       message.commandId, message.namespaceName, message.method, message.callbackId, std::nullopt,
                       std::nullopt, message.mode, std::nullopt}](std::string reason) mutable {
            auto self = weak.lock();
            if (!self) return (*shared)(std::unexpected(XPCRequest::notConnected()));
            // The command hears which of its calls the event was for, not the message that would have carried it.
            const std::string carrier = "Message " + std::string(XPCExtensionAPIProtocol::kCallback) + " not sent: ";
            // For a call to storage.get, a reason of the carrier text followed by "too large"
            // becomes "The event of storage.get could not be passed to the command: too large". A
            // reason without that prefix is used whole.
            if (reason.starts_with(carrier)) reason.erase(0, carrier.size());
            instead.error = Value("The event of " + instead.namespaceName + "." + instead.method +
                                  " could not be passed to the command: " + reason);
            self->sendCallback(std::move(instead), service, shared, true);
        };
    }
    XPCArguments arguments;
    arguments.set("commandId", Value(std::move(message.commandId)))
        .set("namespace", Value(std::move(message.namespaceName)))
        .set("method", Value(std::move(message.method)))
        .set("id", Value(std::move(message.callbackId)))
        .set("data", std::move(message.data))
        .set("error", std::move(message.error));
    // Type and mode are added only when present, so for an error event without them the arguments
    // have no such entries.
    if (message.type) arguments.set("type", Value(std::move(*message.type)));
    if (message.mode) arguments.set("mode", Value(std::string(rawValue(*message.mode))));

    // An error in the answer takes precedence over a result. If there is neither, the completion
    // gets an empty value, which counts as success.
    XPCRequest::send(
        current, XPCExtensionAPIProtocol::kCallback, std::move(arguments),
        [shared](std::optional<Value> result, std::optional<Value> error) {
            if (error)
                (*shared)(std::unexpected(KolvaneError(errorText(*error))));
            else
                (*shared)(std::move(result));
        },
        [shared](ErrorPtr cause) { (*shared)(std::unexpected(XPCRequest::notConnected(std::move(cause)))); },
        std::move(refused));
}

} // namespace kolvane
