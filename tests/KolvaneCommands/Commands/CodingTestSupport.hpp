#pragma once
#include "Platform/Foundation/DecodingError.hpp"
#include "Platform/Foundation/Value.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kolvane::test {

// The keys of a map value, in its (byte) order.
inline std::vector<std::string> keysOf(const Value& value) {
    std::vector<std::string> keys;
    for (const auto& [key, member] : *value.asMap())
        keys.push_back(key);
    return keys;
}

// A coding path as "key/Index 0/key".
inline std::string pathText(const CodingPath& path) {
    std::string text;
    for (const auto& key : path)
        text += (text.empty() ? "" : "/") + key.stringValue;
    return text;
}

// A row of a table of documents that must fail to decode.
struct DecodingFailureCase {
    std::string_view what;
    std::string json;
    DecodingError::Kind kind;
    // The coding path, "" for the top.
    std::string path;
    std::string missingKey;
};

// Expects a decoding error of that kind at that path ("" for the top), naming
// the missing key when one is given.
inline void expectDecodingError(const ErrorPtr& failure, DecodingError::Kind kind, std::string_view path,
                                std::string_view missingKey = {}) {
    auto error = std::dynamic_pointer_cast<const DecodingError>(failure);
    ASSERT_TRUE(error) << (failure ? failure->description() : "no error");
    EXPECT_EQ(error->kind(), kind) << error->description();
    EXPECT_EQ(pathText(error->codingPath()), path);
    if (!missingKey.empty()) {
        ASSERT_TRUE(error->key());
        EXPECT_EQ(error->key()->stringValue, missingKey);
    }
}

} // namespace kolvane::test
