// The other process of the connection benchmark. Without arguments it is a
// service that echoes one value; with "raw" it echoes length-prefixed frames on
// descriptor 3 with no connection layer at all, for comparison.
#include "Platform/XPC/XPC.hpp"
#include "Platform/XPC/XPCFrame.hpp"

#include <cstring>
#include <memory>

using namespace kolvane;

namespace {

XPCInterface benchmarkInterface() {
    return XPCInterface("XPCBenchmarkProtocol", {{"echoWithValue:reply:", {"value"}, XPCReplyKind::resultAndError}});
}

struct Echo {
    static const XPCMessageTable<Echo>& table() {
        static const XPCMessageTable<Echo> table(
            benchmarkInterface(), {{"echoWithValue:reply:", [](Echo&, const XPCArguments& arguments, XPCReply reply) {
                                        reply.result(arguments.value("value"), std::nullopt);
                                    }}});
        return table;
    }
};

class Delegate final : public XPCListenerDelegate {
  public:
    bool shouldAcceptNewConnection(XPCListener&, const std::shared_ptr<XPCConnection>& connection) override {
        connection->setExportedObject(std::make_shared<Echo>(), Echo::table());
        connection->resume();
        return true;
    }
};

int echoRawFrames() {
    for (;;) {
        auto read = XPCFrame::read(3);
        if (read.kind != XPCFrame::ReadResult::Kind::payload) return 0;
        if (!XPCFrame::write(3, XPCFrame::withLength(read.payload))) return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "raw") == 0) return echoRawFrames();
    auto listener = XPCListener::service();
    auto delegate = std::make_shared<Delegate>();
    listener->setDelegate(delegate);
    listener->resume();
    return 0;
}
