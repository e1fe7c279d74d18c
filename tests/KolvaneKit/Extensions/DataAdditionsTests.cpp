/*
 * Checks the hexadecimal SHA-256 digests of bytes and text, with and without a salt, and the
 * random keys that have the same form.
 */
#include "KolvaneKit/Extensions/Data+Additions.hpp"
#include "KolvaneKit/Extensions/String+Additions.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <vector>

namespace kolvane {
namespace {

// Expected for input without any bytes, whether given as a vector, as text or as empty text with
// an empty salt.
constexpr std::string_view kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(DataAdditions, DigestOfBytes) {
    EXPECT_EQ(sha256(std::vector<std::uint8_t>{}), kEmptyDigest);
    const std::vector<std::uint8_t> abc{'a', 'b', 'c'};
    EXPECT_EQ(sha256(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Bytes that are no UTF-8 are hashed as they are.
    const std::vector<std::uint8_t> binary{0x00, 0xFF, 0xFE, 0x80};
    // The explicit length is needed because the first byte is zero, where a plain literal would
    // end.
    EXPECT_EQ(sha256(binary), sha256(std::string_view("\x00\xFF\xFE\x80", 4)));
}

TEST(StringDigests, TextAndSalt) {
    EXPECT_EQ(sha256(""), kEmptyDigest);
    EXPECT_EQ(sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The text is hashed as UTF-8: "é" is two bytes.
    EXPECT_EQ(sha256("\u00e9"), sha256(std::vector<std::uint8_t>{0xC3, 0xA9}));
    // Text and salt are joined without a separator, and their order counts.
    EXPECT_EQ(sha256("pass", "word"), sha256("password"));
    EXPECT_EQ(sha256("", ""), kEmptyDigest);
    EXPECT_NE(sha256("pass", "word"), sha256("word", "pass"));
}

TEST(StringDigests, RandomKeysAreFreshHexDigests) {
    const std::regex hex("[0-9a-f]{64}");
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        auto key = randomKey();
        ASSERT_TRUE(key);
        EXPECT_TRUE(std::regex_match(*key, hex)) << *key;
        // insert() reports false for a key already seen, so a repeat among the twenty fails.
        EXPECT_TRUE(seen.insert(*key).second);
    }
}

} // namespace
} // namespace kolvane
