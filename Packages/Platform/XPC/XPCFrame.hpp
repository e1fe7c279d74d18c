#pragma once
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Value.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace kolvane {

// The wire between two connected sockets: a 4-byte big-endian length (not
// counting itself), then one CBOR map, the envelope:
//   call  {"t": "call", "seq": n, "sel": "<selector>", "args": {...}, "reply": bool}
//   reply {"t": "reply", "seq": n, "args": {...}}
// Each side counts the seq of the calls it sends from 1; a reply carries the seq
// of the call it answers.
//
// Both sides write only what the other reads: the writer refuses a payload over
// the size limit, nested deeper than the depth limit, of more items than the
// item limit, or holding text that is not UTF-8, and that refusal fails the one
// message; only what a broken peer sends invalidates a connection.
struct XPCFrame {
    static constexpr std::size_t kMaximumSize = 64 * 1024 * 1024;
    // A value as deep as the bridge and JSON allow, inside the envelope and its
    // "args" and with room for two levels that a message wraps around it.
    static constexpr std::size_t kMaximumDepth = Value::kMaximumDepth + 4;
    // What one frame may cost to decode: every value and map key of the
    // envelope is one item, and an item costs tens of bytes once decoded
    // against one on the wire. Without a cap, a frame within the size limit
    // holding a list of 60 million nulls would take gigabytes to decode.
    static constexpr std::size_t kMaximumItems = 2 * 1024 * 1024;
    // The size from which a list or map inside a message's argument is kept
    // encoded by decode until it is read (see Value::Laziness).
    static constexpr std::size_t kLazyBytes = 64 * 1024;

    enum class Type { call, reply };

    Type type = Type::call;
    std::uint64_t seq = 0;
    // Calls only.
    std::string selector;
    bool wantsReply = false;
    ValueMap arguments;

    // The whole frame, length included, as given: unchecked, for tests and
    // tools that play a peer.
    static Bytes encodeCall(std::uint64_t seq, std::string_view selector, ValueMap arguments, bool wantsReply);
    static Bytes encodeReply(std::uint64_t seq, ValueMap arguments);
    // The payload alone, for writePayload; the error says why the peer could not
    // read it ("Message <selector> not sent: ..." or "Reply not sent: ...").
    static std::expected<Bytes, std::string> encodeCallPayload(std::uint64_t seq, std::string_view selector,
                                                               ValueMap arguments, bool wantsReply);
    static std::expected<Bytes, std::string> encodeReplyPayload(std::uint64_t seq, ValueMap arguments);
    // Any payload with its length in front (as sent, whatever it holds).
    static Bytes withLength(const Bytes& payload);
    static Bytes withLength(Bytes&& payload);
    // The payload after the length; the error says what is wrong with it.
    static std::expected<XPCFrame, std::string> decode(const Bytes& payload);
    static std::expected<XPCFrame, std::string> decode(const std::uint8_t* payload, std::size_t size);

    // One read from a socket: a payload, the end of the stream, or a failure.
    struct ReadResult {
        enum class Kind { payload, end, failure, oversized };
        Kind kind = Kind::end;
        Bytes payload;
        std::string message;
    };
    // Blocks until one whole frame, the end or a failure.
    static ReadResult read(int socket);
    // Writes the whole frame; never raises SIGPIPE.
    static Expected<void> write(int socket, const Bytes& frame);
    // Writes the payload's length and the payload as one frame, in one system call
    // when the socket takes it all; never raises SIGPIPE.
    static Expected<void> writePayload(int socket, const Bytes& payload);
};

// What an XPCFrameReader has taken in so far, for other threads to read: a large
// frame shows its progress before it is whole.
struct XPCFrameReaderCounters {
    // Every byte read, counted as it arrives.
    std::atomic<std::uint64_t> bytes{0};
    // Frames whose length has been read: the last may still be coming.
    std::atomic<std::uint64_t> framesBegun{0};
    // Frames that the reader's owner is done with; the owner counts them.
    std::atomic<std::uint64_t> framesHandedOver{0};
};

// Reads the frames of one socket through a buffer, so that a frame usually
// costs one system call (and several frames that come together, one in all)
// instead of one for the length and one for the payload.
class XPCFrameReader {
  public:
    using Counters = XPCFrameReaderCounters;

    explicit XPCFrameReader(int socket) : socket_(socket) {}
    // Also counts what it reads into `counters`.
    XPCFrameReader(int socket, std::shared_ptr<Counters> counters) : socket_(socket), counters_(std::move(counters)) {}

    // One read: a payload, the end of the stream, or a failure.
    struct Result {
        XPCFrame::ReadResult::Kind kind = XPCFrame::ReadResult::Kind::end;
        // The payload; valid until the next call.
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        std::string message;
    };
    // Blocks until one whole frame, the end or a failure.
    Result next();
    // The owner is done with the last frame: it has gone where it runs.
    void countHandedOver() const {
        if (counters_) ++counters_->framesHandedOver;
    }

    // While the peer answers quickly, the reader polls the socket for up to this
    // long before it sleeps in a read: in an exchange of messages back and forth
    // (a command awaiting one API call after another) the next frame is usually
    // that close, and waking a sleeping thread costs more than that on a loaded
    // machine. After a frame that took longer, the next one is waited for asleep
    // at once; after a poll that found nothing, the next few are too (twice as
    // many after each such miss in a row, up to kLongestRest), so a quiet or slow
    // peer costs next to no polling.
    static constexpr std::chrono::microseconds kPolling{50};
    static constexpr unsigned kLongestRest = 64;

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr long kNothingYet = -2;

    // Reads once more into the buffer; the bytes read, 0 at the end, -1 with errno set.
    long fill();
    // Reads without waiting, again and again for up to kPolling: as fill, or kNothingYet.
    long poll();

    // Adds bytes read to counters_, when there are any.
    void count(long n) const;

    const int socket_;
    const std::shared_ptr<Counters> counters_;
    Bytes buffer_;
    // The unread bytes of buffer_.
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    // A frame too big for the buffer, read on its own.
    Bytes large_;
    // Whether the last frame came within kPolling of the reader's going to sleep for it.
    bool quickPeer_ = false;
    // Frames still to wait for asleep after a poll that found nothing, and how
    // many the next such miss sets.
    unsigned restingFrames_ = 0;
    unsigned rest_ = 1;
};

} // namespace kolvane
