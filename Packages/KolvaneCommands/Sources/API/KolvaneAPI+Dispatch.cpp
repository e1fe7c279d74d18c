/*
 * Routes one message of a command, named by namespace and method, to the CommandAPI object
 * registered for that command. dispatchMessage checks the names against two constant tables, looks
 * the object up in the hub, packs what the handler needs into a Message and calls the function
 * stored in the matching row. A refused message is answered at once with an error through its
 * completion; an accepted one is answered through a wrapper that also ends the call opened with
 * beginCall. Rows forward to a CommandAPI method, and where that method takes no completion the
 * row answers itself.
 */
#include "KolvaneCommands/API/CommandAPI.hpp"
#include "KolvaneCommands/API/KolvaneAPI.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace kolvane {

namespace {

// One message of a command, as its handler receives it.
struct Message {
    // A view of the caller's text, not a copy: it is good only while the caller of dispatchMessage
    // keeps that text, so work that goes on after the handler returns needs its own copy.
    std::string_view commandId;
    ValueMap arguments;
    // Passed on by three rows, render, resumeHTTPRequest and setTimeout; the others drop it with
    // the message.
    KolvaneAPI::Callback callback;
    // Holds the wrapper built in dispatchMessage. A row must call it or pass it on, or the command
    // gets no answer.
    KolvaneAPI::MessageCompletion completion;
};

using MessageHandler = void (*)(CommandAPI&, Message&);

// Handlers are lambdas without captures, which convert to plain function pointers; this lets the
// whole table be constexpr. All they work on comes in through their two parameters.
struct MethodRow {
    std::string_view namespaceName;
    std::string_view method;
    // Empty until the method's handler exists.
    MessageHandler handler;
};

// A namespace must stand here as well as in its rows: with rows alone, each of its messages would
// end in "Unknown namespace".
constexpr std::array<std::string_view, 6> kNamespaces = {"debug", "ui", "net", "app", "fs", "utils"};

// The whole API: every method, the namespace that admits it and what serves it.
constexpr std::array<MethodRow, 31> kMethods = {{
    {"debug", "ping", [](CommandAPI& api, Message& m) { api.ping(std::move(m.arguments), std::move(m.completion)); }},
    {"debug", "log", [](CommandAPI& api, Message& m) { api.log(std::move(m.arguments), std::move(m.completion)); }},
    {"ui", "render",
     [](CommandAPI& api, Message& m) {
         api.render(m.commandId, std::move(m.arguments), std::move(m.callback), std::move(m.completion));
     }},
    {"net", "resumeHTTPRequest",
     [](CommandAPI& api, Message& m) {
         api.resumeHTTPRequest(std::move(m.arguments), std::move(m.callback), std::move(m.completion));
     }},
    {"net", "cancelHTTPRequest",
     [](CommandAPI& api, Message& m) { api.cancelHTTPRequest(std::move(m.arguments), std::move(m.completion)); }},
    {"app", "open", [](CommandAPI& api, Message& m) { api.open(std::move(m.arguments), std::move(m.completion)); }},
    {"app", "setClipboardContents",
     [](CommandAPI& api, Message& m) { api.setClipboardContents(std::move(m.arguments), std::move(m.completion)); }},
    {"app", "clearClipboardContents",
     [](CommandAPI& api, Message& m) {
         // Takes no completion, so the row has to send the answer.
         api.clearClipboardContents();
         m.completion(Value(true));
     }},
    {"app", "setTimeout",
     [](CommandAPI& api, Message& m) {
         api.setTimeout(std::move(m.arguments), std::move(m.callback), std::move(m.completion));
     }},
    {"app", "clearTimeout",
     [](CommandAPI& api, Message& m) { api.clearTimeout(std::move(m.arguments), std::move(m.completion)); }},
    {"app", "allLocalStorageItems",
     [](CommandAPI& api, Message& m) { api.allLocalStorageItems(std::move(m.completion)); }},
    {"app", "getLocalStorageItem",
     [](CommandAPI& api, Message& m) { api.getLocalStorageItem(std::move(m.arguments), std::move(m.completion)); }},
    {"app", "setLocalStorageItem",
     [](CommandAPI& api, Message& m) { api.setLocalStorageItem(std::move(m.arguments), std::move(m.completion)); }},
    {"app", "removeLocalStorageItem",
     [](CommandAPI& api, Message& m) { api.removeLocalStorageItem(std::move(m.arguments), std::move(m.completion)); }},
    {"app", "clearLocalStorage", [](CommandAPI& api, Message& m) { api.clearLocalStorage(std::move(m.completion)); }},
    {"app", "showToast",
     [](CommandAPI& api, Message& m) { api.showToast(std::move(m.arguments), std::move(m.completion)); }},
    {"app", "hideToast",
     [](CommandAPI& api, Message& m) {
         api.hideToast();
         m.completion(Value(true));
     }},
    {"app", "changeToast",
     [](CommandAPI& api, Message& m) {
         // Lends the arguments instead of moving them; the answer is true whatever they hold.
         api.changeToast(m.arguments);
         m.completion(Value(true));
     }},
    {"fs", "readTextFile",
     [](CommandAPI& api, Message& m) { api.readTextFile(std::move(m.arguments), std::move(m.completion)); }},
    {"fs", "writeTextFile",
     [](CommandAPI& api, Message& m) { api.writeTextFile(std::move(m.arguments), std::move(m.completion)); }},
    {"fs", "exists", [](CommandAPI& api, Message& m) { api.exists(std::move(m.arguments), std::move(m.completion)); }},
    {"fs", "copy", [](CommandAPI& api, Message& m) { api.copy(std::move(m.arguments), std::move(m.completion)); }},
    {"fs", "rename", [](CommandAPI& api, Message& m) { api.rename(std::move(m.arguments), std::move(m.completion)); }},
    {"fs", "remove", [](CommandAPI& api, Message& m) { api.remove(std::move(m.arguments), std::move(m.completion)); }},
    {"fs", "stat", [](CommandAPI& api, Message& m) { api.stat(std::move(m.arguments), std::move(m.completion)); }},
    {"fs", "makeDirectory",
     [](CommandAPI& api, Message& m) { api.makeDirectory(std::move(m.arguments), std::move(m.completion)); }},
    {"fs", "readDirectory",
     [](CommandAPI& api, Message& m) { api.readDirectory(std::move(m.arguments), std::move(m.completion)); }},
    {"utils", "uuid", [](CommandAPI&, Message& m) { m.completion(Value(CommandAPI::uuid())); }},
    {"utils", "uuids", [](CommandAPI& api, Message& m) { api.uuids(std::move(m.arguments), std::move(m.completion)); }},
    {"utils", "base64Encode",
     [](CommandAPI& api, Message& m) { api.base64Encode(std::move(m.arguments), std::move(m.completion)); }},
    {"utils", "base64Decode",
     [](CommandAPI& api, Message& m) { api.base64Decode(std::move(m.arguments), std::move(m.completion)); }},
}};

} // namespace

