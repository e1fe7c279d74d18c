#include "Platform/XPC/XPCFrame.hpp"

#include "Platform/Foundation/DecodingError.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/uio.h>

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

// Frames up to this size are read through the reader's buffer; larger ones on their own.
constexpr std::size_t kBufferSize = 64 * 1024;
// A large frame grows as its bytes arrive, so a length that the peer never fills costs nothing.
constexpr std::size_t kChunk = 1024 * 1024;

void putLength(std::uint8_t* into, std::size_t payloadSize) {
    auto size = static_cast<std::uint32_t>(std::min<std::size_t>(payloadSize, UINT32_MAX));
    into[0] = static_cast<std::uint8_t>(size >> 24);
    into[1] = static_cast<std::uint8_t>(size >> 16);
    into[2] = static_cast<std::uint8_t>(size >> 8);
    into[3] = static_cast<std::uint8_t>(size);
}

std::size_t getLength(const std::uint8_t* from) {
    return (std::size_t{from[0]} << 24) | (std::size_t{from[1]} << 16) | (std::size_t{from[2]} << 8) |
           std::size_t{from[3]};
}

std::string readFailure() {
    return fmt::format("Could not read a frame: errno {}", errno);
}

constexpr std::string_view kEndedInsideFrame = "The stream ended inside a frame";

// The reader's own words about the bytes ("more than 2097152 items at byte 9"), which the log needs more than a
// generic text.
std::string whatIsWrong(const ErrorPtr& error) {
    auto decoding = std::dynamic_pointer_cast<const DecodingError>(error);
    if (decoding && decoding->underlyingError()) return decoding->underlyingError()->localizedDescription();
    return error->localizedDescription();
}

std::string tooLarge(std::size_t size) {
    return fmt::format("Frame of {} bytes exceeds the limit of {} bytes", size, XPCFrame::kMaximumSize);
}

} // namespace

// A payload over 4 GiB would not fit the length: its length reads as the
// maximum, which the size checks of both sides refuse.
Bytes XPCFrame::withLength(const Bytes& payload) {
    Bytes frame(payload.size() + 4);
    putLength(frame.data(), payload.size());
    std::copy(payload.begin(), payload.end(), frame.begin() + 4);
    return frame;
}

Bytes XPCFrame::withLength(Bytes&& payload) {
    std::uint8_t length[4];
    putLength(length, payload.size());
    payload.insert(payload.begin(), std::begin(length), std::end(length));
    return std::move(payload);
}

namespace {

Value callEnvelope(std::uint64_t seq, std::string_view selector, ValueMap arguments, bool wantsReply) {
    // Members are added one by one: an initializer list would copy the arguments.
    ValueMap envelope;
    envelope.emplace("t", Value("call"));
    envelope.emplace("seq", Value(static_cast<std::int64_t>(seq)));
    envelope.emplace("sel", Value(selector));
    envelope.emplace("args", Value(std::move(arguments)));
    envelope.emplace("reply", Value(wantsReply));
    return Value(std::move(envelope));
}

Value replyEnvelope(std::uint64_t seq, ValueMap arguments) {
    ValueMap envelope;
    envelope.emplace("t", Value("reply"));
    envelope.emplace("seq", Value(static_cast<std::int64_t>(seq)));
    envelope.emplace("args", Value(std::move(arguments)));
    return Value(std::move(envelope));
}

// The payload the peer's reader accepts, or why there is none; `what` names the message.
std::expected<Bytes, std::string> readablePayload(const Value& envelope, std::string_view what) {
    auto payload = envelope.toStrictCBOR(XPCFrame::kMaximumDepth, XPCFrame::kMaximumItems);
    if (!payload) return std::unexpected(fmt::format("{} not sent: {}", what, payload.error()->localizedDescription()));
    if (payload->size() > XPCFrame::kMaximumSize)
        return std::unexpected(fmt::format("{} not sent: its {} bytes exceed the limit of {} bytes", what,
                                           payload->size(), XPCFrame::kMaximumSize));
    return std::move(*payload);
}

} // namespace

std::expected<Bytes, std::string> XPCFrame::encodeCallPayload(std::uint64_t seq, std::string_view selector,
                                                              ValueMap arguments, bool wantsReply) {
    return readablePayload(callEnvelope(seq, selector, std::move(arguments), wantsReply),
                           fmt::format("Message {}", selector));
}

std::expected<Bytes, std::string> XPCFrame::encodeReplyPayload(std::uint64_t seq, ValueMap arguments) {
    return readablePayload(replyEnvelope(seq, std::move(arguments)), "Reply");
}

Bytes XPCFrame::encodeCall(std::uint64_t seq, std::string_view selector, ValueMap arguments, bool wantsReply) {
    return withLength(callEnvelope(seq, selector, std::move(arguments), wantsReply).toCBOR());
}

Bytes XPCFrame::encodeReply(std::uint64_t seq, ValueMap arguments) {
    return withLength(replyEnvelope(seq, std::move(arguments)).toCBOR());
}

std::expected<XPCFrame, std::string> XPCFrame::decode(const Bytes& payload) {
    return decode(payload.data(), payload.size());
}

