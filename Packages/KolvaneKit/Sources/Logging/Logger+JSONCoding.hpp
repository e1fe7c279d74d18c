#pragma once
#include "KolvaneKit/KeyValueStorage/JSONCoding.hpp"
#include "KolvaneKit/Logging/Logger.hpp"

#include <string>

namespace kolvane {

// A level is written to JSON and read from it as its raw integer, 0 to 3.
template <> struct JSONCoding<Logger::Level> {
    static Value encode(Logger::Level level) { return Value(std::int64_t(Logger::rawValue(level))); }
    static Expected<Logger::Level> decode(const ValueReader& reader) {
        auto raw = reader.integer();
        if (!raw) return std::unexpected(raw.error());
        if (auto level = Logger::levelFromRawValue(*raw)) return *level;
        return std::unexpected(
            reader.dataCorrupted("Cannot initialize Level from invalid Int value " + std::to_string(*raw)));
    }
};

} // namespace kolvane
