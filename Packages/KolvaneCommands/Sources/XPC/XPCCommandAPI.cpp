#include "KolvaneCommands/XPC/XPCCommandAPI.hpp"

#include "KolvaneCommands/API/CallbackMode.hpp"
#include "KolvaneCommands/Commands/ExtensionPackage.hpp"
#include "KolvaneCommands/XPC/XPCExtensionAPIProtocol.hpp"
#include "KolvaneCommands/XPC/XPCKolvaneAPIProtocol.hpp"
#include "KolvaneKit/Logging/FileLogger.hpp"
#include "Platform/Dispatch/DispatchBlockingScope.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

namespace kolvane {
namespace {

std::optional<ExtensionId> parseCommandId(const std::string& text) {
    auto id = ExtensionId::fromRawValue(text);
    if (!id) logger().error("Invalid command id: " + text);
    return id;
}

} // namespace

std::shared_ptr<XPCCommandAPI> XPCCommandAPI::make() {
    return std::shared_ptr<XPCCommandAPI>(new XPCCommandAPI());
}

XPCCommandAPI::XPCCommandAPI() : jsEngines_(JSEngines::make()), callbacks_(std::make_shared<XPCCallbacks>()) {
    logger().debug("Init");
}

XPCCommandAPI::~XPCCommandAPI() {
    close();
    logger().debug("Deinit");
}

void XPCCommandAPI::close() {
    {
        std::lock_guard lock(timersMutex_);
        timers_.clear();
    }
    callbacks_->clear();
    jsEngines_->unloadAll();
    logger().info("Close");
}

const XPCMessageTable<XPCCommandAPI>& XPCCommandAPI::messageTable() {
    using P = XPCExtensionAPIProtocol;
    static const XPCMessageTable<XPCCommandAPI> table(
        P::interface(), {
                            {std::string(P::kPing), [](XPCCommandAPI& api, const XPCArguments&,
                                                       XPCReply reply) { api.ping(reply.textBlock()); }},
                            {std::string(P::kTerminate), [](XPCCommandAPI& api, const XPCArguments&,
                                                            XPCReply reply) { api.terminate(reply.textBlock()); }},
                            {std::string(P::kLoadCommand),
                             [](XPCCommandAPI& api, const XPCArguments& arguments, XPCReply reply) {
                                 api.loadCommand(arguments.data("packageData"), reply.resultBlock());
                             }},
                            {std::string(P::kCallback),
                             [](XPCCommandAPI& api, const XPCArguments& arguments, XPCReply reply) {
                                 api.callback({.commandId = arguments.text("commandId"),
                                               .nameSpace = arguments.text("namespace"),
                                               .method = arguments.text("method"),
                                               .id = arguments.text("id"),
                                               .type = arguments.optionalText("type"),
                                               .data = arguments.value("data"),
                                               .mode = arguments.optionalText("mode"),
                                               .error = arguments.value("error")},
                                              reply.resultBlock());
                             }},
                            {std::string(P::kUnloadCommand),
                             [](XPCCommandAPI& api, const XPCArguments& arguments, XPCReply reply) {
                                 api.unloadCommand(arguments.text("id"), reply.resultBlock());
                             }},
                        });
    return table;
}

void XPCCommandAPI::setXPCKolvaneAPI(XPCRemoteProxy proxy) {
    xpcKolvaneAPI_ = std::move(proxy);
    xpcKolvaneAPI_->send(XPCKolvaneAPIProtocol::kPing);
}

void XPCCommandAPI::ping(const TextReply& reply) {
    reply("pong");
}

void XPCCommandAPI::terminate(const TextReply& reply) {
    logger().info("Terminating XPC...");
    // The reply is written to the socket before this returns.
    reply("Terminating");
    std::fflush(nullptr);
    // Other threads may still run: no static destructors under their feet.
    std::_Exit(EXIT_SUCCESS);
}

void XPCCommandAPI::loadCommand(const Bytes& packageData, ResultReply completion) {
    auto package = logger().measure("Decode package", 0.1, [&] {
        return ExtensionPackage::fromJSON(
            std::string_view(reinterpret_cast<const char*>(packageData.data()), packageData.size()));
    });
    if (!package) {
        completion(std::nullopt, Value("Could not decode package: " + package.error()->localizedDescription()));
        return;
    }
    if (!package->launchCommand) {
        completion(std::nullopt, Value("Invalid launch command in package: Optional(" + package->id.rawValue() + ")"));
        return;
    }
    const ExtensionId commandId = package->launchCommand->id;
    onLane(commandId, true,
           [weak = weak_from_this(), package = std::move(*package), completion = std::move(completion)]() mutable {
               if (auto self = weak.lock()) self->startLoad(std::move(package), std::move(completion));
           });
}

std::size_t XPCCommandAPI::laneCount() {
    std::lock_guard lock(lanesMutex_);
    return lanes_.size();
}

XPCCommandAPI::Lane XPCCommandAPI::lane(const ExtensionId& commandId) {
    std::lock_guard lock(lanesMutex_);
    return laneLocked(commandId).lane;
}

XPCCommandAPI::LaneState& XPCCommandAPI::laneLocked(const ExtensionId& commandId) {
    auto found = lanes_.find(commandId);
    if (found == lanes_.end()) {
        DispatchQueue queue("xpccommandapi.command." + commandId.rawValue());
        auto answers = std::make_shared<XPCLane>(queue);
        found = lanes_.emplace(commandId, LaneState{Lane{std::move(queue), std::move(answers)}}).first;
    }
    return found->second;
}

bool XPCCommandAPI::onLane(const ExtensionId& commandId, bool make, DispatchQueue::Block block) {
    std::lock_guard lock(lanesMutex_);
    if (!make && !lanes_.contains(commandId)) return false;
    auto& state = laneLocked(commandId);
    ++state.queued;
    state.lane.queue.async([weak = weak_from_this(), commandId, block = std::move(block)]() mutable {
        block();
        if (auto self = weak.lock()) self->leftLane(commandId);
    });
    return true;
}

void XPCCommandAPI::leftLane(const ExtensionId& commandId) {
    // Asked before the lock: the engines have a lock of their own.
    const bool loaded = jsEngines_->loadedEngine(commandId) != nullptr;
    std::lock_guard lock(lanesMutex_);
    auto found = lanes_.find(commandId);
    if (found == lanes_.end()) return;
    // Once nothing is queued for a command that is not loaded (unloaded, or its
    // load failed), its lane goes: the next load makes it again. Kept, a service
    // would grow by one lane for every command it ever ran.
    if (--found->second.queued == 0 && !loaded) lanes_.erase(found);
}

void XPCCommandAPI::startLoad(ExtensionPackage package, ResultReply completion) {
    const ExtensionId commandId = package.launchCommand->id;
    logger().info("Loading command: " + commandId.rawValue());
    std::weak_ptr<XPCCommandAPI> weak = weak_from_this();
    // Read and run here, on the command's lane: no other thread is woken before its
    // entry script runs, and its events and unload wait until its load has run.
    jsEngines_->loadHere(
        std::move(package),
        [weak, commandId](const std::string& nameSpace, const std::string& method, ValueMap arguments,
                          std::shared_ptr<JSCallback> callback, std::shared_ptr<JSCallback> completion) {
            if (auto self = weak.lock())
                self->forwardAPICall(commandId, nameSpace, method, std::move(arguments), std::move(callback),
                                     std::move(completion));
        },
        [weak, commandId](const JSException& exception) {
            if (auto self = weak.lock()) self->forwardException(commandId, exception);
        },
        [completion = std::move(completion)](Result<Unit> outcome) {
            if (outcome)
                completion(std::nullopt, std::nullopt);
            else
                completion(std::nullopt, Value(outcome.error().localizedDescription()));
        });
}

void XPCCommandAPI::forwardAPICall(const ExtensionId& commandId, const std::string& nameSpace,
                                   const std::string& method, ValueMap arguments, std::shared_ptr<JSCallback> callback,
                                   std::shared_ptr<JSCallback> completion) {
    ValueMap info = callback->info();
    auto callbackId = info.empty() ? callbacks_->addDefault(nameSpace, method, commandId, std::move(callback))
                                   : callbacks_->add(nameSpace, method, commandId, std::move(callback));
    if (!xpcKolvaneAPI_) return;
    std::function<void(const std::optional<Value>&)> followTimer;
    // A "default" callback is replaced by the next call of its method: only one filed under its own identifier waits.
    if (nameSpace == "app" && method == "setTimeout" && callbackId != XPCCallbacks::kDefaultId) {
        followTimer = [weak = weak_from_this(), commandId, callbackId](const std::optional<Value>& result) {
            auto self = weak.lock();
            const std::string* timeoutId = result ? result->asString() : nullptr;
            if (self && timeoutId) self->timerStarted(commandId, *timeoutId, callbackId);
        };
    } else if (nameSpace == "app" && method == "clearTimeout") {
        if (auto found = arguments.find("id"); found != arguments.end() && found->second.asString()) {
            followTimer = [weak = weak_from_this(), commandId,
                           timeoutId = *found->second.asString()](const std::optional<Value>&) {
                if (auto self = weak.lock()) self->timerCleared(commandId, timeoutId);
            };
        }
    }
    // Moved, not copied: a render's arguments hold the whole view tree.
    XPCArguments message;
    message.set("commandId", Value(commandId.rawValue()))
        .set("namespace", Value(nameSpace))
        .set("method", Value(method))
        .set("arguments", Value(std::move(arguments)))
        .set("callbackId", Value(std::move(callbackId)))
        .set("callbackInfo", Value(std::move(info)));
    // The answer runs the command's JavaScript: on its lane, not on the connection's
    // reply queue, where a command that is busy would hold up every other one's answers.
    // The connection runs it there itself, on the thread that read it when the
    // command is idle (as it is while it awaits the answer): no other thread wakes.
    // A timer is followed before the command learns of its start or clearing.
    xpcKolvaneAPI_->send(XPCKolvaneAPIProtocol::kDispatchMessage, std::move(message), lane(commandId).answers,
                         [completion = std::move(completion), followTimer = std::move(followTimer)](
                             std::optional<Value> result, std::optional<Value> error) {
                             if (!error && followTimer) followTimer(result);
                             if (error)
                                 completion->completion(std::unexpected(JSError(*error)));
                             else
                                 completion->completion(std::move(result));
                         });
}

void XPCCommandAPI::timerStarted(const ExtensionId& commandId, std::string timeoutId, std::string callbackId) {
    std::lock_guard lock(timersMutex_);
    timers_[commandId][std::move(timeoutId)] = std::move(callbackId);
}

void XPCCommandAPI::timerCleared(const ExtensionId& commandId, const std::string& timeoutId) {
    std::string callbackId;
    {
        std::lock_guard lock(timersMutex_);
        auto command = timers_.find(commandId);
        if (command == timers_.end()) return;
        auto found = command->second.find(timeoutId);
        if (found == command->second.end()) return;
        callbackId = std::move(found->second);
        command->second.erase(found);
    }
    // Outside the lock: letting go of a callback may wait for the JavaScript lock.
    callbacks_->remove("app", "setTimeout", commandId, callbackId);
}

void XPCCommandAPI::timerFired(const ExtensionId& commandId, const std::string& callbackId) {
    std::lock_guard lock(timersMutex_);
    auto command = timers_.find(commandId);
    if (command == timers_.end()) return;
    std::erase_if(command->second, [&](const auto& entry) { return entry.second == callbackId; });
}

void XPCCommandAPI::forwardException(const ExtensionId& commandId, const JSException& exception) const {
    if (!xpcKolvaneAPI_) return;
    xpcKolvaneAPI_->send(
        XPCKolvaneAPIProtocol::kLogException,
        XPCArguments().set("commandId", Value(commandId.rawValue())).set("exception", Value(exception.toDictionary())));
}

void XPCCommandAPI::unloadCommand(const std::string& id, ResultReply completion) {
    auto commandId = parseCommandId(id);
    if (!commandId) return;
    onLane(*commandId, true, [weak = weak_from_this(), commandId = *commandId, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->timersMutex_);
            self->timers_.erase(commandId);
        }
        self->callbacks_->removeAll(commandId);
        self->jsEngines_->unload(commandId);
        logger().info("Unloaded command: " + commandId.rawValue());
        completion(std::nullopt, std::nullopt);
    });
}

