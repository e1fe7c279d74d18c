/*
 * Checks the helpers that unwrap optionals and pointers or run a block on their value. A missing
 * value must end the process with a message that names the caller's file and line, so the death
 * tests build that message as a pattern. The other tests check that a present value passes through
 * and that blocks run just when they should.
 */
#include "KolvaneKit/Helpers/Optional+Additions.hpp"

#include <gtest/gtest.h>
#include <regex>
#include <vector>

namespace kolvane {
namespace {

// Puts a backslash before each regex special character, so "a.js" becomes "a\.js" and the dot
// matches only a dot.
std::string escaped(std::string_view text) {
    return std::regex_replace(std::string(text), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

std::string stopReason(std::uint_least32_t line, std::string_view hint = {}) {
    std::string reason = "Optional value was nil in " + std::string(__FILE__) + ", at line " + std::to_string(line);
    if (!hint.empty()) reason += ". Hint: " + std::string(hint);
    return "Fatal error: " + escaped(reason) + "\n";
}

TEST(RequiredDeathTest, MissingValuesStopTheProcessWithTheirPlace) {
    std::optional<int> none;
    // The call must stay on the very next line, because the message holds its line number.
    const auto line = __LINE__ + 1;
    EXPECT_DEATH(required(none), "^" + stopReason(line) + "$");
    const auto hintLine = __LINE__ + 1;
    EXPECT_DEATH(required(none, [] { return std::optional<std::string>("api/index.js is missing"); }),
                 "^" + stopReason(hintLine, "api/index.js is missing") + "$");
    const auto emptyHintLine = __LINE__ + 1;
    EXPECT_DEATH(required(none, [] { return std::optional<std::string>(); }), "^" + stopReason(emptyHintLine) + "$");
    const auto pointerLine = __LINE__ + 1;
    EXPECT_DEATH(required(std::shared_ptr<int>()), "^" + stopReason(pointerLine) + "$");
}

TEST(RequiredDeathTest, NoHandlerCanCatchTheStop) {
    EXPECT_DEATH(
        {
            try {
                // An exception would land in the catch below and exit with 0, which fails the
                // death test.
                required(std::optional<int>());
            } catch (...) {
                _exit(0);
            }
        },
        "Optional value was nil");
}

TEST(Required, PresentValuesPassWithoutRunningTheHint) {
    int hints = 0;
    auto hint = [&] {
        ++hints;
        return std::optional<std::string>("unused");
    };
    std::optional<std::string> text = "value";
    // required() gives a reference into the optional, so the append changes text itself.
    required(text, hint).append("!");
    EXPECT_EQ(text, "value!");
    EXPECT_EQ(required(std::optional<std::vector<int>>({1, 2}), hint), (std::vector<int>{1, 2}));
    const std::optional<int> constant = 4;
    EXPECT_EQ(required(constant, hint), 4);
    auto pointer = std::make_shared<int>(5);
    EXPECT_EQ(required(pointer, hint), pointer);
    EXPECT_EQ(hints, 0);
}

TEST(OptionalAdditions, EmptinessAndConditionalBlocks) {
    EXPECT_TRUE(isEmpty(std::optional<std::vector<int>>()));
    EXPECT_TRUE(isEmpty(std::optional<std::vector<int>>(std::vector<int>{})));
    EXPECT_FALSE(isEmpty(std::optional<std::string>("a")));

    std::vector<std::string> seen;
    auto record = [&](const auto& value) { seen.push_back(std::string(value.begin(), value.end())); };
    ifValue(std::optional<std::string>(), record);
    ifValue(std::optional<std::string>(""), record);
    ifNonEmptyValue(std::optional<std::string>(""), record);
    ifNonEmptyValue(std::optional<std::string>(), record);
    ifNonEmptyValue(std::optional<std::string>("full"), record);
    // Of the five calls two record: ifValue() accepts the empty string, while ifNonEmptyValue()
    // accepts just "full".
    EXPECT_EQ(seen, (std::vector<std::string>{"", "full"}));

    EXPECT_THROW(ifValue(std::optional<int>(1), [](int) { throw std::runtime_error("passes"); }), std::runtime_error);
    EXPECT_THROW(ifNonEmptyValue(std::optional<std::string>("a"), [](const std::string&) { throw 1; }), int);
}

} // namespace
} // namespace kolvane
