/*
 * Exercises the generic helpers for containers, sequences, results and enums on small values held
 * in memory. Many callbacks write down the elements they receive, so the tests fix the order of
 * calls and the point where a helper stops, not just its result. Several helpers take either a
 * plain callback or one that returns std::expected; with the latter, the helper's own result is an
 * expected too and carries the callback's error.
 */
#include "KolvaneKit/Extensions/AnyHashable.hpp"
#include "KolvaneKit/Extensions/Array+Additions.hpp"
#include "KolvaneKit/Extensions/Bool+Additions.hpp"
#include "KolvaneKit/Extensions/Collection+Additions.hpp"
#include "KolvaneKit/Extensions/Result+Additions.hpp"
#include "KolvaneKit/Extensions/Sequence+Additions.hpp"
#include "KolvaneKit/Extensions/SimilarReferences.hpp"
#include "KolvaneKit/Extensions/Stack.hpp"
#include "KolvaneKit/Extensions/UnknownCaseRepresentable.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace kolvane {

enum class Fruit { apple, pear, quince, unknown };

// Sits outside the unnamed namespace below because a template can't be specialized from inside it.
template <> struct UnknownCaseRepresentableTraits<Fruit> {
    using RawValue = std::string;
    // The order matters for reading back: pear stands before quince, and both have the raw value
    // "pear".
    static constexpr std::array allCases{Fruit::apple, Fruit::pear, Fruit::quince, Fruit::unknown};
    // Stands in for raw values that match no case, such as "banana" in the last test.
    static constexpr Fruit unknownCase = Fruit::unknown;
    static RawValue rawValue(Fruit fruit) {
        switch (fruit) {
        case Fruit::apple:
            return "apple";
        // Two cases share a raw value: the earlier one wins.
        case Fruit::pear:
        case Fruit::quince:
            return "pear";
        case Fruit::unknown:
            return "unknown";
        }
        // Reached only by a value outside the enumerators; it gives that path a return value too.
        return "";
    }
};

