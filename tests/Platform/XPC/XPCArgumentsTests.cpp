/*
 * Checks that taking a dictionary out of the arguments returns it and leaves a null under its
 * name, while a value of another type stays in place and a missing name stays missing, both giving
 * an empty map.
 */
#include "Platform/XPC/XPCArguments.hpp"

#include <gtest/gtest.h>

namespace kolvane {
namespace {

TEST(XPCArguments, TakesADictionaryOutLeavingNull) {
    const ValueMap options{{"url", "https://example.com"}, {"tags", ValueList{"a", "b"}}};
    struct Case {
        std::string_view name;
        ValueMap taken;
        std::optional<Value> left;
    };
    const Case cases[] = {
        {"options", options, Value()},
        {"count", {}, Value(3)},
        {"text", {}, Value("not a dictionary")},
        {"missing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, because taking changes the arguments.
        XPCArguments arguments(ValueMap{{"options", options}, {"count", 3}, {"text", "not a dictionary"}});
        EXPECT_EQ(arguments.takeDictionary(c.name), c.taken);
        EXPECT_EQ(arguments.value(c.name), c.left);
        EXPECT_EQ(arguments.takeDictionary(c.name), ValueMap());
    }
}

} // namespace
} // namespace kolvane
