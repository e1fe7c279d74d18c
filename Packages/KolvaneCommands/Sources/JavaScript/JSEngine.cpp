#include "KolvaneCommands/JavaScript/JSEngine.hpp"
#include "KolvaneCommands/JavaScript/JSEnvironment.hpp"
#include "KolvaneKit/Helpers/Optional+Additions.hpp"
#include "KolvaneKit/Logging/FileLogger.hpp"
#include "Platform/JavaScriptCore/JSContext.hpp"

#include <atomic>
#include <fmt/format.h>
#include <utility>

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

namespace kolvane {
namespace {

// In milliseconds; 0 is no limit.
std::atomic<std::int64_t> scriptTimeLimitValue{0};

constexpr std::string_view kModuleName = "kolvane-commands";
constexpr std::string_view kInvalidResultObject = "Invalid result object";

// A text argument of the bridge; anything that is not a string reads as "".
std::string text(const JSValue& value) {
    return value.isString() ? value.toString().value_or("") : std::string();
}

// A dictionary argument of the bridge: null, undefined and values that are not
// plain objects read as empty. A value that cannot be converted (a cycle, a
// BigInt) is refused, so that the call fails where JavaScript can see it.
// `plainData`: the caller made the value of plain data only (a view's tree).
Expected<ValueMap> dictionary(const JSValue& value, bool plainData = false) {
    if (!value.isObject()) return ValueMap{};
    auto converted = plainData ? value.toValueOfPlainData() : value.toValue();
    if (!converted) return std::unexpected(converted.error());
    if (*converted && (*converted)->isMap()) return std::move(*(*converted)->asMap());
    return ValueMap{};
}

JSContext::FunctionResult resolveModule(const JSContext::Call& call) {
    auto name = call.argument(0);
    if (name.isString() && name.toString() == kModuleName) return call.context.globalObject().property("Kolvane");
    return call.context.undefined();
}

// An argument of the bridge where it is read, not copied: every copy of a handle
// takes the engine's lock twice. A missing one reads as an empty handle, which
// the readers above and JSCallback take as they take undefined.
const JSValue& argument(const JSContext::Call& call, std::size_t index) {
    static const JSValue missing;
    return index < call.arguments.size() ? call.arguments[index] : missing;
}

JSContext::FunctionResult callFromJS(const JSContext::Call& call, const JSEngine::APIHandler& handler) {
    auto nameSpace = text(argument(call, 0));
    auto method = text(argument(call, 1));
    if (logger().isEnabled(Logger::Level::debug)) logger().debug(fmt::format("Call from JS: {}.{}", nameSpace, method));
    const auto& plainData = argument(call, 6);
    auto arguments = dictionary(argument(call, 2), plainData.isBoolean() && plainData.toBoolean());
    auto info = dictionary(argument(call, 4));
    if (!arguments || !info) {
        const auto& error = arguments ? info.error() : arguments.error();
        return std::unexpected(call.context.makeTypeError(fmt::format(
            "The arguments of {}.{} cannot be passed on: {}", nameSpace, method, error->localizedDescription())));
    }
    auto callback = JSCallback::make(argument(call, 3), std::move(*info));
    auto completion = JSCallback::make(argument(call, 5), {});
    if (handler) handler(nameSpace, method, std::move(*arguments), std::move(callback), std::move(completion));
    // Empty reads as undefined, without a trip into the engine to make one.
    return JSValue();
}

} // namespace

JSEngine::JSEngine() : jsQueue_("js") {}

void JSEngine::setScriptTimeLimit(std::optional<std::chrono::milliseconds> limit) {
    scriptTimeLimitValue = limit && limit->count() > 0 ? limit->count() : 0;
}

std::optional<std::chrono::milliseconds> JSEngine::scriptTimeLimit() {
    auto limit = scriptTimeLimitValue.load();
    return limit > 0 ? std::optional(std::chrono::milliseconds(limit)) : std::nullopt;
}

std::shared_ptr<JSEngine> JSEngine::make(std::optional<std::string> name) {
    std::shared_ptr<JSEngine> engine(new JSEngine());
    std::shared_ptr<JSContext> context;
    engine->jsQueue_.sync([&] { context = JSContext::make(name); });
    engine->adopt(required(std::move(context), [] { return std::optional<std::string>("No JavaScript context"); }));
    engine->jsContext_->setExecutionTimeLimit(scriptTimeLimit());
    logger().debug("Init");
    return engine;
}

void JSEngine::adopt(std::shared_ptr<JSContext> context) {
    jsContext_ = std::move(context);
    std::weak_ptr<JSEngine> weak = weak_from_this();
    jsContext_->setExceptionHandler([weak](JSContext&, const JSValue& value) { handleException(weak, value); });
    // A rejection that nothing handles is a failure of the command as much as a throw.
    jsContext_->setUnhandledRejectionHandler(
        [weak](JSContext&, const JSValue& value) { handleException(weak, value); });
    jsContext_->setStopHandler([weak](const std::string& message) {
        if (auto self = weak.lock()) self->scriptStopped(message);
    });
}

bool JSEngine::prepareAPI(const URL& api, std::shared_ptr<const std::string> apiSource) {
    // Installed first, as a load does, so that the globals come in the same order.
    setAPIHandler(nullptr);
    if (jsContext_->evaluateScript(*apiSource, api.absoluteString()).isEmpty()) return false;
    std::lock_guard lock(mutex_);
    preparedAPI_.emplace(api, std::move(apiSource));
    return true;
}

JSEngine::~JSEngine() {
    logger().debug("Deinit");
}

JSEngine::ExceptionHandler JSEngine::exceptionHandler() const {
    std::lock_guard lock(mutex_);
    return exceptionHandler_;
}

void JSEngine::setExceptionHandler(ExceptionHandler handler) {
    {
        std::lock_guard lock(mutex_);
        std::swap(exceptionHandler_, handler);
    }
    // The earlier handler goes here, outside the lock.
}

void JSEngine::setName(const std::optional<std::string>& name) {
    jsContext_->setName(name);
}

void JSEngine::setAPIHandler(APIHandler handler) {
    auto global = jsContext_->globalObject();
    global.setProperty("require", jsContext_->makeFunction(resolveModule));
    global.setProperty("__KolvaneAPI__",
                       jsContext_->makeFunction([handler = std::move(handler)](const JSContext::Call& call) {
                           return callFromJS(call, handler);
                       }));
}

std::optional<JSException> JSEngine::setSources(const URL& api, std::string_view apiSource, const URL& entryPoint,
                                                std::string_view entryPointSource) {
    if (!takePreparedAPI(api, apiSource)) jsContext_->evaluateScript(apiSource, api.absoluteString());
    sourceMaps_.setGeneratedCode(entryPoint.absoluteString(), std::string(entryPointSource));
    {
        std::lock_guard lock(mutex_);
        evaluatingEntry_ = true;
        entryException_.reset();
    }
    const bool completed = !jsContext_->evaluateScript(entryPointSource, entryPoint.absoluteString()).isEmpty();
    std::optional<JSException> thrown;
    {
        std::lock_guard lock(mutex_);
        evaluatingEntry_ = false;
        thrown = std::exchange(entryException_, std::nullopt);
    }
    if (completed) return std::nullopt;
    if (!thrown) thrown = JSException{.name = "Error", .message = "The command's script did not run to its end"};
    return thrown;
}

bool JSEngine::hasPreparedAPI(const URL& api, std::string_view apiSource) const {
    std::lock_guard lock(mutex_);
    return preparedAPI_ && preparedAPI_->first == api && *preparedAPI_->second == apiSource;
}

bool JSEngine::takePreparedAPI(const URL& api, std::string_view apiSource) {
    std::lock_guard lock(mutex_);
    auto prepared = std::exchange(preparedAPI_, std::nullopt);
    return prepared && prepared->first == api && *prepared->second == apiSource;
}

std::optional<Value> JSEngine::call(std::string_view object, std::string_view method, ValueList arguments,
                                    CallCompletion completion) {
    if (logger().isEnabled(Logger::Level::debug)) logger().debug(fmt::format("Call to JS: {}.{}", object, method));
    auto& context = *jsContext_;
    std::vector<JSValue> values;
    values.reserve(arguments.size() + 1);
    for (const auto& argument : arguments)
        values.push_back(JSValue::fromValue(context, argument));
    auto shared = std::make_shared<CallCompletion>(std::move(completion));
    const auto token = awaitAnswer([shared](const KolvaneError& error) {
        if (*shared) (*shared)(std::unexpected(error));
    });
    auto resultFunction = context.makeFunction([shared, token, weak = weak_from_this()](const JSContext::Call& call) {
        auto self = weak.lock();
        if (self) self->answered(token);
        auto result = callResult(call.argument(0));
        if (!result && self && call.arguments.size() > 1) self->reportFailure(call.arguments[1]);
        if (*shared) (*shared)(std::move(result));
        return JSContext::FunctionResult(call.context.undefined());
    });
    if (!resultFunction.isEmpty()) values.push_back(std::move(resultFunction));

    // Something that is not an object has no methods: calling "its method" is a
    // TypeError, as in JavaScript. A getter that throws has reported already.
    auto holder = context.globalObject().property(object);
    auto function = holder.isObject() ? holder.property(method) : context.undefined();
    if (function.isEmpty()) {
        answered(token);
        return std::nullopt;
    }
    auto returned = function.call(values, holder);
    if (returned.isEmpty()) return std::nullopt;
    auto converted = returned.toValue();
    return converted ? *converted : std::nullopt;
}

void JSEngine::initializeEnvironment(const JSEnvironment& environment, std::function<void(Result<Unit>)> completion) {
    call("KolvaneCommand", "init", {Value(environment.toDictionary())},
         [completion = std::move(completion)](Result<std::optional<Value>> result) {
             if (!completion) return;
             if (result)
                 completion(Unit{});
             else
                 completion(std::unexpected(std::move(result).error()));
         });
}

Result<std::optional<Value>> JSEngine::callResult(const JSValue& result) {
    auto converted = result.isObject() ? result.toValue() : Expected<std::optional<Value>>(std::nullopt);
    ValueMap* object = converted && *converted ? (*converted)->asMap() : nullptr;
    const Value* success = object ? (*converted)->find("success") : nullptr;
    auto flag = success ? success->asBool() : std::nullopt;
    if (!flag) return std::unexpected(KolvaneError(std::string(kInvalidResultObject)));
    if (*flag) {
        // Moved out: the value can be a whole view tree.
        auto value = object->find("value");
        return value != object->end() ? std::optional<Value>(std::move(value->second)) : std::nullopt;
    }
    const Value* error = (*converted)->find("error");
    const std::string* message = error ? error->asString() : nullptr;
    return std::unexpected(KolvaneError(message ? *message : std::string()));
}

JSEngine::AnswerToken JSEngine::awaitAnswer(std::function<void(const KolvaneError&)> onStop) {
    std::lock_guard lock(mutex_);
    const auto token = ++nextAnswer_;
    awaited_.emplace(token, std::move(onStop));
    return token;
}

void JSEngine::answered(AnswerToken token) {
    std::function<void(const KolvaneError&)> removed;
    std::lock_guard lock(mutex_);
    if (auto found = awaited_.find(token); found != awaited_.end()) {
        removed = std::move(found->second);
        awaited_.erase(found);
    }
}

std::size_t JSEngine::awaitedAnswerCount() const {
    std::lock_guard lock(mutex_);
    return awaited_.size();
}

void JSEngine::scriptStopped(const std::string& message) {
    // Whoever waited shows the stop (or, with no one waiting, the exception handler
    // did): the service's own log needs it only when all is shown.
    logger().info(message);
    std::map<AnswerToken, std::function<void(const KolvaneError&)>> failed;
    {
        std::lock_guard lock(mutex_);
        failed.swap(awaited_);
    }
    const KolvaneError error(message);
    for (auto& [token, onStop] : failed)
        onStop(error);
}

void JSEngine::handleException(const std::weak_ptr<JSEngine>& weakEngine, const JSValue& value) {
    auto exception = JSException::fromExceptionValue(value);
    if (!exception) return;
    logger().debug("JavaScript Exception: " + exception->debugDescription());
    auto engine = weakEngine.lock();
    if (!engine) return;
    auto translated = engine->sourceMaps_.translated(std::move(*exception));
    // The engine's error for a stop at the time limit has no position. The load or
    // call that waits for this engine fails with its text, and so does a load whose
    // entry script it stopped: shown as an exception too, it would be shown twice.
    const bool isStop = !translated.location && translated.message == engine->jsContext_->stoppedMessage();
    bool shownElsewhere = false;
    {
        std::lock_guard lock(engine->mutex_);
        if (engine->evaluatingEntry_ && !engine->entryException_) engine->entryException_ = translated;
        shownElsewhere = isStop && (engine->evaluatingEntry_ || !engine->awaited_.empty());
    }
    if (shownElsewhere) return;
    if (auto handler = engine->exceptionHandler()) handler(translated);
}

void JSEngine::reportFailure(const JSValue& thrown) {
    // Read as an uncaught exception is read: a value whose reading throws reports nothing more.
    std::optional<JSException> exception;
    jsContext_->asExceptionHandler([&] { exception = JSException::fromExceptionValue(thrown); });
    if (!exception) return;
    auto translated = sourceMaps_.translated(std::move(*exception));
    // The answer itself carries the text; only where it happened is news.
    if (!translated.location) return;
    logger().debug("JavaScript failure: " + translated.debugDescription());
    if (auto handler = exceptionHandler()) handler(translated);
}

} // namespace kolvane