namespace {

struct Item {
    std::string name;
    int value = 0;
};

// Returns a set, so the order of iteration doesn't matter. Objects with equal names fold into one
// entry, which is why the twin below is checked through matchedCount() instead.
std::set<std::string> names(const SimilarReferences<Item, int>& references) {
    std::set<std::string> result;
    for (const auto& item : references)
        result.insert(item->name);
    return result;
}

TEST(SimilarReferences, CollectsObjectsThatShareAValue) {
    SimilarReferences<Item, int> references([](const Item& item) { return item.value; });
    auto a = std::make_shared<Item>(Item{"A", 1});
    auto b = std::make_shared<Item>(Item{"B", 2});
    auto c = std::make_shared<Item>(Item{"C", 1});
    auto d = std::make_shared<Item>(Item{"D", 7});
    references.insert(a);
    references.insert(b);
    // The values 1 and 2 each occur once, so neither object is reported yet.
    EXPECT_EQ(names(references), std::set<std::string>{});
    // C shares the value 1 with A. That brings in A as well, although it was inserted earlier
    // without a match.
    references.insert(c);
    EXPECT_EQ(names(references), (std::set<std::string>{"A", "C"}));
    // A second insert of an object already matched changes nothing.
    references.insert(a);
    EXPECT_EQ(names(references), (std::set<std::string>{"A", "C"}));
    EXPECT_EQ(references.matchedCount(), 2u);
    // Equal values but distinct objects: both are kept, by identity.
    auto twin = std::make_shared<Item>(Item{"A", 1});
    references.insert(twin);
    EXPECT_EQ(references.matchedCount(), 3u);

    SimilarReferences<Item, int> single([](const Item& item) { return item.value; });
    single.insert(d);
    // The same object inserted twice counts as a match with itself, so D is reported without a
    // second object.
    single.insert(d);
    EXPECT_EQ(names(single), std::set<std::string>{"D"});
}

// Lists the elements from the newest to the oldest. The loop tests whether the optional holds
// something, so an element of 0 doesn't end it.
std::vector<int> drain(const Stack<int>& stack) {
    std::vector<int> result;
    auto iterator = stack.makeIterator();
    while (auto element = iterator->next())
        result.push_back(*element);
    return result;
}

TEST(Stack, LimitDropsTheOldest) {
    Stack<int> stack(std::vector<int>{}, 2);
    stack.push(1);
    stack.push(2);
    stack.push(3);
    EXPECT_EQ(stack.elements(), (std::vector<int>{2, 3}));
    EXPECT_EQ(stack.top(), 3);
    auto iterator = stack.makeIterator();
    // Nothing has been handed out yet, so there is nothing to look back at.
    EXPECT_EQ(iterator->previous(), std::nullopt);
    EXPECT_EQ(iterator->next(), 3);
    // previous() repeats the element that next() gave last and doesn't move the iterator: the
    // following next() gives 2, not 3 again.
    EXPECT_EQ(iterator->previous(), 3);
    EXPECT_EQ(iterator->next(), 2);
    EXPECT_EQ(iterator->next(), std::nullopt);
    // Once next() has run past the end, previous() is empty too and doesn't return to the 2.
    EXPECT_EQ(iterator->previous(), std::nullopt);
    EXPECT_EQ(iterator->next(), std::nullopt);

    // A stack made longer than its limit shrinks by one per push only.
    Stack<int> over(std::vector<int>{1, 2, 3}, 1);
    EXPECT_EQ(over.elements(), (std::vector<int>{1, 2, 3}));
    over.push(4);
    EXPECT_EQ(over.elements(), (std::vector<int>{2, 3, 4}));

    // With a limit of zero or less, a push leaves the stack empty.
    Stack<int> zero(std::vector<int>{}, 0);
    zero.push(1);
    EXPECT_TRUE(zero.isEmpty());
    Stack<int> negative(std::vector<int>{}, -3);
    negative.push(1);
    EXPECT_TRUE(negative.isEmpty());
}

TEST(Stack, PopTopAndIteration) {
    Stack<int> stack(std::vector<int>{});
    EXPECT_EQ(stack.pop(), std::nullopt);
    EXPECT_EQ(stack.top(), std::nullopt);
    EXPECT_TRUE(stack.isEmpty());
    EXPECT_EQ(stack.makeIterator()->next(), std::nullopt);

    // A lone number is the first element, not the limit; limit() is still empty at the end of this
    // part.
    Stack<int> one(5);
    one.push(6);
    EXPECT_EQ(drain(one), (std::vector<int>{6, 5}));
    // The iterator walks the elements as they were when it was made.
    auto iterator = one.makeIterator();
    one.push(7);
    EXPECT_EQ(iterator->next(), 6);
    std::vector<int> walked(one.begin(), one.end());
    EXPECT_EQ(walked, (std::vector<int>{7, 6, 5}));
    EXPECT_EQ(one.pop(), 7);
    one.removeAll();
    EXPECT_TRUE(one.isEmpty());
    EXPECT_EQ(one.limit(), std::nullopt);

    Stack<int> limited(std::vector<int>{1}, 1);
    // Removes the elements but keeps the limit.
    limited.removeAll();
    EXPECT_EQ(limited.limit(), 1);
}

TEST(ArrayAdditions, SatisfiesAndAnySatisfy) {
    auto even = [](int n) { return n % 2 == 0; };
    // No element contradicts the predicate, so an empty list counts as "all", whereas anySatisfy()
    // below finds nothing in it and answers false.
    EXPECT_EQ(satisfies(std::vector<int>{}, even), SatisfyResult::all);
    EXPECT_EQ(satisfies(std::vector<int>{2, 4, 5}, even), SatisfyResult::some);
    EXPECT_EQ(satisfies(std::vector<int>{1, 3}, even), SatisfyResult::none);
    EXPECT_EQ(satisfies(std::vector<int>{2, 4}, even), SatisfyResult::all);
    EXPECT_FALSE(anySatisfy(std::vector<int>{}, even));
    EXPECT_TRUE(anySatisfy(std::vector<int>{1, 2}, even));

    // A failing predicate ends the call with its error; later elements are not asked.
    std::vector<int> asked;
    // Answers false for 1, fails on 3 and answers true for the other numbers used here, so each
    // list decides whether the failure is reached.
    auto failsOnThree = [&](int n) -> std::expected<bool, std::string> {
        asked.push_back(n);
        if (n == 3) return std::unexpected("three");
        return n > 1;
    };
    auto failed = satisfies(std::vector<int>{1, 3, 4}, failsOnThree);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "three");
    EXPECT_EQ(asked, (std::vector<int>{1, 3}));
    EXPECT_EQ(satisfies(std::vector<int>{2, 4}, failsOnThree), SatisfyResult::all);
    asked.clear();
    // The 2 settles the answer, so the 3 is never asked and its error never arises. In the list
    // {1, 3} the 1 settles nothing and the error comes out.
    EXPECT_EQ(anySatisfy(std::vector<int>{1, 2, 3}, failsOnThree), true);
    EXPECT_EQ(asked, (std::vector<int>{1, 2}));
    EXPECT_EQ(anySatisfy(std::vector<int>{1, 3}, failsOnThree).error(), "three");
}

