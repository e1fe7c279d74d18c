// A small service for the connection tests: started by the tests' launcher-side
// connection with its socket as descriptor 3, like the real service.
#include "Platform/XPC/XPC.hpp"
#include "Platform/XPC/peer/TestPeerProtocols.hpp"

#include <cctype>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace kolvane;

namespace {

// One instance serves one accepted connection, so notes and held replies are not shared between
// connections.
class PeerService {
  public:
    // Empty until the delegate assigns it, which happens before the connection is resumed; the
    // handlers use it without a check.
    std::optional<XPCRemoteProxy> launcher;
    // Touched only on the connection's queue.
    ValueList notes;
    // Holding on to the replies keeps their calls open; nothing here answers them.
    std::vector<XPCReply> held;

    // Pairs the interface with one handler for each of its selectors. The handlers capture nothing
    // and get the service as a parameter, so the single static table serves all instances.
    static const XPCMessageTable<PeerService>& table() {
        static const XPCMessageTable<PeerService> table(
            test::testPeerInterface(),
            {
                {"pingWithReply:", [](PeerService&, const XPCArguments&, XPCReply reply) { reply.text("pong"); }},
                {"echoWithValue:reply:", [](PeerService&, const XPCArguments& arguments,
                                            XPCReply reply) { reply.result(arguments.value("value"), std::nullopt); }},
                {"noteWithText:", [](PeerService& peer, const XPCArguments& arguments,
                                     XPCReply) { peer.notes.emplace_back(arguments.text("text")); }},
                {"notesWithReply:", [](PeerService& peer, const XPCArguments&,
                                       XPCReply reply) { reply.result(peer.notes, std::nullopt); }},
                {"processIdentifierWithReply:",
                 [](PeerService&, const XPCArguments&, XPCReply reply) { reply.text(std::to_string(::getpid())); }},
                {"holdWithReply:",
                 [](PeerService& peer, const XPCArguments&, XPCReply reply) { peer.held.push_back(std::move(reply)); }},
                {"askLauncherWithText:reply:",
                 [](PeerService& peer, const XPCArguments& arguments, XPCReply reply) {
                     // The handler returns without waiting for the launcher's answer. The copy of
                     // reply in the block answers the original call later, passing on result and
                     // error as they came.
                     peer.launcher->send(
                         "uppercaseWithText:reply:", XPCArguments().set("text", arguments.value("text")),
                         [reply](std::optional<Value> result, std::optional<Value> error) {
                             reply.result(std::move(result), std::move(error));
                         });
                 }},
                {"printWithText:",
                 [](PeerService&, const XPCArguments& arguments, XPCReply) {
                     std::printf("%s\n", arguments.text("text").c_str());
                     // Stdout into a pipe is fully buffered; without the flush the line might not
                     // show until the process ends.
                     std::fflush(stdout);
                 }},
            });
        return table;
    }
};

class PeerDelegate final : public XPCListenerDelegate {
  public:
    bool shouldAcceptNewConnection(XPCListener&, const std::shared_ptr<XPCConnection>& connection) override {
        // The order matters: the interface is set before the proxy is made, the proxy before the
        // service is exported, and resume() comes last, so the first incoming message finds
        // everything in place.
        connection->setRemoteObjectInterface(test::testLauncherInterface());
        auto service = std::make_shared<PeerService>();
        service->launcher = connection->remoteObjectProxyWithErrorHandler([](ErrorPtr error) {
            std::printf("Remote proxy error: %s\n", error->localizedDescription().c_str());
            std::fflush(stdout);
        });
        connection->setExportedObject(service, PeerService::table());
        // The first message the launcher gets, held until the connection is resumed.
        service->launcher->send("hello");
        connection->resume();
        return true;
    }
};

} // namespace

int main() {
    auto listener = XPCListener::service();
    // This local shared_ptr keeps the delegate alive while resume() runs.
    auto delegate = std::make_shared<PeerDelegate>();
    listener->setDelegate(delegate);
    // The service works for as long as this call lasts: once it returns, main ends the process.
    listener->resume();
    return 0;
}