// The checks run in a fixed order, and the first that fails gives the error: id, namespace,
// method, loaded command, then the pair of namespace and method. A misspelt method is therefore
// reported as such even when the command is not loaded.
void KolvaneAPI::dispatchMessage(std::string_view commandId, std::string_view namespaceName, std::string_view method,
                                 ValueMap arguments, Callback callback, const ValueMap&, MessageCompletion completion) {
    // Refers to the completion parameter itself, so it may be used only until that parameter is
    // moved into the wrapper below.
    auto fail = [&](std::string message) { completion(std::unexpected(KolvaneError(std::move(message)))); };

    auto id = ExtensionId::fromRawValue(commandId);
    if (!id) return fail("Invalid command id: " + std::string(commandId));
    if (std::ranges::find(kNamespaces, namespaceName) == kNamespaces.end())
        return fail("Unknown namespace: " + std::string(namespaceName));
    // Searches by method name alone, which works because no name occurs twice in the table; a
    // second row of the same name would never be found. "fs" with "ping" finds the "debug" row and
    // fails the comparison below as "Unhandled message", while "fs" with "pong" fails here.
    auto row = std::ranges::find(kMethods, method, &MethodRow::method);
    if (row == kMethods.end()) return fail("Unknown methodName: " + std::string(method));
    // This reference keeps the object alive through the handler, even if the command is unloaded
    // on another thread meanwhile.
    auto api = registeredAPI(*id);
    if (!api) return fail("Invalid command API for: " + id->rawValue());
    if (row->namespaceName != namespaceName) {
        return fail("Unhandled message: " + std::string(commandId) + "." + std::string(namespaceName) + "." +
                    std::string(method) + "(" + Value(std::move(arguments)).description() + ")");
    }
    if (!row->handler) return fail("Not available yet: " + std::string(namespaceName) + "." + std::string(method));

    // A handler may answer later, from another queue (a slow write to disk): the
    // command is busy until then, even when the launcher sees nothing of it.
    MessageCompletion answer = [completion = std::move(completion),
                                call = api->beginCall()](Result<std::optional<Value>> result) mutable {
        // Answers first and ends the call second, so the command still counts as busy while the
        // completion runs.
        completion(std::move(result));
        call.reset();
    };
    Message message{commandId, std::move(arguments), std::move(callback), std::move(answer)};
    row->handler(*api, message);
}

} // namespace kolvane
