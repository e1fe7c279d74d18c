/*
 * Checks the bytes that a connection sends and how it takes whatever arrives. RawPeer puts a real
 * connection on one end of a socket pair and leaves the other end to the test, which writes frames
 * by hand and reads back what the connection sent. Handlers run apart from the test thread, so
 * tests wait for a count or an invalidation before they compare what was recorded. The envelope
 * helpers start from a valid call and change one key, which gives a malformed case a single
 * defect. Two tests use the frame codec alone, with no socket.
 */
#include "Platform/Foundation/DecodingError.hpp"
#include "Platform/OSLog/OSLog.hpp"
#include "Platform/XPC/XPC.hpp"
#include "Platform/XPC/XPCFrame.hpp"
#include "XPCTestSupport.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sys/socket.h>
#include <thread>

namespace kolvane {
namespace {

using test::Recorded;
using test::waitFor;

XPCInterface echoInterface() {
    return XPCInterface("XPCWireTestProtocol", {{"echoWithValue:reply:", {"value"}, XPCReplyKind::resultAndError},
                                                {"hold", {}, XPCReplyKind::resultAndError}});
}

struct Echo {
    Recorded<std::string> calls;
    // The table is a function-local static, so it outlives the connections that use it. Its
    // handlers capture nothing and get the Echo as a parameter, so one table serves all the peers
    // made here.
    static const XPCMessageTable<Echo>& table() {
        static const XPCMessageTable<Echo> table(
            echoInterface(), {{"echoWithValue:reply:",
                               [](Echo& echo, const XPCArguments& arguments, XPCReply reply) {
                                   echo.calls.add("echo");
                                   reply.result(arguments.value("value"), std::nullopt);
                               }},
                              {"hold", [](Echo& echo, const XPCArguments&, XPCReply) { echo.calls.add("hold"); }}});
        return table;
    }
};

// Frames a map of the test's own making without encodeCall or encodeReply, which is how an invalid
// envelope gets onto the wire.
Bytes envelope(ValueMap map) {
    return XPCFrame::withLength(Value(std::move(map)).toCBOR());
}

// A connection on one end of a socket pair, this test writing raw bytes on the other.
struct RawPeer {
    std::shared_ptr<Echo> echo = std::make_shared<Echo>();
    std::shared_ptr<XPCConnection> connection;
    FileDescriptor raw;
    // Shared with the invalidation handler, so the counter stays valid even if the handler runs
    // after this RawPeer is gone.
    std::shared_ptr<std::atomic<int>> invalidations = std::make_shared<std::atomic<int>>(0);

    RawPeer() {
        auto sockets = XPCConnection::makeSocketPair();
        EXPECT_TRUE(sockets);
        raw = std::move(sockets->second);
        connection = XPCConnection::makeWithSocket(std::move(sockets->first), "wire");
        connection->setExportedObject(echo, Echo::table());
        connection->setRemoteObjectInterface(echoInterface());
        connection->setInvalidationHandler([count = invalidations] { ++*count; });
        connection->resume();
    }
    ~RawPeer() { connection->invalidate(); }

