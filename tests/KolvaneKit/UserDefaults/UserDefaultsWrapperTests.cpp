/*
 * Checks the typed wrappers that each read and write one entry of a user defaults store. Every
 * test starts with an empty in-memory store, which is passed to the realm wrappers and also
 * installed as the standard store for the codable ones. The tests write through a wrapper and
 * inspect the raw entry, or plant a raw entry and read it through the wrapper. Realm wrappers
 * answer an unusable entry with their default, while codable ones give no value and send failures
 * to the reporting handler, whose errors the fixture collects.
 */
#include "KolvaneKit/Helpers/AppFlavor.hpp"
#include "KolvaneKit/Helpers/ErrorReporting.hpp"
#include "KolvaneKit/Helpers/Version.hpp"
#include "KolvaneKit/UserDefaults/CodableUserDefault.hpp"
#include "KolvaneKit/UserDefaults/UserDefaults+Realm.hpp"
#include "KolvaneKit/UserDefaults/UserDefaultsRawRepresentable.hpp"
#include "KolvaneKit/UserDefaults/UserDefaultsValue.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace kolvane;

namespace {

const UserDefaultsRealm kRealm("R");

class UserDefaultsWrapperTest : public testing::Test {
  protected:
    void SetUp() override {
        // CodableUserDefault is built from a key alone and works on the standard store, so this
        // line is what ties it to the store the tests inspect.
        UserDefaults::setStandardForTesting(defaults);
        Reporting::setHandler([this](const Reporting::Kind& report) {
            if (auto error = std::get_if<Reporting::ErrorReport>(&report)) reports.push_back(error->error);
        });
    }
    void TearDown() override {
        // The handler captures this, so it must be gone before the fixture is; the standard store
        // is reset as well to keep this test's entries from the next one.
        Reporting::setHandler(nullptr);
        UserDefaults::setStandardForTesting(nullptr);
    }

    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::vector<KolvaneError> reports;
};

// A value whose JSON form cannot be written.
struct Unencodable {
    // JSON has no form for NaN, so this value is produced without trouble and fails only when it
    // is written out as JSON.
    Value encoded() const { return Value(std::nan("")); }
    static Expected<Unencodable> decode(const ValueReader&) { return Unencodable{}; }
};

std::string messageOf(const KolvaneError& error) {
    // The underlying error is a variant, and the visitor must compile for every alternative. The
    // requires check picks those with a message member; the others give an empty text.
    return std::visit(
        [](const auto& underlying) -> std::string {
            if constexpr (requires { underlying.message; })
                return underlying.message;
            else
                return "";
        },
        error.underlying());
}

} // namespace

TEST_F(UserDefaultsWrapperTest, RealmValueUsesThePrefixedKey) {
    UserDefaultsValue<std::int64_t> value(UserDefaultsKey("K"), kRealm, 5, defaults);
    EXPECT_EQ(value.storageKey(), "R_K");
    // Nothing is stored yet, so this is the default given to the constructor.
    EXPECT_EQ(value.wrappedValue(), 5);
    ASSERT_TRUE(value.setWrappedValue(9));
    EXPECT_EQ(defaults->object("R_K"), Value(9));
    // The entry is changed behind the wrapper's back, and the next read must see 11, so the
    // wrapper may not keep a copy of what it wrote.
    ASSERT_TRUE(defaults->set("R_K", Value(11)));
    EXPECT_EQ(value.wrappedValue(), 11);
    // modify() reads the current value, applies the body and stores the result: 11 becomes 12.
    ASSERT_TRUE(value.modify([](std::int64_t& n) { n += 1; }));
    EXPECT_EQ(defaults->object("R_K"), Value(12));
}

TEST_F(UserDefaultsWrapperTest, MistypedEntryReadsAsTheDefaultAndStays) {
    UserDefaultsValue<std::string> value(UserDefaultsKey("K"), kRealm, "fallback", defaults);
    ASSERT_TRUE(defaults->set("R_K", Value(3)));
    EXPECT_EQ(value.wrappedValue(), "fallback");
    // Reading falls back to the default without overwriting or removing the entry of the wrong
    // type.
    EXPECT_EQ(defaults->object("R_K"), Value(3));
}

TEST_F(UserDefaultsWrapperTest, OptionalValueRemovesOnAbsent) {
    UserDefaultsValue<std::optional<std::vector<std::string>>> value(UserDefaultsKey("list"), kRealm, defaults);
    EXPECT_EQ(value.wrappedValue(), std::nullopt);
    ASSERT_TRUE(value.modify([](auto& list) {
        // The entry is absent at this point, so the body receives an empty optional and has to
        // create the list before appending.
        if (!list) list.emplace();
        list->push_back("a");
    }));
    EXPECT_EQ(defaults->object("R_list"), Value(ValueList{Value("a")}));
    EXPECT_EQ(value.wrappedValue(), (std::vector<std::string>{"a"}));
    ASSERT_TRUE(value.setWrappedValue(std::nullopt));
    // Storing an absent value removes the entry itself, leaving no empty list behind.
    EXPECT_EQ(defaults->object("R_list"), std::nullopt);

    UserDefaultsValue<std::optional<UserDefaults::Date>> date(UserDefaultsKey("when"), kRealm, defaults);
    const auto when = UserDefaults::Date(std::chrono::seconds(86400));
    ASSERT_TRUE(date.setWrappedValue(when));
    EXPECT_EQ(defaults->date("R_when"), when);
    EXPECT_EQ(date.wrappedValue(), when);
}

