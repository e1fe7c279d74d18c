/*
 * Plays the remote end of the service's connection by pairing a sending side with an exported
 * receiver. Outgoing messages pass through the connection's proxy, and their replies land in heap
 * records that the reply closures share. Incoming messages are appended to one record that the
 * receiver shares with the stub. Both kinds of record are guarded by a mutex, because the test
 * polls them with waitFor while the connection fills them. A dispatched call stays open until the
 * test invokes the reply stored with it.
 */
#pragma once
// The launcher's side of a connection to the command host service, for tests:
// it exports XPCKolvaneAPIProtocol, records what the service sends, holds the
// replies of dispatched calls for the test to answer, and sends the service's
// own messages.
#include "KolvaneCommands/Commands/ExtensionPackage.hpp"
#include "KolvaneCommands/XPC/XPCExtensionAPIProtocol.hpp"
#include "KolvaneCommands/XPC/XPCKolvaneAPIProtocol.hpp"
#include "Platform/XPC/XPC.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kolvane::test {

// Both members absent is a real answer, that of a call which succeeded with nothing to return, so
// tests compare with `Answer{}`. No answer at all is an absent std::optional<Answer> instead.
struct Answer {
    std::optional<Value> result;
    std::optional<Value> error;
    bool operator==(const Answer&) const = default;
};

class LauncherStub {
  public:
    struct Dispatch {
        std::string commandId, nameSpace, method;
        ValueMap arguments;
        std::string callbackId;
        ValueMap callbackInfo;
        // Left uncalled by the stub. A test answers through its copy of the dispatch, or leaves
        // the service's call pending.
        XPCReply reply;
    };
    struct Exception {
        std::string commandId;
        ValueMap exception;
    };
    // What the service sent, in order; "ping", "dispatch" or "exception" per message.
    struct Received {
        // Must be held for every access to the three lists, and released between polls, or the
        // handlers could not append.
        std::mutex mutex;
        std::vector<std::string> order;
        std::vector<Dispatch> dispatches;
        std::vector<Exception> exceptions;
    };

    // Over one end of a socket pair.
    explicit LauncherStub(FileDescriptor socket)
        : LauncherStub(XPCConnection::makeWithSocket(std::move(socket), "launcher")) {}
    // Starting the service executable on the first message.
    explicit LauncherStub(const std::filesystem::path& service)
        : LauncherStub(XPCConnection::makeServiceConnection(service)) {}
    // The same, with these variables set in the service's environment.
    LauncherStub(const std::filesystem::path& service, std::map<std::string, std::string> environment)
        : LauncherStub(
              XPCConnection::makeServiceConnection(service, XPCConnection::kStandardError, std::move(environment))) {}
    // The connection is public and may have other owners, so dropping the pointer alone need not
    // close it; invalidating ends it together with the stub.
    ~LauncherStub() { connection->invalidate(); }

    std::shared_ptr<XPCConnection> connection;
    // Shared with the exported object, so a handler that runs late still writes to a live record.
    // This initializer runs before the constructor's body, which hands the record over.
    std::shared_ptr<Received> received = std::make_shared<Received>();

    // An answer to a result message, absent when none came in time.
    std::optional<Answer> call(std::string_view selector, XPCArguments arguments,
                               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto answer = start(selector, std::move(arguments));
        // After a time-out the reply closure still owns the record, so a late answer is stored
        // there and only this caller misses it.
        if (!waitFor([&] { return answer->count() > 0; }, limit)) return std::nullopt;
        return answer->first();
    }
    // Sends a result message; its answers collect in the returned record.
    struct Answers {
        std::mutex mutex;
        // A list rather than a single value, so a message answered twice would show as a count of
        // 2.
        std::vector<Answer> values;
        // Takes the lock itself, and std::mutex is not recursive, so a caller must not already
        // hold it.
        std::size_t count() {
            std::lock_guard lock(mutex);
            return values.size();
        }
        // Needs at least one stored answer, since front() on an empty vector is undefined: wait
        // for count() first.
        Answer first() {
            std::lock_guard lock(mutex);
            return values.front();
        }
    };
    // Returns without waiting, for messages whose answer depends on a later step. A load, for
    // example, is answered only after the test has replied to the greeting that its command
    // dispatches.
    std::shared_ptr<Answers> start(std::string_view selector, XPCArguments arguments) {
        auto answers = std::make_shared<Answers>();
        connection->remoteObjectProxy().send(selector, std::move(arguments),
                                             [answers](std::optional<Value> result, std::optional<Value> error) {
                                                 std::lock_guard lock(answers->mutex);
                                                 answers->values.push_back({std::move(result), std::move(error)});
                                             });
        return answers;
    }
    // For messages whose reply is a single text, such as the ping. The result is absent when no
    // reply came before waitFor gave up.
    std::optional<std::string> text(std::string_view selector) {
        // Text and mutex live on the heap and are captured by value, because a reply may come
        // after this function has returned.
        auto answer = std::make_shared<std::optional<std::string>>();
        auto mutex = std::make_shared<std::mutex>();
        connection->remoteObjectProxy().send(selector, {}, [answer, mutex](std::string text) {
            std::lock_guard lock(*mutex);
            *answer = std::move(text);
        });
        // The wait's outcome is not needed: the read under the lock below shows whether a text
        // came, even one that arrived just after the last poll.
        waitFor([&] {
            std::lock_guard lock(*mutex);
            return answer->has_value();
        });
        std::lock_guard lock(*mutex);
        return *answer;
    }

