/*
 * Checks how a stream of length-prefixed frames is cut back into payloads, and that the payload
 * writer puts the expected bytes on the wire. The tests run over a connected socket pair, with a
 * thread of their own for the peer, because a blocking read or a full socket buffer on one end
 * needs the other end to move. Closing the sending end marks the end of the stream, which the
 * reader reports as a clean end or as a failure, depending on where it falls. Results are compared
 * as payload bytes, result kinds, messages and counter values.
 */
#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCFrame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace kolvane {
namespace {

using Kind = XPCFrame::ReadResult::Kind;

struct Sockets {
    FileDescriptor reading;
    FileDescriptor writing;
};

Sockets sockets() {
    auto pair = XPCConnection::makeSocketPair();
    EXPECT_TRUE(pair);
    return {std::move(pair->first), std::move(pair->second)};
}

// Writes the bytes in pieces of at most `piece` bytes, one send each, then closes.
std::thread writeInPieces(FileDescriptor socket, Bytes bytes, std::size_t piece) {
    // The thread owns the socket and its own copy of the bytes, so the caller's scope may move on.
    // The lambda is mutable because it resets the captured socket.
    return std::thread([socket = std::move(socket), bytes = std::move(bytes), piece]() mutable {
        for (std::size_t offset = 0; offset < bytes.size(); offset += piece) {
            // The last piece is cut short by the minimum: 10 bytes in pieces of 4 go out as 4, 4
            // and 2. With no bytes the loop doesn't run and the peer sees only the close.
            Bytes part(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                       bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), offset + piece)));
            if (!XPCFrame::write(socket.get(), part)) return;
        }
        // Without this close the reader would wait for more bytes instead of seeing the end of the
        // stream.
        socket.reset();
    });
}

Bytes payloadOf(const XPCFrameReader::Result& result) {
    return Bytes(result.data, result.data + result.size);
}

TEST(XPCFrameReader, ReadsEachFrameWholeHoweverTheStreamIsCut) {
    // Small frames share the buffer; the frame past the buffer's size is read on its own.
    const std::vector<Bytes> payloads = {
        Value(ValueMap{{"n", Value(1)}}).toCBOR(),
        Bytes{},
        Bytes(200 * 1024, 0x5a),
        Value(ValueMap{{"n", Value(2)}}).toCBOR(),
        Bytes(64 * 1024 - 4, 0x33), // exactly fills the buffer with its length
        Bytes(3, 0x01),
    };
    // All frames go into one stream, so a piece can hold the tail of one frame and the head of the
    // next.
    Bytes stream;
    for (const auto& payload : payloads) {
        auto frame = XPCFrame::withLength(payload);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // Pieces of 1 and 3 bytes split the four-byte length itself, 4097 shifts the cuts by one byte
    // against a 4096 boundary, and the last size offers the whole stream in one write.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4097}, stream.size()}) {
        SCOPED_TRACE(piece);
        auto [reading, writing] = sockets();
        auto writer = writeInPieces(std::move(writing), stream, piece);
        XPCFrameReader reader(reading.get());
        // One reader serves the whole stream, so bytes it has read ahead must carry over from one
        // call to the next. The empty payload must come out as a payload of size 0, not as the
        // end.
        for (const auto& payload : payloads) {
            auto result = reader.next();
            ASSERT_EQ(result.kind, Kind::payload) << result.message;
            EXPECT_EQ(payloadOf(result), payload);
        }
        EXPECT_EQ(reader.next().kind, Kind::end);
        writer.join();
    }
}

// The reader polls for a quick peer's next frame and sleeps for a slow one's:
// either way each frame arrives whole and in order, and the end of the stream
// is seen, whether it comes while the reader polls or while it sleeps.
TEST(XPCFrameReader, ReadsABackAndForthExchangeWhateverThePeersPace) {
    using namespace std::chrono_literals;
    // The paces repeat when there are more frames than entries.
    struct Case {
        std::string name;
        // How long the peer takes before each answer, in turn.
        std::vector<std::chrono::microseconds> paces;
    };
    const std::vector<Case> cases = {
        {"quick", {0us}},
        {"slow", {3ms}},
        {"quick, then slow now and then", {0us, 0us, 0us, 0us, 2ms, 0us, 0us, 300us}},
        {"about as long as the polling", {40us, 60us, 50us}},
    };
    constexpr int kFrames = 60;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [here, there] = sockets();
        // Echoes every frame after its pace, then ends the stream after the last.
        std::thread peer([socket = std::move(there), paces = c.paces]() mutable {
            XPCFrameReader reader(socket.get());
            for (int i = 0; i < kFrames; ++i) {
                auto result = reader.next();
                // Returning early lets the main thread's own checks report the trouble, as this
                // thread asserts nothing.
                if (result.kind != Kind::payload) return;
                // With the three paces 40, 60 and 50 microseconds, frame 3 wraps round to 40
                // again.
                std::this_thread::sleep_for(paces[static_cast<std::size_t>(i) % paces.size()]);
                if (!XPCFrame::writePayload(socket.get(), payloadOf(result))) return;
            }
            socket.reset();
        });
        XPCFrameReader reader(here.get());
        for (int i = 0; i < kFrames; ++i) {
            // The number and the text's length both follow the frame's index: frame 0 has an empty
            // text, frame 59 one of 59 characters. A repeated, lost or swapped frame therefore
            // can't match.
            auto sent = Value(ValueMap{{"n", Value(i)}, {"text", Value(std::string(static_cast<std::size_t>(i), 'x'))}})
                            .toCBOR();
            ASSERT_TRUE(XPCFrame::writePayload(here.get(), sent));
            // The next frame is sent only after this answer has come, so at most one frame is
            // under way and each read has to wait for the peer's pace.
            auto result = reader.next();
            ASSERT_EQ(result.kind, Kind::payload) << result.message;
            ASSERT_EQ(payloadOf(result), sent) << "frame " << i;
        }
        EXPECT_EQ(reader.next().kind, Kind::end);
        peer.join();
    }
}