TEST(ArrayAdditions, RemovingDuplicatesAndCompact) {
    // The first occurrence stays in its place and later ones go; the result is not sorted.
    EXPECT_EQ(removingDuplicates(std::vector<int>{3, 1, 3, 2, 1}), (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(removingDuplicates(std::vector<std::string>{}), std::vector<std::string>{});
    EXPECT_EQ(compact(std::vector<std::optional<int>>{1, std::nullopt, 3, std::nullopt}), (std::vector<int>{1, 3}));
}

TEST(CollectionAdditions, SafeSubscript) {
    const std::vector<std::string> list{"a", "b"};
    // The index is signed, so -1 arrives as a negative number and is rejected. The 2 equals the
    // size and is the first index past the end.
    EXPECT_EQ(subscript(list, -1), std::nullopt);
    EXPECT_EQ(subscript(list, 2), std::nullopt);
    EXPECT_EQ(subscript(list, 0), "a");
    EXPECT_EQ(subscript(list, 1), "b");
    EXPECT_EQ(subscript(std::vector<int>{}, 0), std::nullopt);
    // The smallest index has no positive counterpart, so a bounds check that negated it would
    // overflow.
    EXPECT_EQ(subscript(list, std::numeric_limits<std::ptrdiff_t>::min()), std::nullopt);
}

TEST(CollectionAdditions, SetEach) {
    // The list holds pointers, so the changes show in the objects themselves.
    std::vector<std::shared_ptr<Item>> items{std::make_shared<Item>(Item{"a", 1}),
                                             std::make_shared<Item>(Item{"b", 2})};
    setEach(items, &Item::value, 9);
    EXPECT_EQ(items[0]->value, 9);
    EXPECT_EQ(items[1]->value, 9);
    std::vector<std::string> order;
    setEach(
        items,
        [&](Item& item, const std::string& name) {
            // Records the old name before it is overwritten, which proves that the callback runs
            // once per item and in list order.
            order.push_back(item.name);
            item.name = name;
        },
        std::string("z"));
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(items[1]->name, "z");
}

TEST(CollectionAdditions, PrettyJSONString) {
    const auto list = prettyJSONString(ValueList{"a/b", 1});
    EXPECT_NE(list.find("\"a/b\""), std::string::npos) << list;
    EXPECT_NE(list.find('\n'), std::string::npos) << "pretty-printed";
    EXPECT_EQ(Value::fromJSON(list), Value(ValueList{"a/b", 1}));
    // A backslash before a slash is data and stays escaped: the JSON keeps its "\\/", which
    // replacing every "\/" by "/" afterwards would turn into a slash alone.
    const ValueMap map{{"path", "a\\/b"}, {"n", ValueList{}}};
    EXPECT_EQ(Value::fromJSON(prettyJSONString(map)), Value(map));
    // The single backslash of the first text is written as two, and both slashes stay as they are.
    // The exact text also fixes the two-space indentation and the absence of a final line break.
    EXPECT_EQ(prettyJSONString(ValueList{"a\\/b", "c/d"}), "[\n  \"a\\\\/b\",\n  \"c/d\"\n]");

    testing::internal::CaptureStdout();
    // JSON has no form for NaN. The failure is printed to standard output, hence the capture, and
    // the result is an empty object even though the input was a list.
    const auto failed = prettyJSONString(ValueList{1, std::nan("")});
    const auto printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(failed, "{}");
    EXPECT_TRUE(printed.starts_with("json serialization error: ")) << printed;
    // One infinite number deep inside spoils the whole text; no partial output is returned.
    EXPECT_EQ(prettyJSONString(ValueMap{{"deep", ValueList{std::numeric_limits<double>::infinity()}}}), "{}");
}

TEST(SequenceAdditions, SortingByKeyPaths) {
    // "b" and "a" share the value 2 and stand in this order, which makes the sort's treatment of
    // ties visible.
    const std::vector<Item> items{{"b", 2}, {"a", 2}, {"c", 1}, {"d", 3}};
    auto byValue = sorted(items, &Item::value, true);
    std::vector<std::string> order;
    for (const auto& item : byValue)
        order.push_back(item.name);
    EXPECT_EQ(order, (std::vector<std::string>{"c", "b", "a", "d"}));
    order.clear();
    for (const auto& item : sorted(items, &Item::value, false))
        order.push_back(item.name);
    // "b" still precedes "a" in descending order. Reversing the ascending result would give d, a,
    // b, c instead.
    EXPECT_EQ(order, (std::vector<std::string>{"d", "b", "a", "c"}));
    order.clear();
    for (const auto& item : sorted(items, &Item::name, [](const auto&a, const auto&b) { return a > b; }))
        order.push_back(item.name);
    EXPECT_EQ(order, (std::vector<std::string>{"d", "c", "b", "a"}));

    // A failing ordering ends the sort with its error.
    auto failing = sorted(items, &Item::value, [](int a, int b) -> std::expected<bool, std::string> {
        if (a == 3 || b == 3) return std::unexpected("cannot order 3");
        return a < b;
    });
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error(), "cannot order 3");
    // With std::identity each element is its own key.
    auto fine = sorted(std::vector<int>{5, 3, 9, 1, 1, 8, 2}, std::identity(),
                       [](int a, int b) -> std::expected<bool, std::string> { return a < b; });
    ASSERT_TRUE(fine);
    EXPECT_EQ(*fine, (std::vector<int>{1, 1, 2, 3, 5, 8, 9}));
}

TEST(SequenceAdditions, UniqueAndFirstMap) {
    const std::vector<Item> items{{"a", 1}, {"b", 2}, {"c", 1}};
    // "c" has the value 1, which "a" already took, so only the first two items remain.
    auto firstPerValue = unique(items, &Item::value);
    ASSERT_EQ(firstPerValue.size(), 2u);
    EXPECT_EQ(firstPerValue[0].name, "a");
    EXPECT_EQ(firstPerValue[1].name, "b");
    EXPECT_EQ(unique(std::vector<int>{4, 4, 1, 4, 1}), (std::vector<int>{4, 1}));

    std::vector<int> seen;
    // 1 maps to nothing and 2 to "20", which ends the search before 3 and 4 are looked at.
    auto found = firstMap(std::vector<int>{1, 2, 3, 4}, [&](int n) -> std::optional<std::string> {
        seen.push_back(n);
        if (n % 2 == 0) return std::to_string(n * 10);
        return std::nullopt;
    });
    EXPECT_EQ(found, "20");
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    // The callback would give a value, but an empty list never calls it.
    EXPECT_EQ(firstMap(std::vector<int>{}, [](int) { return std::optional<int>(1); }), std::nullopt);
    EXPECT_EQ(firstMap(std::vector<int>{1, 3}, [](int) { return std::optional<int>(); }), std::nullopt);

    // The outer layer carries a failure and the inner one the absence of a value. The error for 1
    // ends the search, although 2 would have mapped.
    auto failing = firstMap(std::vector<int>{1, 2}, [](int n) -> std::expected<std::optional<int>, std::string> {
        if (n == 1) return std::unexpected("bad");
        return n;
    });
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error(), "bad");
}

