/*
 * Checks a key-value store laid over a defaults store, for single typed values as well as whole
 * objects. Objects are encoded to JSON bytes on the way in and rebuilt through their decode
 * function on the way out, so a fetch can fail because the stored value is not bytes, the bytes do
 * not parse, or a field is absent. The fixture exposes both the storage and the defaults beneath
 * it, so what is written through one can be inspected through the other.
 */
#include "KolvaneKit/Helpers/Version.hpp"
#include "KolvaneKit/KeyValueStorage/KeyValueStorage.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace kolvane;

namespace {

// A small record with its own JSON form.
struct Point {
    double x = 0;
    double y = 0;

    // Both members are wrapped as doubles, so a whole number such as -2 still reaches the JSON as
    // -2.0.
    Value encoded() const { return Value(ValueMap{{"x", Value(x)}, {"y", Value(y)}}); }
    // Stops at the first failing step and passes its error on unchanged, with x read before y.
    static Expected<Point> decode(const ValueReader& reader) {
        auto keyed = reader.keyed();
        if (!keyed) return std::unexpected(keyed.error());
        auto x = keyed->number("x");
        if (!x) return std::unexpected(x.error());
        auto y = keyed->number("y");
        if (!y) return std::unexpected(y.error());
        return Point{*x, *y};
    }
    bool operator==(const Point&) const = default;
};

class KeyValueStorageTest : public testing::Test {
  protected:
    // Must stay declared before storage: members initialise in declaration order, and storage is
    // built from this pointer. GoogleTest constructs a new fixture for each test, so keys do not
    // carry over.
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<KeyValueStorage> storage = KeyValueStorage::userDefaults(defaults);
};

} // namespace

TEST_F(KeyValueStorageTest, ValuesComeBackOnlyAsTheirOwnType) {
    const auto when = UserDefaults::Date(std::chrono::seconds(1'700'000'000));
    ASSERT_TRUE(storage->storeValue(Value("text"), "text"));
    ASSERT_TRUE(storage->storeValue(Value(std::int64_t(7)), "integer"));
    ASSERT_TRUE(storage->storeValue(Value(ValueList{Value("a"), Value("b")}), "texts"));
    ASSERT_TRUE(storage->storeValue(when, "date"));

    EXPECT_EQ(storage->fetchValue<std::string>("text"), "text");
    EXPECT_EQ(storage->fetchValue<std::int64_t>("text"), std::nullopt);
    EXPECT_EQ(storage->fetchValue<std::int64_t>("integer"), 7);
    // An integer also reads as a double, but not as a bool or a string.
    EXPECT_EQ(storage->fetchValue<double>("integer"), 7.0);
    EXPECT_EQ(storage->fetchValue<bool>("integer"), std::nullopt);
    EXPECT_EQ(storage->fetchValue<std::string>("integer"), std::nullopt);
    EXPECT_EQ(storage->fetchValue<std::vector<std::string>>("texts"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(storage->fetchValue<UserDefaults::Date>("date"), when);
    EXPECT_EQ(storage->fetchValue<std::string>("date"), std::nullopt);
    EXPECT_EQ(storage->fetchValue<UserDefaults::Date>("text"), std::nullopt);
    EXPECT_EQ(storage->fetchValue<Value>("missing"), std::nullopt);
}

TEST_F(KeyValueStorageTest, ObjectsTravelAsJSONBytes) {
    ASSERT_TRUE(storage->storeObject(Point{1.5, -2}, "point"));
    ASSERT_TRUE(storage->storeObject(std::vector<Version>{Version(1, 2, 3), Version(2, 0, 0, {"rc"})}, "versions"));
    auto bytes = defaults->data("point");
    ASSERT_TRUE(bytes);
    // Pins the exact stored text: no whitespace, x before y, and a decimal point on -2.0.
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), R"({"x":1.5,"y":-2.0})");

    auto point = storage->fetchObject<Point>("point");
    ASSERT_TRUE(point);
    EXPECT_EQ(*point, Point(1.5, -2));
    auto versions = storage->fetchObject<std::vector<Version>>("versions");
    ASSERT_TRUE(versions);
    EXPECT_EQ(*versions, (std::vector<Version>{Version(1, 2, 3), Version(2, 0, 0, {"rc"})}));

    auto missing = storage->fetchObject<Point>("missing");
    // An absent key is a success holding an empty optional, so callers must check two layers
    // before using the object.
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, std::nullopt);
}

TEST_F(KeyValueStorageTest, FetchObjectFailures) {
    ASSERT_TRUE(storage->storeValue(Value("not bytes"), "text"));
    auto wrongFormat = storage->fetchObject<Point>("text");
    ASSERT_FALSE(wrongFormat);
    EXPECT_EQ(wrongFormat.error().errorDescription(), "Stored value is in wrong format. Expected Data format.");
    // No decoding was attempted, so there is no underlying error to wrap.
    EXPECT_FALSE(wrongFormat.error().wrappedError());

    // The integer 1 is accepted for x, so decoding gets as far as the absent y and reports
    // keyNotFound.
    const std::string json = R"({"x": 1})";
    ASSERT_TRUE(storage->storeValue(Value(Bytes(json.begin(), json.end())), "partial"));
    auto partial = storage->fetchObject<Point>("partial");
    ASSERT_FALSE(partial);
    auto decoding = partial.error().underlyingAs<DecodingError>();
    ASSERT_TRUE(decoding);
    EXPECT_EQ(decoding->kind(), DecodingError::Kind::keyNotFound);

    // A lone opening brace is not complete JSON, and the parse failure surfaces as the same error
    // type as a missing field.
    ASSERT_TRUE(storage->storeValue(Value(Bytes{'{'}), "broken"));
    auto broken = storage->fetchObject<Point>("broken");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().underlyingIs<DecodingError>());
}