TEST(XPCFrameReader, TellsAnEndInsideAFrameFromAnEndBetweenFrames) {
    // A payload of 10 bytes makes a frame of 14. Dropping the last byte below leaves a full length
    // and 9 bytes of payload.
    auto whole = XPCFrame::withLength(Bytes(10, 0x01));
    auto large = XPCFrame::withLength(Bytes(100 * 1024, 0x02));
    struct Case {
        std::string name;
        Bytes bytes;
        Kind kind;
        std::string message;
    };
    // The length is big-endian: 0x04000001 is 67108865, one more than the limit. That case holds
    // no payload at all, so the length alone must settle the result.
    const Case cases[] = {
        {"nothing", {}, Kind::end, ""},
        {"inside the length", {0x00, 0x00}, Kind::failure, "The stream ended inside a frame"},
        {"inside a small payload", Bytes(whole.begin(), whole.end() - 1), Kind::failure,
         "The stream ended inside a frame"},
        {"inside a large payload", Bytes(large.begin(), large.end() - 1), Kind::failure,
         "The stream ended inside a frame"},
        {"a length over the limit",
         {0x04, 0x00, 0x00, 0x01},
         Kind::oversized,
         "Frame of 67108865 bytes exceeds the limit of 67108864 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [reading, writing] = sockets();
        auto writer = writeInPieces(std::move(writing), c.bytes, 4096);
        XPCFrameReader reader(reading.get());
        auto result = reader.next();
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.message, c.message);
        writer.join();
    }
}

TEST(XPCFrameReader, CountsTheBytesOfALargeFrameWhileItIsStillComing) {
    // A launcher waiting for a large report sees it begun, and moving, before it is whole.
    const auto frame = XPCFrame::withLength(Bytes(3 * 1024 * 1024, 0x05));
    // The first part is two of the frame's three megabytes, well above the one megabyte that the
    // test waits for and still short of the whole.
    const std::size_t firstPart = 2 * 1024 * 1024;
    auto [reading, writing] = sockets();
    std::promise<void> restMayGo;
    std::thread writer([&, socket = std::move(writing)]() mutable {
        ASSERT_TRUE(XPCFrame::write(socket.get(), Bytes(frame.begin(), frame.begin() + firstPart)));
        // Holding back the rest until the checks are done means the frame can't be complete while
        // they run, however the threads are scheduled.
        restMayGo.get_future().wait();
        ASSERT_TRUE(XPCFrame::write(socket.get(), Bytes(frame.begin() + firstPart, frame.end())));
    });
    auto counters = std::make_shared<XPCFrameReaderCounters>();
    std::atomic<bool> whole = false;
    std::thread readerThread([&] {
        XPCFrameReader reader(reading.get(), counters);
        // The first four bytes of the frame are its length, which isn't part of the payload.
        EXPECT_EQ(payloadOf(reader.next()), Bytes(frame.begin() + 4, frame.end()));
        whole = true;
        // Reading a frame doesn't count it as handed over. The caller says so with this call, and
        // the final count of 1 shows that next() adds none itself.
        reader.countHandedOver();
    });
    // The reader takes the first part as it comes, up to a megabyte at a time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The deadline turns a stalled reader into failed checks below rather than an endless loop.
    while (counters->bytes.load() < 1024 * 1024 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // These checks must not return early: the writer still waits for the promise, and destroying a
    // joinable thread ends the program.
    EXPECT_GE(counters->bytes.load(), 1024u * 1024u);
    EXPECT_LE(counters->bytes.load(), firstPart);
    EXPECT_EQ(counters->framesBegun.load(), 1u);
    EXPECT_EQ(counters->framesHandedOver.load(), 0u);
    EXPECT_FALSE(whole.load());
    restMayGo.set_value();
    writer.join();
    readerThread.join();
    EXPECT_TRUE(whole.load());
    // The count includes the length: 3145728 bytes of payload and 4 more make 3145732.
    EXPECT_EQ(counters->bytes.load(), frame.size());
    EXPECT_EQ(counters->framesBegun.load(), 1u);
    EXPECT_EQ(counters->framesHandedOver.load(), 1u);
}

TEST(XPCFrameReader, WritingAPayloadPutsTheSameBytesOnTheWireAsAWholeFrame) {
    for (std::size_t size : {std::size_t{0}, std::size_t{40}, std::size_t{300 * 1024}}) {
        SCOPED_TRACE(size);
        auto payload =
            *XPCFrame::encodeCallPayload(9, "echoWithValue:reply:", {{"value", Value(Bytes(size, 7))}}, true);
        auto expected = XPCFrame::encodeCall(9, "echoWithValue:reply:", {{"value", Value(Bytes(size, 7))}}, true);
        auto [reading, writing] = sockets();
        // The write needs its own thread, since 300 KiB may not fit in the socket's buffer and
        // would then block until someone reads.
        std::thread writer([&, socket = std::move(writing)]() mutable {
            EXPECT_TRUE(XPCFrame::writePayload(socket.get(), payload));
            socket.reset();
        });
        Bytes received;
        std::uint8_t chunk[65536];
        // A result of 0 is the writer's close and a negative one an error. Both end the loop, and
        // the comparison below shows whether bytes are lacking.
        for (;;) {
            ssize_t n = ::recv(reading.get(), chunk, sizeof chunk, 0);
            if (n <= 0) break;
            received.insert(received.end(), chunk, chunk + n);
        }
        writer.join();
        EXPECT_EQ(received, expected);
    }
}

} // namespace
} // namespace kolvane
