#include "AppHandlerTest.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <thread>

namespace kolvane::test {
namespace {

constexpr const char* kKey = "extension__extensions/UUID-1";

// The standard user defaults are a store on a temporary file.
class LocalStorageHandlers : public AppHandlerTest {
  protected:
    void SetUp() override {
        AppHandlerTest::SetUp();
        UserDefaults::setStandardForTesting(store);
    }

    // The stored text as the file holds it.
    std::optional<std::string> storedText(const char* key = kKey) const {
        if (!std::filesystem::exists(file())) return std::nullopt;
        auto document = nlohmann::json::parse(readFile(file()));
        if (!document.contains(key)) return std::nullopt;
        return document[key].get<std::string>();
    }
    std::filesystem::path file() const { return folder.path() / "defaults" / "defaults.json"; }

    TemporaryDirectory folder;
    std::shared_ptr<UserDefaults> store = UserDefaults::persistent(file());
};

TEST_F(LocalStorageHandlers, KeepsItemsAsOneCompactJSONObject) {
    EXPECT_EQ(printed(app("allLocalStorageItems")), printed(some(Value(ValueMap{}))));
    EXPECT_EQ(printed(app("getLocalStorageItem", {{"key", Value("a")}})), printed(std::optional<Value>()));

    EXPECT_EQ(printed(app("setLocalStorageItem", {{"key", Value("a")}, {"value", Value(1)}})),
              printed(std::optional<Value>()));
    EXPECT_EQ(printed(app("setLocalStorageItem", {{"key", Value("b")}, {"value", Value("x")}})),
              printed(std::optional<Value>()));
    EXPECT_EQ(storedText(), R"({"a":1,"b":"x"})");
    EXPECT_EQ(printed(app("allLocalStorageItems")), printed(some(Value(ValueMap{{"a", Value(1)}, {"b", Value("x")}}))));
    EXPECT_EQ(printed(app("getLocalStorageItem", {{"key", Value("b")}})), printed(some(Value("x"))));

    // Every JSON value comes back as it went in; a second set replaces the first.
    const Value nested(ValueMap{{"list", Value(ValueList{Value(1.5), Value(), Value(false)})},
                                {"text", Value("quote \" and ünïcode")}});
    ASSERT_TRUE(app("setLocalStorageItem", {{"key", Value("a")}, {"value", nested}}));
    ASSERT_TRUE(app("setLocalStorageItem", {{"key", Value("null")}, {"value", Value()}}));
    EXPECT_EQ(printed(app("getLocalStorageItem", {{"key", Value("a")}})), printed(some(nested)));
    EXPECT_EQ(printed(app("getLocalStorageItem", {{"key", Value("null")}})), printed(some(Value())));

    // A later run of the launcher reads the same items from the file.
    UserDefaults::setStandardForTesting(UserDefaults::persistent(file()));
    EXPECT_EQ(printed(app("allLocalStorageItems")),
              printed(some(Value(ValueMap{{"a", nested}, {"b", Value("x")}, {"null", Value()}}))));
}

TEST_F(LocalStorageHandlers, RemovingWritesTheObjectBackAndClearingRemovesTheKey) {
    ASSERT_TRUE(app("setLocalStorageItem", {{"key", Value("a")}, {"value", Value(1)}}));
    EXPECT_EQ(printed(app("removeLocalStorageItem", {{"key", Value("never stored")}})), printed(some(Value(true))));
    EXPECT_EQ(storedText(), R"({"a":1})");
    EXPECT_EQ(printed(app("removeLocalStorageItem", {{"key", Value("a")}})), printed(some(Value(true))));
    EXPECT_EQ(storedText(), "{}");
    EXPECT_EQ(printed(app("clearLocalStorage")), printed(std::optional<Value>()));
    EXPECT_EQ(storedText(), std::nullopt);
    EXPECT_EQ(store->object(kKey), std::nullopt);

    // Removing from an empty store writes an empty object.
    EXPECT_EQ(printed(app("removeLocalStorageItem", {{"key", Value("a")}})), printed(some(Value(true))));
    EXPECT_EQ(storedText(), "{}");
}

TEST_F(LocalStorageHandlers, ArgumentsWithoutATextKeyOrAValueFail) {
    struct Case {
        const char* method;
        ValueMap arguments;
        const char* message;
    };
    const Case cases[] = {
        {"getLocalStorageItem", {}, "Missing key"},
        {"getLocalStorageItem", {{"key", Value(1)}}, "Missing key"},
        {"removeLocalStorageItem", {}, "Missing key"},
        {"removeLocalStorageItem", {{"key", Value(true)}}, "Missing key"},
        {"setLocalStorageItem", {{"key", Value("a")}}, "Missing key or value"},
        {"setLocalStorageItem", {{"value", Value(1)}}, "Missing key or value"},
        {"setLocalStorageItem", {{"key", Value(2)}, {"value", Value(1)}}, "Missing key or value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + Value(c.arguments).description());
        auto answer = app(c.method, c.arguments);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().localizedDescription(), c.message);
    }
    EXPECT_EQ(storedText(), std::nullopt) << "nothing was stored";
}

TEST_F(LocalStorageHandlers, AStoredTextThatIsNoObjectFailsUntilCleared) {
    struct Case {
        Value stored;
        const char* cause;
    };
    const Case cases[] = {
        {Value("3"), "Invalid JSON"},
        {Value("[1, 2]"), "Invalid JSON"},
        {Value("\"text\""), "Invalid JSON"},
        {Value("{\"a\": "), "corrupted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.description());
        ASSERT_TRUE(store->set(kKey, c.stored));
        const std::pair<const char*, const char*> failing[] = {
            {"allLocalStorageItems", "Failed getting all items"},
            {"getLocalStorageItem", "Failed getting item"},
            {"setLocalStorageItem", "Failed setting item"},
            {"removeLocalStorageItem", "Failed removing item"},
        };
        for (const auto& [method, message] : failing) {
            SCOPED_TRACE(method);
            auto answer = app(method, {{"key", Value("a")}, {"value", Value(1)}});
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().localizedDescription(), message);
            EXPECT_TRUE(chainMentions(answer, c.cause)) << answer.error().debugDescription();
        }
        EXPECT_EQ(storedText(), *c.stored.asString()) << "a text that cannot be read is never overwritten";
        EXPECT_EQ(printed(app("clearLocalStorage")), printed(std::optional<Value>()));
        EXPECT_EQ(printed(app("allLocalStorageItems")), printed(some(Value(ValueMap{}))));
    }
}

TEST_F(LocalStorageHandlers, AStoredValueThatIsNoTextHoldsNoItems) {
    ASSERT_TRUE(store->set(kKey, Value(3)));
    EXPECT_EQ(printed(app("allLocalStorageItems")), printed(some(Value(ValueMap{}))));
    ASSERT_TRUE(app("setLocalStorageItem", {{"key", Value("a")}, {"value", Value(1)}}));
    EXPECT_EQ(storedText(), R"({"a":1})");
}

TEST_F(LocalStorageHandlers, AFailedWriteLeavesTheStoredTextAsItWas) {
    ASSERT_TRUE(app("setLocalStorageItem", {{"key", Value("a")}, {"value", Value(1)}}));
    const auto before = readFile(file());
    // The file cannot be written: a plain file stands where its folder was.
    const auto folderPath = file().parent_path();
    std::filesystem::rename(folderPath, folder.path() / "aside");
    writeFile(folderPath, "in the way");
    auto set = app("setLocalStorageItem", {{"key", Value("b")}, {"value", Value(2)}});
    auto removed = app("removeLocalStorageItem", {{"key", Value("a")}});
    auto cleared = app("clearLocalStorage");
    std::filesystem::remove(folderPath);
    std::filesystem::rename(folder.path() / "aside", folderPath);

    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().localizedDescription(), "Failed setting item");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().localizedDescription(), "Failed removing item");
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error().localizedDescription(), "Failed clearing items");
    EXPECT_EQ(readFile(file()), before);
    EXPECT_EQ(printed(app("allLocalStorageItems")), printed(some(Value(ValueMap{{"a", Value(1)}}))));
    // Nothing of the failed changes comes back with a later write.
    ASSERT_TRUE(app("setLocalStorageItem", {{"key", Value("c")}, {"value", Value(3)}}));
    EXPECT_EQ(storedText(), R"({"a":1,"c":3})");
}