void XPCCommandAPI::callback(CallbackEvent event, ResultReply completion) {
    auto commandId = parseCommandId(event.commandId);
    if (!commandId) return;
    // A command without a lane is not loaded and has no callback to deliver to:
    // like one whose callback is gone, the event goes unanswered.
    onLane(*commandId, false,
           [weak = weak_from_this(), commandId = *commandId, event = std::move(event),
            completion = std::move(completion)]() mutable {
               if (auto self = weak.lock()) self->deliver(commandId, std::move(event), std::move(completion));
           });
}

void XPCCommandAPI::deliver(const ExtensionId& commandId, CallbackEvent event, ResultReply completion) {
    const auto mode =
        event.mode ? callbackModeFromRawValue(*event.mode).value_or(CallbackMode::once) : CallbackMode::once;
    auto callback = callbacks_->get(event.nameSpace, event.method, commandId, event.id);
    // Removed before the JavaScript runs, so a callback that it files anew under the same slot stays.
    if (mode == CallbackMode::once) {
        callbacks_->remove(event.nameSpace, event.method, commandId, event.id);
        if (event.nameSpace == "app" && event.method == "setTimeout") timerFired(commandId, event.id);
    }
    if (!callback) return;
    // A failure reaches the JavaScript without a way to answer it: it is answered
    // here once delivered, so that the launcher does not wait for it for good.
    if (event.error || !event.type) {
        DispatchBlockingScope running;
        deliverCallback(*callback, std::move(event.type), std::nullopt, std::move(event.error), nullptr);
        completion(std::nullopt, std::nullopt);
        return;
    }
    // An event whose JavaScript is stopped would otherwise never be answered.
    if (auto engine = jsEngines_->loadedEngine(commandId)) {
        auto reply = std::make_shared<ResultReply>(std::move(completion));
        const auto token = engine->awaitAnswer(
            [reply](const KolvaneError& error) { (*reply)(std::nullopt, Value(error.localizedDescription())); });
        completion = [reply, token, weak = std::weak_ptr<JSEngine>(engine)](std::optional<Value> result,
                                                                            std::optional<Value> error) {
            if (auto engine = weak.lock()) engine->answered(token);
            (*reply)(std::move(result), std::move(error));
        };
    }
    // An answer given while the JavaScript still runs (a handler that throws answers with its
    // failure, then throws on) is sent once it returns: after what the throw reports, so that
    // the launcher, which waits for the answer, has the report too by then.
    struct HeldAnswer {
        std::mutex mutex;
        bool running = true;                                                         // guarded by mutex
        std::optional<std::pair<std::optional<Value>, std::optional<Value>>> answer; // guarded by mutex
    };
    auto held = std::make_shared<HeldAnswer>();
    auto reply = std::make_shared<ResultReply>(std::move(completion));
    auto answer = [held, reply](std::optional<Value> result, std::optional<Value> error) {
        {
            std::lock_guard lock(held->mutex);
            if (held->running) {
                if (!held->answer) held->answer.emplace(std::move(result), std::move(error));
                return;
            }
        }
        (*reply)(std::move(result), std::move(error));
    };
    {
        // The JavaScript may run for long: the dispatch pool may start another worker meanwhile.
        DispatchBlockingScope running;
        deliverCallback(*callback, std::move(event.type), std::move(event.data), std::move(event.error),
                        std::move(answer));
    }
    std::optional<std::pair<std::optional<Value>, std::optional<Value>>> given;
    {
        std::lock_guard lock(held->mutex);
        held->running = false;
        given = std::move(held->answer);
    }
    if (given) (*reply)(std::move(given->first), std::move(given->second));
}

std::optional<Value> XPCCommandAPI::deliverCallback(const JSCallback& callback, std::optional<std::string> type,
                                                    std::optional<Value> data, std::optional<Value> error,
                                                    JSCallback::ReplyBlock completion) {
    JSCallback::EventResult result = std::unexpected(JSError("Missing callback type"));
    if (error)
        result = std::unexpected(JSError(*error));
    else if (type)
        result = JSCallback::Event{std::move(*type), std::move(data)};
    return callback.call(result, std::move(completion));
}

} // namespace kolvane
