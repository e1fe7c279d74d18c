#pragma once
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Value.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace kolvane {

// The wire between two connected sockets: a 4-byte big-endian length (not
// counting itself), then one CBOR map, the envelope:
//   call  {"t": "call", "seq": n, "sel": "<selector>", "args": {...}, "reply": bool}
//   reply {"t": "reply", "seq": n, "args": {...}}
// Each side counts the seq of the calls it sends from 1; a reply carries the seq
// of the call it answers.
struct XPCFrame {
    static constexpr std::size_t kMaximumSize = 64 * 1024 * 1024;

    enum class Type { call, reply };

    Type type = Type::call;
    std::uint64_t seq = 0;
    // Calls only.
    std::string selector;
    bool wantsReply = false;
    ValueMap arguments;

    // The whole frame, length included.
    static Bytes encodeCall(std::uint64_t seq, std::string_view selector, ValueMap arguments, bool wantsReply);
    static Bytes encodeReply(std::uint64_t seq, ValueMap arguments);
    // Any payload with its length in front (as sent, whatever it holds).
    static Bytes withLength(const Bytes& payload);
    // The payload after the length; the error says what is wrong with it.
    static std::expected<XPCFrame, std::string> decode(const Bytes& payload);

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
};

} // namespace kolvane