TEST_F(LocalStorageHandlers, ConcurrentChangesOfOneExtensionAreNeverLost) {
    // A second command of the same extension shares the items.
    const auto other = makePackage("other");
    hub->loadCommand(other, nullptr, [](Result<ExtensionPackage>) {});
    auto first = api();
    auto second = hub->api(other.launchCommand->id);
    ASSERT_TRUE(first && second);
    constexpr int kItems = 40;
    std::thread writer([&] {
        for (int i = 0; i < kItems; ++i)
            ASSERT_TRUE(second->setLocalStorageItem("second-" + std::to_string(i), Value(i)));
    });
    for (int i = 0; i < kItems; ++i)
        ASSERT_TRUE(first->setLocalStorageItem("first-" + std::to_string(i), Value(i)));
    writer.join();
    auto items = first->allLocalStorageItems();
    ASSERT_TRUE(items);
    EXPECT_EQ(items->size(), std::size_t(2 * kItems));
    EXPECT_EQ(printed(second->getLocalStorageItem("first-7")), printed(some(Value(7))));
}

TEST_F(LocalStorageHandlers, DevelopmentAndInstalledCopiesKeepSeparateItems) {
    const auto development = makePackage("cmd", "view", std::nullopt);
    hub->loadCommand(development, nullptr, [](Result<ExtensionPackage>) {});
    auto dev = hub->api(development.launchCommand->id);
    ASSERT_TRUE(api()->setLocalStorageItem("who", Value("installed")));
    ASSERT_TRUE(dev->setLocalStorageItem("who", Value("development")));
    EXPECT_EQ(storedText(), R"({"who":"installed"})");
    EXPECT_EQ(storedText("extension__extensions/ext"), R"({"who":"development"})");

    // Uninstalling removes the same key that local storage uses.
    api()->uninstall();
    EXPECT_EQ(storedText(), std::nullopt);
    EXPECT_EQ(printed(dev->getLocalStorageItem("who")), printed(some(Value("development"))));
}

TEST_F(LocalStorageHandlers, TheLauncherCanReplaceAllItems) {
    ASSERT_TRUE(api()->setLocalStorageItem("old", Value(1)));
    ASSERT_TRUE(api()->updateLocalStorage({{"b", Value(2)}, {"a", Value("x")}}));
    EXPECT_EQ(storedText(), R"({"a":"x","b":2})");
    ASSERT_TRUE(api()->clearLocalStorage());
    EXPECT_EQ(api()->allLocalStorageItems(), ValueMap{});
}

} // namespace
} // namespace kolvane::test
