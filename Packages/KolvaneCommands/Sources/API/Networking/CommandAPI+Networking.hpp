#pragma once
#include "KolvaneCommands/API/CommandAPI.hpp"
#include "KolvaneKit/Helpers/Cancellable.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Foundation/URL.hpp"
#include "Platform/Foundation/Value.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

// Raw texts "GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS".
enum class CommandAPI::HTTPMethod { get, post, put, patch, delete_, options };

std::string_view rawValue(CommandAPI::HTTPMethod method);
// Exact match of the raw text, case included; anything else gives absent.
std::optional<CommandAPI::HTTPMethod> httpMethodFromRawValue(std::string_view raw);

// What a request sends: a text as its UTF-8 bytes, or any value as compact JSON.
struct CommandAPI::HTTPBody {
    enum class Kind { text, json };
    Kind kind = Kind::text;
    Value content; // the text, or the value to write as JSON

    static HTTPBody text(std::string text) { return {Kind::text, Value(std::move(text))}; }
    static HTTPBody json(Value value) { return {Kind::json, std::move(value)}; }
    // From {"type": "text", "data": <text>} or {"type": "json", "data": <any>};
    // none for anything else.
    static std::optional<HTTPBody> fromArguments(const ValueMap& body);

    bool operator==(const HTTPBody&) const = default;
};

struct CommandAPI::HTTPRequest {
    HTTPMethod method = HTTPMethod::get;
    std::optional<URL> url;
    std::optional<std::map<std::string, std::string>> headers;
    std::optional<HTTPBody> body;

    // Never fails: "method" other than the six names is GET; a "url" that does not
    // parse, "headers" that are not all texts and a "body" that makes none are absent.
    static HTTPRequest fromArguments(const ValueMap& arguments);
};

struct CommandAPI::HTTPResponse {
    std::string data; // the body as UTF-8, empty when it is not valid UTF-8
    std::map<std::string, std::string> headers;
    std::int64_t size = -1; // the length the response states, -1 when it states none
    std::int64_t status = 0;
    std::string url; // the final URL after redirects

    // {"data", "headers", "size", "status", "url"}: what the command's callback receives.
    ValueMap dictionary() const;
};

// A started request, as its starter holds it.
class CommandAPI::HTTPRequestTask final : public Cancellable {
  public:
    HTTPRequestTask(std::string id, std::function<void()> cancelBlock)
        : id_(std::move(id)), cancelBlock_(std::move(cancelBlock)) {}

    const std::string& id() const { return id_; }
    void cancel() override { cancelBlock_(); }

  private:
    const std::string id_;
    const std::function<void()> cancelBlock_;
};

// The one serial queue on which the responses of every command's requests are handled.
const DispatchQueue& httpCallbackQueue();

} // namespace kolvane