TEST_F(KeyValueStorageTest, EncodingFailureStoresNothing) {
    ASSERT_TRUE(storage->storeObject(Point{1, 2}, "point"));
    // Writes to the key that already holds a point, so the last check can show that the earlier
    // value survives.
    auto stored = storage->storeObject(Point{std::nan(""), 2}, "point");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().errorDescription(), "Unable to encode Double.nan directly in JSON.");
    EXPECT_EQ(*storage->fetchObject<Point>("point"), Point(1, 2));
}

TEST_F(KeyValueStorageTest, RemovingAMissingKeyChangesNothing) {
    ASSERT_TRUE(storage->storeValue(Value(1), "kept"));
    EXPECT_TRUE(storage->removeValue("missing"));
    EXPECT_EQ(defaults->dictionaryRepresentation(), (ValueMap{{"kept", Value(1)}}));
    EXPECT_TRUE(storage->removeValue("kept"));
    EXPECT_TRUE(defaults->dictionaryRepresentation().empty());
}

TEST(KeyValueStorage, WriteFailuresOfThePersistentStoreReachTheCaller) {
    test::TemporaryDirectory folder;
    // A regular file cannot act as a parent directory, so the write fails whatever the permissions
    // of the user running the test.
    test::writeFile(folder.path() / "blocked", "a file where the folder should be");
    auto storage = KeyValueStorage::userDefaults(UserDefaults::persistent(folder.path() / "blocked" / "defaults.json"));
    auto stored = storage->storeValue(Value(1), "a");
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().wrappedError());
    EXPECT_FALSE(storage->removeValue("a"));
}

TEST(JSONCoding, TypeNamesLoseTheirQualifiers) {
    EXPECT_EQ(unqualifiedTypeName<Version>(), "Version");
    EXPECT_EQ(unqualifiedTypeName<Point>(), "Point");
    // Qualifiers go from the template arguments too. The spacing and the default allocator come
    // from the compiler's own spelling of the type, and int64_t appears as long because it is an
    // alias on this platform.
    EXPECT_EQ(unqualifiedTypeName<std::vector<Version>>(), "vector<Version, allocator<Version> >");
    EXPECT_EQ(unqualifiedTypeName<std::int64_t>(), "long");
}
