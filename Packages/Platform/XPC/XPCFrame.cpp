#include "Platform/XPC/XPCFrame.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fmt/format.h>
#include <sys/socket.h>

namespace kolvane {
namespace {

// Reads exactly `size` bytes into `into` from `offset` on; returns how many came
// before the end of the stream, or -1 with errno set.
long readExactly(int socket, std::uint8_t* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::recv(socket, into + got, size - got, 0);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long>(got);
}

} // namespace

// A payload over 4 GiB would not fit the length: its length reads as the
// maximum, which the size checks of both sides refuse.
Bytes XPCFrame::withLength(const Bytes& payload) {
    auto size = static_cast<std::uint32_t>(std::min<std::size_t>(payload.size(), UINT32_MAX));
    Bytes frame(payload.size() + 4);
    frame[0] = static_cast<std::uint8_t>(size >> 24);
    frame[1] = static_cast<std::uint8_t>(size >> 16);
    frame[2] = static_cast<std::uint8_t>(size >> 8);
    frame[3] = static_cast<std::uint8_t>(size);
    std::copy(payload.begin(), payload.end(), frame.begin() + 4);
    return frame;
}

Bytes XPCFrame::encodeCall(std::uint64_t seq, std::string_view selector, ValueMap arguments, bool wantsReply) {
    ValueMap envelope{{"t", Value("call")},
                      {"seq", Value(static_cast<std::int64_t>(seq))},
                      {"sel", Value(selector)},
                      {"args", Value(std::move(arguments))},
                      {"reply", Value(wantsReply)}};
    return withLength(Value(std::move(envelope)).toCBOR());
}

Bytes XPCFrame::encodeReply(std::uint64_t seq, ValueMap arguments) {
    ValueMap envelope{
        {"t", Value("reply")}, {"seq", Value(static_cast<std::int64_t>(seq))}, {"args", Value(std::move(arguments))}};
    return withLength(Value(std::move(envelope)).toCBOR());
}

std::expected<XPCFrame, std::string> XPCFrame::decode(const Bytes& payload) {
    auto decoded = Value::fromCBOR(payload);
    if (!decoded) return std::unexpected("Malformed message: " + decoded.error()->localizedDescription());
    auto* envelope = decoded->asMap();
    if (!envelope) return std::unexpected(std::string("Malformed message: not a map"));

    XPCFrame frame;
    auto* type = decoded->find("t");
    if (type && type->asString() && *type->asString() == "call")
        frame.type = Type::call;
    else if (type && type->asString() && *type->asString() == "reply")
        frame.type = Type::reply;
    else
        return std::unexpected("Malformed message: unknown type " + (type ? type->description() : "(none)"));

    auto* seq = decoded->find("seq");
    auto number = seq ? seq->asInteger() : std::nullopt;
    if (!number || *number < 1) return std::unexpected(std::string("Malformed message: no seq"));
    frame.seq = static_cast<std::uint64_t>(*number);

    if (frame.type == Type::call) {
        auto* selector = decoded->find("sel");
        if (!selector || !selector->asString()) return std::unexpected(std::string("Malformed message: no sel"));
        frame.selector = *selector->asString();
        auto* reply = decoded->find("reply");
        if (!reply || !reply->asBool()) return std::unexpected(std::string("Malformed message: no reply flag"));
        frame.wantsReply = *reply->asBool();
    }
    auto found = envelope->find("args");
    if (found == envelope->end() || !found->second.isMap())
        return std::unexpected(std::string("Malformed message: no args"));
    frame.arguments = std::move(*found->second.asMap());
    return frame;
}

XPCFrame::ReadResult XPCFrame::read(int socket) {
    std::uint8_t header[4];
    long got = readExactly(socket, header, sizeof header);
    if (got < 0) return {ReadResult::Kind::failure, {}, fmt::format("Could not read a frame: errno {}", errno)};
    if (got == 0) return {ReadResult::Kind::end, {}, {}};
    if (got < 4) return {ReadResult::Kind::failure, {}, "The stream ended inside a frame"};

    std::size_t size = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) | (std::size_t{header[2]} << 8) |
                       std::size_t{header[3]};
    if (size > kMaximumSize)
        return {ReadResult::Kind::oversized,
                {},
                fmt::format("Frame of {} bytes exceeds the limit of {} bytes", size, kMaximumSize)};

    // Grows as the bytes arrive, so a length that the peer never fills costs nothing.
    Bytes payload;
    constexpr std::size_t kChunk = 1024 * 1024;
    while (payload.size() < size) {
        std::size_t offset = payload.size();
        std::size_t want = std::min(kChunk, size - offset);
        payload.resize(offset + want);
        long n = readExactly(socket, payload.data() + offset, want);
        if (n < 0) return {ReadResult::Kind::failure, {}, fmt::format("Could not read a frame: errno {}", errno)};
        if (static_cast<std::size_t>(n) < want)
            return {ReadResult::Kind::failure, {}, "The stream ended inside a frame"};
    }
    return {ReadResult::Kind::payload, std::move(payload), {}};
}

Expected<void> XPCFrame::write(int socket, const Bytes& frame) {
    std::size_t sent = 0;
    while (sent < frame.size()) {
        ssize_t n = ::send(socket, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(makePOSIXError("Could not write a frame"));
        }
        sent += static_cast<std::size_t>(n);
    }
    return {};
}

} // namespace kolvane