    void write(const Bytes& bytes) const { ASSERT_TRUE(XPCFrame::write(raw.get(), bytes)); }
    // The next whole frame that the connection sent, decoded.
    std::optional<XPCFrame> readFrame() const {
        auto result = XPCFrame::read(raw.get());
        if (result.kind != XPCFrame::ReadResult::Kind::payload) return std::nullopt;
        auto frame = XPCFrame::decode(result.payload);
        return frame ? std::optional(std::move(*frame)) : std::nullopt;
    }
    // Reads one more frame, so it is true only when nothing sent earlier is left unread: a test
    // must have read the pending call first.
    bool sawEnd() const { return XPCFrame::read(raw.get()).kind == XPCFrame::ReadResult::Kind::end; }
};

ValueMap call(std::int64_t seq, std::string selector, bool reply = true) {
    return {{"t", Value("call")},
            {"seq", Value(seq)},
            {"sel", Value(std::move(selector))},
            {"args", Value(ValueMap{})},
            {"reply", Value(reply)}};
}

ValueMap without(ValueMap map, const std::string& key) {
    map.erase(key);
    return map;
}

ValueMap with(ValueMap map, const std::string& key, Value value) {
    map.insert_or_assign(key, std::move(value));
    return map;
}

TEST(XPCWire, FramesAreALengthThenOneCBORMap) {
    auto frame = XPCFrame::encodeCall(7, "echoWithValue:reply:", {{"value", Value(1)}}, true);
    ASSERT_GT(frame.size(), 4u);
    // The prefix is big-endian and counts the payload without its own four bytes: 00 00 01 2c
    // stands for 300 payload bytes in a frame of 304.
    std::uint32_t length = (frame[0] << 24) | (frame[1] << 16) | (frame[2] << 8) | frame[3];
    EXPECT_EQ(length, frame.size() - 4);
    auto decoded = Value::fromCBOR(frame.data() + 4, frame.size() - 4);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, Value(with(with(call(7, "echoWithValue:reply:"), "args", Value(ValueMap{{"value", Value(1)}})),
                                   "reply", Value(true))));
    // A null result must survive as a key with a null value; without the key it would look like no
    // result at all.
    auto reply = XPCFrame::encodeReply(7, {{"result", Value()}});
    auto decodedReply = Value::fromCBOR(reply.data() + 4, reply.size() - 4);
    ASSERT_TRUE(decodedReply);
    EXPECT_EQ(
        *decodedReply,
        Value(ValueMap{{"t", Value("reply")}, {"seq", Value(7)}, {"args", Value(ValueMap{{"result", Value()}})}}));
}

// A large argument's tree stays encoded after decoding (its reader takes it
// apart from the bytes), and a large frame reads exactly as its plain decoding
// would: the same values, the same fault at the same byte.
TEST(XPCWire, ALargeFrameKeepsItsLargeTreesEncodedAndFailsWhereItsBytesDo) {
    ValueList rows;
    for (int index = 0; index < 2000; ++index)
        rows.emplace_back(ValueMap{{"id", Value(index)},
                                   {"title", Value("Row " + std::to_string(index))},
                                   {"score", Value(index / 3.0)},
                                   {"url", Value(*URL::parse("file:///r/"))}});
    const ValueMap arguments{{"arguments", Value(ValueMap{{"model", Value(ValueMap{{"rows", Value(rows)}})},
                                                          {"patch", Value(ValueList{})}})},
                             {"commandId", Value("ext__cmd")}};
    const auto payload = *XPCFrame::encodeCallPayload(9, "render", arguments, true);
    ASSERT_GE(payload.size(), XPCFrame::kLazyBytes);
    auto frame = XPCFrame::decode(payload);
    ASSERT_TRUE(frame) << frame.error();
    const auto& model = *frame->arguments.at("arguments").find("model");
    ASSERT_TRUE(model.asEncoded());
    EXPECT_EQ(frame->arguments, arguments);

    // Gives the message that decode must report for these bytes, taken from a full decoding under
    // the same limits, or nullopt if they decode.
    const auto plainFailure = [](const Bytes& bytes) -> std::optional<std::string> {
        auto plain = Value::fromCBOR(bytes, XPCFrame::kMaximumDepth, XPCFrame::kMaximumItems);
        if (plain) return std::nullopt;
        auto decoding = std::dynamic_pointer_cast<const DecodingError>(plain.error());
        return "Malformed message: " + decoding->underlyingError()->localizedDescription();
    };
    std::mt19937 random(99);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto damaged = payload;
        // Rounds 0, 3, 6 and so on cut the payload short but never below kLazyBytes, so the frame
        // still counts as large. The others overwrite one byte from offset 200 on, possibly with
        // the value it already had.
        if (round % 3 == 0)
            damaged.resize(XPCFrame::kLazyBytes + random() % (payload.size() - XPCFrame::kLazyBytes));
        else
            damaged[200 + random() % (damaged.size() - 200)] = static_cast<std::uint8_t>(random());
        auto decoded = XPCFrame::decode(damaged);
        if (auto failure = plainFailure(damaged)) {
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error(), *failure);
        } else if (decoded) {
            // Bytes that decode plainly can still be refused as a frame, say when the damage hit
            // an envelope key; such a round compares nothing. Encodings are compared because a
            // damaged score may be NaN, which is not equal to itself.
            const auto plain = Value::fromCBOR(damaged, XPCFrame::kMaximumDepth, XPCFrame::kMaximumItems);
            EXPECT_EQ(Value(decoded->arguments).toCBOR(), plain->find("args")->toCBOR());
        }
    }
}

