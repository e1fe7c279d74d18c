// The frame reader of a connection and the envelope decoder behind it.
//
// The input is a sequence of pieces: a control byte, then a body (two length
// bytes, then the bytes). A body with the control's low bit clear gets a correct
// length header in front, so that most frames pass the length check and the
// fuzzer works on the CBOR envelope and the messages; with the bit set it is
// sent as it is. The rest of the control byte is a split point inside the
// piece: the piece goes to the socket in two writes, and the next write waits
// until the reader has taken everything, so the reader sees the splits.

#include "Platform/XPC/XPCFrame.hpp"
#include "fuzz/support/FuzzInput.hpp"

#include <atomic>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kolvane;

namespace {

std::vector<Bytes> chunksOf(fuzz::FuzzInput& input) {
    std::vector<Bytes> chunks;
    while (!input.empty()) {
        auto control = input.byte();
        auto body = input.piece();
        Bytes piece = (control & 1) ? std::move(body) : XPCFrame::withLength(std::move(body));
        std::size_t split = std::min<std::size_t>(control >> 1, piece.size());
        chunks.emplace_back(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(split));
        chunks.emplace_back(piece.begin() + static_cast<std::ptrdiff_t>(split), piece.end());
    }
    return chunks;
}

// What the writer encodes of a decoded frame reads back as the same frame.
void checkRoundTrip(const XPCFrame& frame) {
    auto payload = frame.type == XPCFrame::Type::call
                       ? XPCFrame::encodeCallPayload(frame.seq, frame.selector, frame.arguments, frame.wantsReply)
                       : XPCFrame::encodeReplyPayload(frame.seq, frame.arguments);
    if (!payload) return;
    auto again = XPCFrame::decode(*payload);
    if (!again) fuzz::violated("an encoded frame does not decode");
    // Arguments compare by value, or where a NaN (never equal to itself) is in
    // them, by the bytes the writer makes of them.
    const bool sameArguments =
        again->arguments == frame.arguments || Value(again->arguments).toCBOR() == Value(frame.arguments).toCBOR();
    if (again->type != frame.type || again->seq != frame.seq || again->selector != frame.selector ||
        again->wantsReply != frame.wantsReply || !sameArguments)
        fuzz::violated("a frame changed on its way through the writer");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    auto chunks = chunksOf(input);

    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return 0;
    std::atomic<bool> stopped = false;
    std::thread writer([&] {
        for (const auto& chunk : chunks) {
            if (chunk.empty()) continue;
            if (!XPCFrame::write(sockets[1], chunk)) break;
            int unread = 1;
            while (!stopped && ::ioctl(sockets[0], FIONREAD, &unread) == 0 && unread > 0)
                std::this_thread::yield();
        }
        ::shutdown(sockets[1], SHUT_WR);
    });

    XPCFrameReader reader(sockets[0]);
    for (;;) {
        auto result = reader.next();
        if (result.kind != XPCFrame::ReadResult::Kind::payload) break;
        auto frame = XPCFrame::decode(result.data, result.size);
        if (frame) checkRoundTrip(*frame);
    }
    stopped = true;
    writer.join();
    ::close(sockets[0]);
    ::close(sockets[1]);
    return 0;
}