TEST(OtherAdditions, StoredIfFailureUnknownCaseAndToggled) {
    std::unordered_set<AnyHashable> bag;
    // Returns the value it was given and also puts it in the set; the second "x" adds no entry.
    EXPECT_EQ(stored(std::string("x"), bag), "x");
    EXPECT_EQ(stored(std::string("x"), bag), "x");
    EXPECT_EQ(stored(1, bag), 1);
    // Values of different types are different entries even when they look alike.
    EXPECT_EQ(stored(1L, bag), 1L);
    EXPECT_EQ(bag.size(), 3u);
    EXPECT_TRUE(bag.contains(AnyHashable(std::string("x"))));
    EXPECT_EQ(*AnyHashable(std::string("y")).as<std::string>(), "y");
    // Asking for a type other than the stored one gives a null pointer.
    EXPECT_EQ(AnyHashable(1).as<std::string>(), nullptr);

    int calls = 0;
    // A result that holds a value never reaches the callback.
    ifFailure(std::expected<int, std::string>(3), [&](const std::string&) { ++calls; });
    EXPECT_EQ(calls, 0);
    std::string error;
    ifFailure(std::expected<int, std::string>(std::unexpected("boom")), [&](const std::string& e) {
        ++calls;
        error = e;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(error, "boom");

    EXPECT_EQ(fromRawValue<Fruit>("apple"), Fruit::apple);
    EXPECT_EQ(fromRawValue<Fruit>("pear"), Fruit::pear);
    EXPECT_EQ(fromRawValue<Fruit>("banana"), Fruit::unknown);

    bool flag = true;
    // Returns the opposite value and leaves its argument alone, as the next line confirms.
    EXPECT_FALSE(toggled(flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(toggled(false));
}

} // namespace
} // namespace kolvane