TEST(XPCWire, AnswersARawCallWithTheCallsSeq) {
    RawPeer peer;
    peer.write(envelope(with(call(41, "echoWithValue:reply:"), "args", Value(ValueMap{{"value", Value("v")}}))));
    auto reply = peer.readFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, XPCFrame::Type::reply);
    EXPECT_EQ(reply->seq, 41u);
    EXPECT_EQ(reply->arguments, (ValueMap{{"result", Value("v")}}));
}

TEST(XPCWire, DropsRepliesForNoPendingCallAndSecondReplies) {
    RawPeer peer;
    Recorded<std::optional<Value>> replies;
    auto proxy = peer.connection->remoteObjectProxy();
    // An outgoing call gives the connection something pending. As its first call it takes seq 1,
    // the number that the replies below hit or miss.
    proxy.send("echoWithValue:reply:", {},
               [&](std::optional<Value> result, std::optional<Value>) { replies.add(std::move(result)); });
    auto sent = peer.readFrame();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->seq, 1u);
    auto reply = [](std::int64_t seq, const char* text) {
        return envelope(
            {{"t", Value("reply")}, {"seq", Value(seq)}, {"args", Value(ValueMap{{"result", Value(text)}})}});
    };
    // 99 matches no pending call, the first 1 completes the call, and the second 1 arrives when
    // that call is no longer pending. Only "first" may reach the block, and neither stray reply
    // may invalidate the connection.
    peer.write(reply(99, "stranger"));
    peer.write(reply(1, "first"));
    peer.write(reply(1, "second"));
    // A call after them: once it is answered, the replies before it have been handled.
    peer.write(envelope(call(1, "echoWithValue:reply:")));
    ASSERT_TRUE(peer.readFrame());
    ASSERT_TRUE(waitFor([&] { return replies.count() == 1; }));
    EXPECT_EQ(replies.values(), std::vector<std::optional<Value>>{Value("first")});
    EXPECT_TRUE(peer.connection->isValid());
}

// A call of "hold" whose arguments hold one list of `count` nulls, made by hand:
// the value itself would cost tens of bytes a null to build.
Bytes holdWithNulls(std::uint32_t count) {
    auto cbor = [](const Value& value) { return value.toCBOR(); };
    // 0xa5 opens a map of five pairs, as many as call() makes; args is written first by hand and
    // the loop below adds the other four.
    Bytes payload{0xa5};
    auto append = [&](const Bytes& bytes) { payload.insert(payload.end(), bytes.begin(), bytes.end()); };
    append(cbor(Value("args")));
    payload.push_back(0xa1);
    append(cbor(Value("x")));
    // 0x9a is a list head with a four-byte count, high byte first. Before the elements come 1 byte
    // for the map, 5 for "args", 1 for the inner map, 2 for "x" and 5 for this head: 14 in all,
    // which is the byte offset that the refusal names.
    payload.insert(payload.end(), {0x9a, static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
                                   static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)});
    // Each null is the single byte 0xf6, so 60,000,000 of them stay under the frame limit of
    // 67,108,864 bytes and it is the item limit that refuses the message.
    payload.resize(payload.size() + count, 0xf6);
    for (const auto& [key, value] : call(1, "hold")) {
        if (key == "args") continue;
        append(cbor(Value(key)));
        append(cbor(value));
    }
    return XPCFrame::withLength(std::move(payload));
}

