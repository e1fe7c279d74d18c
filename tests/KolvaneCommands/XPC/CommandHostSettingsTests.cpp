/*
 * Checks how the command host's settings come out of stored defaults and out of the text of a log
 * level variable. Each stored-value case writes one value under three keys of its own in-memory
 * store, reads the settings back and compares them with times and byte counts. The log level cases
 * go from text to level, and then from each listed level to text and back.
 */
#include "KolvaneCommands/XPC/CommandHostSettings.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kolvane {
namespace {

TEST(CommandHostSettings, PositiveNumbersSetTheLimitsAndAnythingElseKeepsTheDefaults) {
    using namespace std::chrono_literals;
    struct Case {
        std::string name;
        std::optional<Value> stored;
        std::chrono::milliseconds timeLimit;
        std::uint64_t memoryLimit;
    };
    // One number is read in two units, seconds for the times and units of 2^20 bytes for the
    // memory: 0.25 gives 250 ms and 0.25 * 1048576 = 262144 bytes, which is 256 << 10.
    const std::vector<Case> cases = {
        {"missing", std::nullopt, 10s, 2048ull << 20},    {"an integer", Value(3), 3s, 3ull << 20},
        {"a fraction", Value(0.25), 250ms, 256ull << 10}, {"a numeric text", Value("5"), 5s, 5ull << 20},
        {"zero", Value(0), 10s, 2048ull << 20},           {"a negative number", Value(-1), 10s, 2048ull << 20},
        {"a text", Value("soon"), 10s, 2048ull << 20},    {"a list", Value(ValueList{Value(1)}), 10s, 2048ull << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto defaults = UserDefaults::inMemory();
        if (c.stored) {
            ASSERT_TRUE(defaults->set(CommandHostSettings::kScriptTimeLimitKey, *c.stored));
            ASSERT_TRUE(defaults->set(CommandHostSettings::kMemoryLimitKey, *c.stored));
            ASSERT_TRUE(defaults->set(CommandHostSettings::kPingTimeoutKey, *c.stored));
        }
        auto settings = CommandHostSettings::read(*defaults);
        EXPECT_EQ(settings.scriptTimeLimit, c.timeLimit);
        // The ping's time-out reads as the time limit does.
        EXPECT_EQ(settings.pingTimeout, c.timeLimit);
        EXPECT_EQ(settings.memoryLimitBytes, c.memoryLimit);
    }
}

TEST(CommandHostSettings, TheLogLevelVariableNamesALevelByItsNumber) {
    struct Case {
        const char* value;
        std::optional<Logger::Level> level;
    };
    // Matching is by exact text: "02" names no level although it would parse as 2, and null gives
    // the same result as an empty text.
    const std::vector<Case> cases = {
        {nullptr, std::nullopt},     {"0", Logger::Level::debug},
        {"1", Logger::Level::info},  {"2", Logger::Level::warning},
        {"3", Logger::Level::error}, {"4", std::nullopt},
        {"", std::nullopt},          {"-1", std::nullopt},
        {"02", std::nullopt},        {"warning", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "absent");
        EXPECT_EQ(CommandHostSettings::logLevel(c.value), c.level);
    }
    for (auto level : Logger::allLevels)
        EXPECT_EQ(CommandHostSettings::logLevel(CommandHostSettings::logLevelValue(level).c_str()), level);
}

} // namespace
} // namespace kolvane