TEST_F(UserDefaultsWrapperTest, RemoveAllClearsOnlyTheRealm) {
    // The realm owns the keys that begin with "R_", including "R_" itself. The others come close
    // without qualifying: "R" and "Rx" lack the underscore, "R-a" has another separator, and
    // "RR_a" and "other_R_a" contain the prefix only further in.
    for (const char* key : {"R_a", "R_b", "R_", "R", "Rx", "R-a", "RR_a", "other_R_a"})
        ASSERT_TRUE(defaults->set(key, Value(key)));
    ASSERT_TRUE(removeAll(*defaults, kRealm));
    ValueMap left;
    // Everything that is left gets collected, so the comparison catches a key removed by mistake
    // as well as one left behind.
    for (const auto& [key, value] : defaults->dictionaryRepresentation())
        left.emplace(key, value);
    EXPECT_EQ(left, (ValueMap{{"R", Value("R")},
                              {"Rx", Value("Rx")},
                              {"R-a", Value("R-a")},
                              {"RR_a", Value("RR_a")},
                              {"other_R_a", Value("other_R_a")}}));
}

TEST_F(UserDefaultsWrapperTest, RawRepresentableStoresTheRawValue) {
    UserDefaultsRawRepresentable<AppFlavor> flavor(UserDefaultsKey("flavor"), kRealm, AppFlavor::release, defaults);
    EXPECT_EQ(flavor.wrappedValue(), AppFlavor::release);
    ASSERT_TRUE(flavor.setWrappedValue(AppFlavor::internal));
    EXPECT_EQ(defaults->object("R_flavor"), Value("internal"));
    EXPECT_EQ(flavor.wrappedValue(), AppFlavor::internal);
    // One entry has the right type but the wrong letter case, the other is a number. Both must
    // read as the default, not as the internal value stored before.
    for (Value stale : {Value("Internal"), Value(1)}) {
        SCOPED_TRACE(stale.description());
        ASSERT_TRUE(defaults->set("R_flavor", stale));
        EXPECT_EQ(flavor.wrappedValue(), AppFlavor::release);
    }
}

TEST_F(UserDefaultsWrapperTest, CodableValueRoundTripsThroughTheStandardStore) {
    CodableUserDefault<Version> stored("version");
    EXPECT_EQ(stored.wrappedValue(), std::nullopt);
    stored.setWrappedValue(Version(1, 2, 3, {"beta"}));
    auto bytes = defaults->data("version");
    ASSERT_TRUE(bytes);
    // The version is encoded as one JSON string, so the stored bytes include the quotation marks.
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), R"("1.2.3-beta")");
    EXPECT_EQ(stored.wrappedValue(), Version(1, 2, 3, {"beta"}));
    // The body may dereference without a check because the entry was stored just above. Only the
    // patch number changes, from 3 to 4, and the "beta" part is carried through decoding and
    // encoding.
    stored.modify([](std::optional<Version>& version) { version->patch += 1; });
    EXPECT_EQ(stored.wrappedValue(), Version(1, 2, 4, {"beta"}));
    stored.setWrappedValue(std::nullopt);
    EXPECT_EQ(defaults->object("version"), std::nullopt);
    EXPECT_TRUE(reports.empty());
}

TEST_F(UserDefaultsWrapperTest, UndecodableEntryIsReportedAndKept) {
    CodableUserDefault<Version> stored("version");
    // This is well-formed JSON, a string with its quotation marks, so the failure arises from the
    // text not being a version.
    const std::string json = R"("not a version")";
    ASSERT_TRUE(defaults->set("version", Value(Bytes(json.begin(), json.end()))));
    EXPECT_EQ(stored.wrappedValue(), std::nullopt);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(messageOf(reports[0]), "Cannot decode user defaults");
    // The report has two layers: the outer error names the user defaults and wraps one that names
    // the type. The cast gives null if the wrapped error is of another kind, so it is asserted
    // before use.
    auto inner = std::dynamic_pointer_cast<const KolvaneError>(reports[0].wrappedError());
    ASSERT_TRUE(inner);
    EXPECT_EQ(messageOf(*inner), "Cannot decode Version");
    EXPECT_TRUE(reports[0].underlyingIs<DecodingError>());
    // A failed read leaves the stored bytes alone, so the data is not lost.
    EXPECT_EQ(defaults->data("version"), Bytes(json.begin(), json.end()));

    // Text is not bytes: absent, nothing to report.
    ASSERT_TRUE(defaults->set("version", Value("1.2.3")));
    EXPECT_EQ(stored.wrappedValue(), std::nullopt);
    // The count still includes the report from the first read; an entry of the wrong type adds
    // none.
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(UserDefaultsWrapperTest, UnencodableValueIsReportedAndNotStored) {
    // An earlier entry lets the last check tell a write that was refused from one that removed or
    // replaced the entry.
    ASSERT_TRUE(defaults->set("odd", Value("previous")));
    CodableUserDefault<Unencodable> stored("odd");
    // Nothing is returned to the caller here, so the reporting handler is where the failure shows.
    stored.setWrappedValue(Unencodable{});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(messageOf(reports[0]), "Cannot encode user defaults");
    auto inner = std::dynamic_pointer_cast<const KolvaneError>(reports[0].wrappedError());
    ASSERT_TRUE(inner);
    EXPECT_EQ(messageOf(*inner), "Cannot encode Unencodable");
    EXPECT_EQ(defaults->object("odd"), Value("previous"));
}