TEST(XPCWire, MalformedFramesInvalidateTheConnectionWithALoggedError) {
    struct Case {
        std::string name;
        Bytes bytes;
        std::string logged;
    };
    // In the first row 0x04000001 is 67108865, one byte over the limit; no payload follows, so the
    // length alone must bring the refusal. The expected text need only be a part of the logged
    // line, which is why some rows give just its start.
    const Case cases[] = {
        {"oversized length", {0x04, 0x00, 0x00, 0x01}, "Frame of 67108865 bytes exceeds the limit of 67108864 bytes"},
        {"bad CBOR", XPCFrame::withLength({0xff, 0x00}), "Malformed message: "},
        {"not a map", XPCFrame::withLength(Value(ValueList{Value(1)}).toCBOR()), "Malformed message: not a map"},
        {"unknown type", envelope(with(call(1, "hold"), "t", Value("cast"))),
         "Malformed message: unknown type \"cast\""},
        {"no type", envelope(without(call(1, "hold"), "t")), "Malformed message: unknown type"},
        {"no seq", envelope(without(call(1, "hold"), "seq")), "Malformed message: no seq"},
        {"seq not a number", envelope(with(call(1, "hold"), "seq", Value("1"))), "Malformed message: no seq"},
        {"no sel", envelope(without(call(1, "hold"), "sel")), "Malformed message: no sel"},
        {"args not a map", envelope(with(call(1, "hold"), "args", Value(ValueList{}))), "Malformed message: no args"},
        {"unknown selector", envelope(call(1, "launchMissiles")), "Unknown selector launchMissiles"},
        {"reply flag that the message lacks", envelope(call(1, "hold", false)),
         "Call of hold with a reply flag it does not have"},
        // 60 million nulls within the size limit: refused at the list's head, before any is decoded.
        {"too many items", holdWithNulls(60'000'000), "Malformed message: more than 2097152 items at byte 14"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made before the peer and so destroyed after it: lines logged while the connection is
        // torn down are captured too.
        test::XPCLogCapture log;
        RawPeer peer;
        Recorded<std::string> errors;
        Recorded<std::optional<Value>> replies;
        // A call left pending shows how the failure reaches a caller: once through the error
        // handler and once through the reply's error.
        peer.connection
            ->remoteObjectProxyWithErrorHandler([&](ErrorPtr error) { errors.add(error->localizedDescription()); })
            .send("hold", {}, [&](std::optional<Value>, std::optional<Value> error) { replies.add(std::move(error)); });
        // Takes the pending call off the socket; otherwise sawEnd() would read that frame instead
        // of the end.
        ASSERT_TRUE(peer.readFrame());

        peer.write(c.bytes);
        ASSERT_TRUE(waitFor([&] { return *peer.invalidations == 1 && replies.count() == 1; }));
        EXPECT_TRUE(log.hasError(c.logged)) << log.all();
        EXPECT_TRUE(log.hasError("wire: ")) << log.all();
        EXPECT_EQ(errors.values(), std::vector<std::string>{"Connection invalidated"});
        EXPECT_EQ(replies.values(), std::vector<std::optional<Value>>{Value("Connection lost")});
        EXPECT_TRUE(peer.sawEnd());
        // A refused message must not reach the exported object, not even in the rows where its
        // selector is the known "hold".
        EXPECT_EQ(peer.echo->calls.count(), 0u);
        EXPECT_FALSE(peer.connection->isValid());
    }
}

TEST(XPCWire, AValueOfMoreItemsThanThePeerReadsFailsItsOwnCall) {
    // Made before the peer, whose end fails what is still pending.
    Recorded<std::string> errors;
    Recorded<std::optional<Value>> replies;
    RawPeer peer;
    auto proxy = peer.connection->remoteObjectProxyWithErrorHandler(
        [&](ErrorPtr error) { errors.add(error->localizedDescription()); });
    // The envelope and its arguments take 13 items besides the list's elements.
    const std::size_t largest = XPCFrame::kMaximumItems - 13;
    // The one that fits is larger than the socket takes at once: it is read while it is written.
    std::optional<XPCFrame> sent;
    std::thread reader([&] { sent = peer.readFrame(); });
    // The list that is one element too long goes first. Its call fails alone, and the next one is
    // still expected to get seq 1, so a refusal uses up no number.
    for (const std::size_t count : {largest + 1, largest}) {
        proxy.send("echoWithValue:reply:", XPCArguments().set("value", Value(ValueList(count))),
                   [&](std::optional<Value>, std::optional<Value> error) { replies.add(std::move(error)); });
    }
    // Only the one that fits was sent, and the peer reads it whole.
    reader.join();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->seq, 1u);
    ASSERT_TRUE(sent->arguments.at("value").isList());
    EXPECT_EQ(sent->arguments.at("value").asList()->size(), largest);
    // Empty args answer the call with neither result nor error, which gives the nullopt expected
    // as the second reply.
    peer.write(envelope({{"t", Value("reply")}, {"seq", Value(1)}, {"args", Value(ValueMap{})}}));
    ASSERT_TRUE(waitFor([&] { return replies.count() == 2 && errors.count() == 1; }));
    const std::string refusal =
        "Message echoWithValue:reply: not sent: Cannot encode a value of more than 2097152 items";
    EXPECT_EQ(replies.values(), (std::vector<std::optional<Value>>{Value(refusal), std::nullopt}));
    EXPECT_EQ(errors.values(), std::vector<std::string>{refusal});
    EXPECT_TRUE(peer.connection->isValid());
    EXPECT_EQ(*peer.invalidations, 0);
}

