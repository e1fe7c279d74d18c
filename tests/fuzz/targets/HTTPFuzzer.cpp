// What is ours of HTTP: the header lines of a response as they arrive, the
// fields read from them, the response as a command receives it, and the request
// arguments of a command.
//
// The input: a piece of header lines (split at each line break, which stays with
// its line), a piece of body bytes, and the rest as the request's arguments in
// JSON.

#include "KolvaneCommands/API/Networking/CommandAPI+Networking.hpp"
#include "Platform/Foundation/HTTPURLResponse.hpp"
#include "Platform/Foundation/UTF8.hpp"
#include "Platform/Networking/HTTPResponseHeaders.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace kolvane;

namespace {

HTTPURLResponse responseOf(std::string_view lines) {
    HTTPResponseHeaders headers;
    while (!lines.empty()) {
        auto end = lines.find('\n');
        auto length = end == std::string_view::npos ? lines.size() : end + 1;
        headers.receive(lines.substr(0, length));
        lines.remove_prefix(length);
    }
    for (const auto& [name, value] : headers.fields())
        if (!isValidUTF8(name) || !isValidUTF8(value)) fuzz::violated("a header field is not UTF-8 text");
    return HTTPURLResponse{URL::parse("http://127.0.0.1/"), 200, headers.takeFields()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    auto lines = input.text(input.shortNumber());
    auto body = input.text(input.shortNumber());
    auto arguments = input.rest();

    auto response = responseOf(lines);
    if (response.expectedContentLength() < -1) fuzz::violated("a stated length below -1");
    (void)response.mimeType();
    (void)response.textEncodingName();
    (void)response.value("content-type");

    CommandAPI::HTTPResponse received;
    if (isValidUTF8(body)) received.data = body;
    received.size = response.expectedContentLength();
    for (const auto& [name, value] : response.headerFields)
        received.headers.emplace(name, value);
    received.status = response.statusCode;
    received.url = response.url->absoluteString();
    // What the command receives travels to the service: it must be writable.
    if (!Value(received.dictionary()).toStrictCBOR()) fuzz::violated("a response a command receives cannot be sent");

    if (auto parsed = Value::fromJSON(arguments); parsed && parsed->asMap()) {
        auto request = CommandAPI::HTTPRequest::fromArguments(*parsed->asMap());
        if (request.url && request.url->absoluteString().empty()) fuzz::violated("a request URL without text");
    }
    return 0;
}
