/*
 * Runs the HTTP requests of a command. Message arguments become an HTTPRequest, then a URLRequest
 * on one session shared by all commands; the outcome comes back on httpCallbackQueue, is turned
 * into an HTTPResponse or an error, and reaches the command through its callback. The table
 * httpRequests_, guarded by lock_, decides what is reported: an entry goes in before the transfer
 * starts, and whoever removes it first, outcome or cancellation, settles the request. A cancelled
 * request therefore reports nothing.
 */
#include "KolvaneCommands/API/Networking/CommandAPI+Networking.hpp"

#include "KolvaneCommands/API/KolvaneAPI.hpp"
#include "Platform/Foundation/HTTPURLResponse.hpp"
#include "Platform/Foundation/URLRequest.hpp"
#include "Platform/Foundation/UTF8.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "Platform/Networking/URLSession.hpp"
#include "Platform/Networking/URLSessionError.hpp"
#include "Platform/XPC/XPCFrame.hpp"

#include <array>
#include <cmath>
#include <utility>

namespace kolvane {

namespace {

using HTTPMethod = CommandAPI::HTTPMethod;

// Read in both directions, by rawValue and httpMethodFromRawValue, so a new method needs just one
// row here.
constexpr std::array<std::pair<HTTPMethod, std::string_view>, 6> kMethods = {{
    {HTTPMethod::get, "GET"},
    {HTTPMethod::post, "POST"},
    {HTTPMethod::put, "PUT"},
    {HTTPMethod::patch, "PATCH"},
    {HTTPMethod::delete_, "DELETE"},
    {HTTPMethod::options, "OPTIONS"},
}};

// The same for each request: fromArguments reads no timeout from the command.
constexpr double kTimeoutInterval = 60;

// Made on first use, never destroyed: the transfer thread may still hand it
// outcomes while the process exits.
union SharedSession {
    std::shared_ptr<URLSession> session;
    SharedSession() : session(URLSession::make(URLSessionConfiguration::ephemeral(), httpCallbackQueue())) {}
    // Empty on purpose: a union member is not destroyed unless the destructor does so, and the
    // session has to outlive exit.
    ~SharedSession() {}
};

URLSession& sharedSession() {
    static SharedSession shared;
    return *shared.session;
}

// The result points into the map, so it is valid only while the map lives and the entry stays;
// null means the key is absent.
const Value* argument(const ValueMap& arguments, std::string_view key) {
    auto found = arguments.find(key);
    return found == arguments.end() ? nullptr : &found->second;
}

// Why the value has no JSON text; none when it has one.
std::optional<std::string> jsonProblem(const Value& value) {
    // Searches depth first and stops at the first problem. For a list such as [1, {"a": NaN}], the
    // 1 passes, the map is entered, and the NaN gives the "Invalid number value" text for the
    // whole body.
    switch (value.kind()) {
    case Value::Kind::number:
        if (!std::isfinite(*value.asDouble()))
            return "Invalid number value (" + value.description() + ") in JSON write";
        return std::nullopt;
    case Value::Kind::bytes:
    case Value::Kind::url:
        return "Invalid type in JSON write (" + value.description() + ")";
    case Value::Kind::list:
        for (const auto& item : *value.asList())
            if (auto problem = jsonProblem(item)) return problem;
        return std::nullopt;
    case Value::Kind::map:
        // Only the values are checked, since keys are text already.
        for (const auto& [key, item] : *value.asMap())
            if (auto problem = jsonProblem(item)) return problem;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// A text body must hold a text value, because the content is dereferenced unchecked;
// HTTPBody::fromArguments makes sure of that for bodies that come from a message.
Result<Bytes> bodyData(const CommandAPI::HTTPBody& body) {
    std::string text;
    if (body.kind == CommandAPI::HTTPBody::Kind::text) {
        text = *body.content.asString();
    } else {
        // The top level has to be a map or a list: a JSON body that is just 5 or "hi" is refused
        // even though its value has a JSON form.
        auto problem = body.content.isMap() || body.content.isList()
                           ? jsonProblem(body.content)
                           : std::optional<std::string>("Invalid top-level type in JSON write");
        if (problem) {
            // Carries both a short message and the detailed cause, so that apiDescription can add
            // the cause as the reason.
            return std::unexpected(
                KolvaneError(KolvaneError::Both{"Invalid JSON data", makeError("JSONSerialization", 0, *problem)},
                             std::source_location::current()));
        }
        text = body.content.toJSON();
    }
    return Bytes(text.begin(), text.end());
}

Result<CommandAPI::HTTPResponse> responseOf(std::optional<URLSessionDataTask::Data> data,
                                            std::optional<HTTPURLResponse> response, ErrorPtr error,
                                            const URL& requestURL) {
    // Only "http" and "https" are loaded: any other scheme, also at the end of a
    // redirect, has no HTTP response.
    if (error && error->code() == URLSessionError::unsupportedURL)
        return std::unexpected(KolvaneError("Invalid HTTP response"));
    // Comes after the unsupported scheme test, which would otherwise be reported as a wrapped
    // "HTTP error".
    if (error) return std::unexpected(KolvaneError::wrapping(std::move(error), "HTTP error"));
    if (!response) return std::unexpected(KolvaneError("Invalid HTTP response"));
    // Only absent data fails; an empty body goes through. The status is not judged either, so a
    // 404 is a normal response here.
    if (!data) return std::unexpected(KolvaneError("Missing HTTP response data"));

    CommandAPI::HTTPResponse result;
    std::string body(data->begin(), data->end());
    // A body that is not valid UTF-8 is left out, while size, headers and status are still
    // reported.
    if (isValidUTF8(body)) result.data = std::move(body);
    // Taken from the response rather than counted, so it need not equal the length of the data.
    result.size = response->expectedContentLength();
    for (auto& [name, value] : response->headerFields)
        result.headers.emplace(std::move(name), std::move(value));
    result.status = response->statusCode;
    // The response's own address wins, as it may differ from the requested one after a redirect.
    result.url = (response->url ? *response->url : requestURL).absoluteString();
    return result;
}

} // namespace

std::string_view rawValue(CommandAPI::HTTPMethod method) {
    for (const auto& [value, raw] : kMethods)
        if (value == method) return raw;
    return "GET";
}

// The match is exact, including case: "POST" is found, "post" is not.
std::optional<CommandAPI::HTTPMethod> httpMethodFromRawValue(std::string_view raw) {
    for (const auto& [value, text] : kMethods)
        if (text == raw) return value;
    return std::nullopt;
}

// Gives no body when the type is missing or unknown, or when the data does not fit it: {"type":
// "text", "data": 5} yields none. JSON data of any kind is accepted here and checked only in
// bodyData.
std::optional<CommandAPI::HTTPBody> CommandAPI::HTTPBody::fromArguments(const ValueMap& body) {
    const auto* type = argument(body, "type");
    if (!type || !type->asString()) return std::nullopt;
    const auto* data = argument(body, "data");
    if (*type->asString() == "text" && data && data->asString()) return text(*data->asString());
    if (*type->asString() == "json" && data) return json(*data);
    return std::nullopt;
}

// Reads leniently: a field that is missing or of the wrong kind is skipped instead of failing the
// request. An unknown method becomes GET, so "post" is sent as GET. Only a missing URL stops the
// request, later in resumeHTTPRequest.
CommandAPI::HTTPRequest CommandAPI::HTTPRequest::fromArguments(const ValueMap& arguments) {
    HTTPRequest request;
    if (const auto* method = argument(arguments, "method"); method && method->asString())
        request.method = httpMethodFromRawValue(*method->asString()).value_or(HTTPMethod::get);
    if (const auto* url = argument(arguments, "url"); url && url->asString())
        request.url = URL::parse(*url->asString());
    if (const auto* headers = argument(arguments, "headers"); headers && headers->asMap()) {
        std::map<std::string, std::string> fields;
        // Headers are taken all or none: with {"Accept": "text/html", "X-Count": 1} the number
        // makes the request go out without either of them.
        bool allTexts = true;
        for (const auto& [name, value] : *headers->asMap()) {
            if (!value.asString()) {
                allTexts = false;
                break;
            }
            fields.emplace(name, *value.asString());
        }
        if (allTexts) request.headers = std::move(fields);
    }
    if (const auto* body = argument(arguments, "body"); body && body->asMap())
        request.body = HTTPBody::fromArguments(*body->asMap());
    return request;
}

ValueMap CommandAPI::HTTPResponse::dictionary() const {
    ValueMap fields;
    for (const auto& [name, value] : headers)
        fields.emplace(name, Value(value));
    return {
        {"data", Value(data)}, {"headers", Value(std::move(fields))}, {"size", Value(size)}, {"status", Value(status)},
        {"url", Value(url)},
    };
}

const DispatchQueue& httpCallbackQueue() {
    static const DispatchQueue queue("com.kolvane.commands.http", QoS::utility);
    return queue;
}

// Answers in two ways: the completion gets the request's id as soon as the transfer has started,
// the callback gets the response or its error later. Nothing here orders the two, as the outcome
// arrives on another queue.
void CommandAPI::resumeHTTPRequest(ValueMap arguments, Callback callback, Completion completion) {
    auto task = resumeHTTPRequest(HTTPRequest::fromArguments(arguments), [callback](Result<HTTPResponse> response) {
        if (!callback) return;
        if (!response) return callback(std::unexpected(std::move(response).error()));
        callback(KolvaneAPI::CallbackParameters("dataTask", Value(response->dictionary()), CallbackMode::once));
    });
    // The callback has already received the precise reason, such as "Invalid JSON data"; the
    // completion gets this general one.
    if (!task) return completion(std::unexpected(KolvaneError("Invalid request")));
    completion(Value(ValueMap{{"id", Value(task->id())}}));
}

void CommandAPI::cancelHTTPRequest(ValueMap arguments, Completion completion) {
    const auto* id = argument(arguments, "id");
    if (!id || !id->asString()) return completion(std::unexpected(KolvaneError("Invalid request ID")));
    // An id that is unknown or already finished is no error: the command gets the same empty
    // answer.
    cancelHTTPRequest(*id->asString());
    completion(std::optional<Value>());
}

std::shared_ptr<CommandAPI::HTTPRequestTask>
CommandAPI::resumeHTTPRequest(HTTPRequest request, kolvane::Completion<HTTPResponse> completion) {
    // On this path and the one for a bad body, the completion runs before the method returns null,
    // on the caller's thread.
    if (!request.url) {
        completion(std::unexpected(KolvaneError("Invalid HTTP request")));
        return nullptr;
    }
    URLRequest urlRequest(request.url, URLRequest::CachePolicy::useProtocolCachePolicy, kTimeoutInterval);
    urlRequest.setHTTPMethod(std::string(kolvane::rawValue(request.method)));
    if (request.headers) {
        for (const auto& [name, value] : *request.headers)
            urlRequest.setValue(value, name);
    }
    if (request.body) {
        auto data = bodyData(*request.body);
        if (!data) {
            completion(std::unexpected(std::move(data).error()));
            return nullptr;
        }
        urlRequest.setHTTPBody(std::move(*data));
    }

    // Made before the task, since the handler has to know under which id to look itself up.
    auto requestId = UUID().uuidString();
    auto handler = [weak = weak_from_this(), requestId, completion = std::move(completion),
                    requestURL = *request.url](std::optional<URLSessionDataTask::Data> data,
                                               std::optional<HTTPURLResponse> response, ErrorPtr error) mutable {
        // Gone: its release cancelled its requests, and they report nothing.
        auto self = weak.lock();
        if (!self) return;
        // Not in the table: cancelled, possibly after the response had arrived.
        bool running = false;
        {
            std::lock_guard guard(self->lock_);
            // Removing and testing in one step under the lock lets either the outcome or a
            // cancellation win, never both.
            running = self->httpRequests_.erase(requestId) > 0;
        }
        // Lets go of the command object before the completion runs, so the callback does not keep
        // an unloaded command alive. The lock, which belongs to the object, is already released.
        self.reset();
        if (!running) return;
        // Still in the table but cancelled by the session: this too goes unreported.
        if (error && error->code() == URLSessionError::cancelled) return;
        completion(responseOf(std::move(data), std::move(response), std::move(error), requestURL));
    };
    // Cookies are the extension's own: its commands share them, other extensions never see them.
    // A body larger than a frame can never reach the command: the transfer stops there
    // instead of holding all of it first.
    auto task = sharedSession().dataTask(
        std::move(urlRequest), {.cookiePartition = package_.id.rawValue(), .maximumBodySize = XPCFrame::kMaximumSize},
        std::move(handler));
    {
        std::lock_guard guard(lock_);
        // The table's entry holds the session task and cancels it directly.
        httpRequests_[requestId] = std::make_shared<HTTPRequestTask>(requestId, [task] { task->cancel(); });
    }
    // Only now: the outcome must find the request in the table.
    task->resume();
    // The caller's object cancels by id through the table instead, so the entry is removed as
    // well; cancelling late or twice does nothing. It holds the command weakly and does not
    // prolong its life.
    return std::make_shared<HTTPRequestTask>(requestId, [weak = weak_from_this(), requestId] {
        if (auto self = weak.lock()) self->cancelHTTPRequest(requestId);
    });
}

void CommandAPI::cancelHTTPRequest(const std::string& requestId) {
    std::lock_guard guard(lock_);
    auto found = httpRequests_.find(requestId);
    if (found == httpRequests_.end()) return;
    // Cancelling only queues the task's outcome; nothing is called back here.
    found->second->cancel();
    httpRequests_.erase(found);
}

// Cancels the transfers and empties the table under one lock, so outcomes that arrive afterwards
// find no entry and are dropped.
void CommandAPI::cancelHTTPRequests() {
    std::lock_guard guard(lock_);
    for (auto& [requestId, task] : httpRequests_)
        task->cancel();
    httpRequests_.clear();
}

} // namespace kolvane
