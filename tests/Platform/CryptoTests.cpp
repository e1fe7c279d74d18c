/*
 * Checks SHA-256 against known digests, UUID text and parsing, and the sizes of secure random
 * buffers. The digest cases include inputs that end at or near a 64-byte block boundary, where
 * padding needs an extra block.
 */
#include "Platform/Crypto/SHA256.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "Platform/Security/SecureRandom.hpp"

#include <gtest/gtest.h>
#include <regex>
#include <set>

namespace kolvane {
namespace {

TEST(SHA256, KnownDigests) {
    struct Case {
        std::string_view input;
        std::string_view hex;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"The quick brown fox jumps over the lazy dog",
         "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(SHA256::hexString(SHA256::hash(c.input)), c.hex);
    }
    // Embedded NUL bytes are data, not the end of the input.
    EXPECT_NE(SHA256::hash(std::string_view("a\0b", 3)), SHA256::hash("a"));
}

TEST(SHA256, InputsAcrossBlockBoundaries) {
    struct Case {
        std::string input;
        std::string_view hex;
    };
    // 64 bytes fill one block exactly, so the padding takes a second one. 1,000,000 bytes are
    // 15,625 full blocks, which again leaves the padding a block to itself.
    const Case cases[] = {
        // 56 bytes: the length no longer fits in the first block's padding.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.size());
        EXPECT_EQ(SHA256::hexString(SHA256::hash(c.input)), c.hex);
        // The pointer and length overload must give the same digest as the one that takes the
        // text.
        EXPECT_EQ(SHA256::hexString(SHA256::hash(c.input.data(), c.input.size())), c.hex);
    }
}

TEST(SHA256, EqualComparesEveryByte) {
    const auto digest = SHA256::hash("abc");
    EXPECT_TRUE(SHA256::equal(digest, SHA256::hash("abc")));
    // First, inner and last byte: a comparison that stops early or starts late would miss one of
    // them.
    for (std::size_t index : {std::size_t{0}, std::size_t{17}, digest.size() - 1}) {
        SCOPED_TRACE(index);
        auto changed = digest;
        // Flipping one bit always changes the byte, whatever its value.
        changed[index] ^= 0x01;
        EXPECT_FALSE(SHA256::equal(digest, changed));
        EXPECT_FALSE(SHA256::equal(changed, digest));
    }
}

TEST(UUID, TextIsUpperCaseVersion4AndRoundTrips) {
    // The fixed 4 is the version digit; 8, 9, A or B carries the variant bits.
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        UUID uuid;
        auto text = uuid.uuidString();
        EXPECT_TRUE(std::regex_match(text, form)) << text;
        // insert() reports false for a text already in the set, so a repeated UUID fails here.
        EXPECT_TRUE(seen.insert(text).second);
        auto parsed = UUID::parse(text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, uuid);
    }
}

TEST(UUID, ParseRejectsMalformedText) {
    // The third text has the right length of 36 but no hyphens, the fourth ends in a G, and the
    // fifth has an underscore for its first hyphen.
    for (std::string_view text : {"", "not-a-uuid", "0123456789ABCDEF0123456789ABCDEF0123",
                                  "01234567-89AB-CDEF-0123-456789ABCDEG", "01234567_89AB-CDEF-0123-456789ABCDEF"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(UUID::parse(text));
    }
    // Lower case is accepted and written back in upper case. The third group starts with c, so
    // parsing does not insist on version 4.
    auto lower = UUID::parse("0123abcd-89ab-cdef-0123-456789abcdef");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->uuidString(), "0123ABCD-89AB-CDEF-0123-456789ABCDEF");
}

TEST(SecureRandom, FillsBuffersOfAnySize) {
    EXPECT_TRUE(SecureRandom::bytes(0).empty());
    auto a = SecureRandom::bytes(64);
    auto b = SecureRandom::bytes(64);
    EXPECT_EQ(a.size(), 64u);
    // Two random 64-byte buffers match with a chance of 1 in 2^512, so equality means the bytes
    // are not random.
    EXPECT_NE(a, b);
}

} // namespace
} // namespace kolvane