std::expected<XPCFrame, std::string> XPCFrame::decode(const std::uint8_t* payload, std::size_t size) {
    // The members of an argument's dictionary (the tree of a render, under the
    // envelope, its "args" and the argument) stay encoded when they are large:
    // their reader then takes them apart from the bytes instead of from a tree
    // of values that is built, read once and freed. Small frames, most of them,
    // are decoded at once.
    constexpr Value::Laziness laziness{3, kLazyBytes};
    auto decoded = size >= kLazyBytes ? Value::fromCBOR(payload, size, kMaximumDepth, kMaximumItems, laziness)
                                      : Value::fromCBOR(payload, size, kMaximumDepth, kMaximumItems);
    if (!decoded) return std::unexpected("Malformed message: " + whatIsWrong(decoded.error()));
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
    if (got < 0) return {ReadResult::Kind::failure, {}, readFailure()};
    if (got == 0) return {ReadResult::Kind::end, {}, {}};
    if (got < 4) return {ReadResult::Kind::failure, {}, std::string(kEndedInsideFrame)};

    std::size_t size = getLength(header);
    if (size > kMaximumSize) return {ReadResult::Kind::oversized, {}, tooLarge(size)};

    Bytes payload;
    while (payload.size() < size) {
        std::size_t offset = payload.size();
        std::size_t want = std::min(kChunk, size - offset);
        payload.resize(offset + want);
        long n = readExactly(socket, payload.data() + offset, want);
        if (n < 0) return {ReadResult::Kind::failure, {}, readFailure()};
        if (static_cast<std::size_t>(n) < want) return {ReadResult::Kind::failure, {}, std::string(kEndedInsideFrame)};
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

Expected<void> XPCFrame::writePayload(int socket, const Bytes& payload) {
    std::uint8_t length[4];
    putLength(length, payload.size());
    const std::size_t total = payload.size() + 4;
    std::size_t sent = 0;
    while (sent < total) {
        iovec parts[2];
        int count = 0;
        if (sent < 4) parts[count++] = {length + sent, 4 - sent};
        std::size_t inPayload = sent < 4 ? 0 : sent - 4;
        if (inPayload < payload.size())
            parts[count++] = {const_cast<std::uint8_t*>(payload.data()) + inPayload, payload.size() - inPayload};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<std::size_t>(count);
        ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(makePOSIXError("Could not write a frame"));
        }
        sent += static_cast<std::size_t>(n);
    }
    return {};
}

void XPCFrameReader::count(long n) const {
    if (counters_ && n > 0) counters_->bytes.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
}

long XPCFrameReader::fill() {
    if (buffer_.empty()) buffer_.resize(kBufferSize);
    // The unread bytes move to the front, so the rest of the buffer is free.
    if (start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    if (end_ == start_ && quickPeer_ && restingFrames_ == 0) {
        if (auto n = poll(); n != kNothingYet) return n;
        // Missed: the next few frames are waited for asleep, more after each miss in a row.
        restingFrames_ = rest_;
        rest_ = std::min(rest_ * 2, kLongestRest);
    } else if (restingFrames_ > 0) {
        --restingFrames_;
    }
    const auto asleepSince = Clock::now();
    for (;;) {
        ssize_t n = ::recv(socket_, buffer_.data() + end_, buffer_.size() - end_, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) end_ += static_cast<std::size_t>(n);
        count(n);
        quickPeer_ = n > 0 && Clock::now() - asleepSince < kPolling;
        return static_cast<long>(n);
    }
}

long XPCFrameReader::poll() {
    const auto until = Clock::now() + kPolling;
    do {
        ssize_t n = ::recv(socket_, buffer_.data() + end_, buffer_.size() - end_, MSG_DONTWAIT);
        if (n > 0) {
            end_ += static_cast<std::size_t>(n);
            count(n);
            rest_ = 1;
            return static_cast<long>(n);
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return static_cast<long>(n);
    } while (Clock::now() < until);
    return kNothingYet;
}

XPCFrameReader::Result XPCFrameReader::next() {
    using Kind = XPCFrame::ReadResult::Kind;
    // The large frame of the previous call is done with; its memory goes.
    if (!large_.empty()) Bytes().swap(large_);

    while (end_ - start_ < 4) {
        long n = fill();
        if (n < 0) return {Kind::failure, nullptr, 0, readFailure()};
        if (n == 0)
            return start_ == end_ ? Result{} : Result{Kind::failure, nullptr, 0, std::string(kEndedInsideFrame)};
    }
    const std::size_t size = getLength(buffer_.data() + start_);
    if (size > XPCFrame::kMaximumSize) return {Kind::oversized, nullptr, 0, tooLarge(size)};
    if (counters_) ++counters_->framesBegun;

    if (size + 4 <= kBufferSize) {
        while (end_ - start_ < size + 4) {
            long n = fill();
            if (n < 0) return {Kind::failure, nullptr, 0, readFailure()};
            if (n == 0) return {Kind::failure, nullptr, 0, std::string(kEndedInsideFrame)};
        }
        const std::uint8_t* data = buffer_.data() + start_ + 4;
        start_ += size + 4;
        return {Kind::payload, data, size, {}};
    }

    // What has come of a large frame, then the rest read straight into it.
    large_.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(start_ + 4),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(end_));
    start_ = end_ = 0;
    while (large_.size() < size) {
        std::size_t offset = large_.size();
        std::size_t want = std::min(kChunk, size - offset);
        large_.resize(offset + want);
        long n = readExactly(socket_, large_.data() + offset, want);
        if (n < 0) return {Kind::failure, nullptr, 0, readFailure()};
        count(n);
        if (static_cast<std::size_t>(n) < want) return {Kind::failure, nullptr, 0, std::string(kEndedInsideFrame)};
    }
    return {Kind::payload, large_.data(), size, {}};
}

} // namespace kolvane