    std::optional<Answer> load(const ExtensionPackage& package) { return call(loadSelector(), packageData(package)); }
    static std::string_view loadSelector() { return XPCExtensionAPIProtocol::kLoadCommand; }
    static XPCArguments packageData(const ExtensionPackage& package) {
        auto json = package.toJSON();
        return XPCArguments().set("packageData", Value(Bytes(json.begin(), json.end())));
    }
    static XPCArguments event(std::string commandId, std::string nameSpace, std::string method, std::string id,
                              std::optional<std::string> type, std::optional<Value> data,
                              std::optional<std::string> mode, std::optional<Value> error = std::nullopt) {
        XPCArguments arguments;
        arguments.set("commandId", Value(std::move(commandId)))
            .set("namespace", Value(std::move(nameSpace)))
            .set("method", Value(std::move(method)))
            .set("id", Value(std::move(id)))
            .set("data", std::move(data))
            .set("error", std::move(error));
        // An absent type or mode leaves its key out of the message altogether, which is how tests
        // send an event without a mode.
        if (type) arguments.set("type", Value(*type));
        if (mode) arguments.set("mode", Value(*mode));
        return arguments;
    }

    // The dispatched call at the index, once it has arrived.
    std::optional<Dispatch> dispatch(std::size_t index) {
        waitFor([&] {
            std::lock_guard lock(received->mutex);
            return received->dispatches.size() > index;
        });
        std::lock_guard lock(received->mutex);
        // Checked again because the wait may have ended by time-out. The caller gets a copy, as a
        // later append can move the vector's elements.
        if (received->dispatches.size() <= index) return std::nullopt;
        return received->dispatches[index];
    }
    // Exceptions are numbered apart from dispatches, so index 0 is the first exception however
    // many calls came before it.
    std::optional<Exception> exception(std::size_t index) {
        waitFor([&] {
            std::lock_guard lock(received->mutex);
            return received->exceptions.size() > index;
        });
        std::lock_guard lock(received->mutex);
        if (received->exceptions.size() <= index) return std::nullopt;
        return received->exceptions[index];
    }
    std::size_t dispatchCount() {
        std::lock_guard lock(received->mutex);
        return received->dispatches.size();
    }
    std::vector<std::string> order() {
        std::lock_guard lock(received->mutex);
        return received->order;
    }

  private:
    // Holds the record and not the stub, so the connection's exported object never points back at
    // the stub that owns the connection.
    struct Exported {
        std::shared_ptr<Received> received;
        // Built on first use and shared by all stubs. The handlers capture nothing and reach the
        // right record through `self`.
        static const XPCMessageTable<Exported>& table() {
            using P = XPCKolvaneAPIProtocol;
            static const XPCMessageTable<Exported> table(
                P::interface(),
                {
                    {std::string(P::kPing),
                     [](Exported& self, const XPCArguments&, XPCReply) {
                         std::lock_guard lock(self.received->mutex);
                         self.received->order.push_back("ping");
                     }},
                    {std::string(P::kDispatchMessage),
                     [](Exported& self, const XPCArguments& arguments, XPCReply reply) {
                         std::lock_guard lock(self.received->mutex);
                         self.received->order.push_back("dispatch");
                         // Moving the reply into the record instead of calling it is what keeps
                         // the service's call waiting.
                         self.received->dispatches.push_back(
                             {arguments.text("commandId"), arguments.text("namespace"), arguments.text("method"),
                              arguments.dictionary("arguments"), arguments.text("callbackId"),
                              arguments.dictionary("callbackInfo"), std::move(reply)});
                     }},
                    {std::string(P::kLogException),
                     [](Exported& self, const XPCArguments& arguments, XPCReply) {
                         std::lock_guard lock(self.received->mutex);
                         self.received->order.push_back("exception");
                         self.received->exceptions.push_back(
                             {arguments.text("commandId"), arguments.dictionary("exception")});
                     }},
                });
            return table;
        }
    };

    // The other constructors end here. The interface and the exported object are set before
    // resume(), because the service pings as soon as it accepts a connection and that message
    // needs its handler in place.
    explicit LauncherStub(std::shared_ptr<XPCConnection> made) : connection(std::move(made)) {
        connection->setRemoteObjectInterface(XPCExtensionAPIProtocol::interface());
        connection->setExportedObject(std::make_shared<Exported>(Exported{received}), Exported::table());
        connection->resume();
    }
};

// A package of the extension "weather" in the folder, running its command.
inline ExtensionPackage weatherPackage(const std::filesystem::path& folder,
                                       std::optional<std::string> command = "search") {
    ExtensionManifest manifest;
    manifest.name = "weather";
    ExtensionPackage package(ExtensionId("weather", std::nullopt), URL::fileURL(folder, true), manifest);
    // With the default command the identifier reads "weather.search__dev" in messages. Passing
    // std::nullopt leaves the launch command unset, which makes a package that the service refuses
    // to load.
    if (command)
        package.launchCommand = ExtensionLaunchCommand(ExtensionId("weather", *command, std::nullopt), std::nullopt);
    return package;
}

} // namespace kolvane::test
