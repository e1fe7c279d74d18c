/*
 * Checks the readers that take ids and other properties out of a view's dictionary. They differ in
 * their answer to a missing or mistyped value: required readers return an error, optional ones
 * accept absence but not a wrong type, and lenient ones treat both as absent. The last test
 * compares the lookup of several keys at once with single lookups.
 */
#include "KolvaneCommands/API/UI/ViewProperty.hpp"
#include "UITestSupport.hpp"

#include <gtest/gtest.h>

namespace kolvane::test {
namespace {

// Puts an id and an error into one string; the prefix keeps an id from being mistaken for an error
// text.
std::string outcome(const Result<std::string>& id) {
    return id ? "id " + *id : "error " + id.error().errorDescription();
}

// The three rules agree on texts and differ on numbers: a whole number is converted by two of them
// and refused by the third.
TEST(ViewIds, EachRuleReadsNumbersAndTextsItsOwnWay) {
    struct Case {
        std::optional<Value> id;
        std::optional<std::string> optionalConverted;
        bool requiredConvertedOk;
        std::string requiredConverted;
        bool requiredTextOk;
    };
    // A fraction, a boolean and a dictionary are not converted. The optional rule then gives no
    // id, while both required rules report the id as missing, just as when the key is absent.
    const Case cases[] = {
        {Value(12), "12", true, "12", false},
        {Value(-2), "-2", true, "-2", false},
        {Value("7"), "7", true, "7", true},
        {Value(ValueMap{}), std::nullopt, false, "", false},
        {Value(true), std::nullopt, false, "", false},
        {Value(1.5), std::nullopt, false, "", false},
        {std::nullopt, std::nullopt, false, "", false},
    };
    for (const auto& c : cases) {
        // The extra title keeps the dictionary from being empty, so the error text must print what
        // was really passed.
        ValueMap data{{"title", Value("t")}};
        if (c.id) data["id"] = *c.id;
        SCOPED_TRACE(printed(data));
        EXPECT_EQ(optionalConvertedViewId(data), c.optionalConverted);

        auto converted = requiredConvertedViewId(data);
        EXPECT_EQ(outcome(converted),
                  c.requiredConvertedOk ? "id " + c.requiredConverted : "error " + missing("id", data));
        auto text = requiredTextViewId(data);
        EXPECT_EQ(text.has_value(), c.requiredTextOk);
        if (!text) {
            EXPECT_EQ(text.error().errorDescription(), missing("id", data));
        }
    }
}

TEST(ViewProperties, RequiredOptionalAndLenientReaders) {
    // Each list holds one good and one bad element. One bad element spoils the whole list: the
    // required reader fails and the lenient one returns null, not the good part.
    ValueMap data{{"text", Value("a")},
                  {"number", Value(5)},
                  {"texts", Value(ValueList{Value("a"), Value(1)})},
                  {"maps", Value(ValueList{Value(ValueMap{}), Value("x")})},
                  {"url", Value(URL::fileURL("/tmp/a"))}};
    EXPECT_EQ(requiredViewText("number", data).error().errorDescription(), missing("number", data));
    EXPECT_EQ(requiredViewTextList("texts", data).error().errorDescription(), missing("texts", data));
    EXPECT_EQ(requiredViewMapList("maps", data).error().errorDescription(), missing("maps", data));
    EXPECT_EQ(requiredViewMap("text", data).error().errorDescription(), missing("text", data));

    // The outer result is a success that holds no value, so an absent key differs from the error
    // that a number gives two lines below.
    EXPECT_EQ(*optionalViewProperty("absent", data), std::nullopt);
    EXPECT_EQ(*optionalViewProperty("text", data), "a");
    EXPECT_EQ(optionalViewProperty("number", data).error().errorDescription(), missing("number", data));

    EXPECT_EQ(lenientViewText("number", data), std::nullopt);
    EXPECT_FALSE(lenientViewBool("text", data));
    EXPECT_EQ(lenientViewMapList("maps", data), nullptr);
    // Only a URL value is an asset location, never a text.
    EXPECT_TRUE(lenientViewURL("url", data));
    EXPECT_FALSE(lenientViewURL("text", data));
    EXPECT_EQ(missing("k", {}), "Missing property 'k' in [:]");
}

TEST(ViewProperties, OneWalkFindsWhatEachSearchWouldFind) {
    // The keys are in ascending order. Strings compare their bytes as unsigned, so "\xff" comes
    // last and not before the empty text's neighbours.
    static constexpr std::array<std::string_view, 5> kKeys{"", "a", "ab", "b", "\xff"};
    // The dictionaries put other keys before, between and after the wanted ones. In the third,
    // "aa" lies between "a" and "ab", so a walk must pass it and still find "ab"; in the fourth,
    // "\xff\xff" follows the last wanted key.
    const std::vector<ValueMap> dictionaries = {
        {},
        {{"a", Value(1)}},
        {{"", Value(0)}, {"aa", Value(2)}, {"ab", Value(3)}, {"c", Value(4)}},
        {{"0", Value(0)}, {"b", Value(5)}, {"\xff", Value(6)}, {"\xff\xff", Value(7)}},
        {{"A", Value(0)}, {"a", Value(1)}, {"ab", Value(3)}, {"abc", Value(8)}, {"b", Value(5)}},
    };
    for (const auto& data : dictionaries) {
        SCOPED_TRACE(printed(data));
        const auto values = viewValues(data, kKeys);
        // Results stand at the index of their key, so a key that is not found must still take up
        // its place.
        for (std::size_t index = 0; index < kKeys.size(); ++index)
            EXPECT_EQ(values[index], viewValue(kKeys[index], data)) << kKeys[index];
    }
}

} // namespace
} // namespace kolvane::test