// A SIGPIPE with its default action would end the whole test process, so getting to the checks at
// all is part of the result.
TEST(XPCWire, WritingToAPeerThatHasGoneRaisesNoSIGPIPE) {
    RawPeer peer;
    // The peer reads no more but its end stays open: the connection learns it only by writing.
    ASSERT_EQ(::shutdown(peer.raw.get(), SHUT_RD), 0);
    Recorded<std::string> errors;
    Recorded<std::optional<Value>> replies;
    auto proxy = peer.connection->remoteObjectProxyWithErrorHandler(
        [&](ErrorPtr error) { errors.add(error->localizedDescription()); });
    // Calls made after the connection has found its peer gone must fail like the ones before, so
    // all 20 end in "Connection lost" while the invalidation handler runs once.
    for (int i = 0; i < 20; ++i)
        proxy.send("echoWithValue:reply:", XPCArguments().set("value", Value(Bytes(1024))),
                   [&](std::optional<Value>, std::optional<Value> error) { replies.add(std::move(error)); });
    // The invalidation handler may run after the last reply has failed: wait for all three.
    ASSERT_TRUE(waitFor([&] { return replies.count() == 20 && errors.count() == 20 && *peer.invalidations >= 1; }));
    for (const auto& error : replies.values())
        EXPECT_EQ(error, Value("Connection lost"));
    EXPECT_EQ(*peer.invalidations, 1);
}

TEST(XPCWire, LogsThroughTheSystemLogUntilAHandlerIsSet) {
    Recorded<OSLogEntry> entries;
    // There is no XPCLogCapture here, because its handler would take the place of the system log.
    // The observer filters by subsystem to leave out entries from elsewhere.
    auto observer = OSLogStore::addObserver([&](const OSLogEntry& entry) {
        if (entry.subsystem == "kolvane.xpc") entries.add(entry);
    });
    {
        // The inner scope ends the connection before the observer is removed and the entries are
        // read.
        RawPeer peer;
        peer.write(envelope(call(1, "launchMissiles")));
        ASSERT_TRUE(waitFor([&] { return *peer.invalidations == 1; }));
    }
    OSLogStore::removeObserver(observer);
    auto seen = entries.values();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].type, OSLogType::error);
    EXPECT_EQ(seen[0].message, "wire: Unknown selector launchMissiles; invalidating the connection");
}

} // namespace
} // namespace kolvane
