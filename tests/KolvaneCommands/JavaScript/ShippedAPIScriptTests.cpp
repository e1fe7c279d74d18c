#include "KolvaneCommands/Commands/Bundle+Module.hpp"
#include "KolvaneCommands/JavaScript/ShippedAPIScript.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>

namespace kolvane {
namespace {

namespace fs = std::filesystem;

// A copy of the staged API script in a temporary folder, which the cases change.
class ShippedAPIScriptTest : public testing::Test {
  protected:
    void SetUp() override {
        ShippedAPIScript::resetForTesting(std::chrono::nanoseconds(0));
        shipped = test::readFile(moduleBundle()->bundleURL().filePath() / "api/index.js");
        ASSERT_FALSE(shipped.empty());
        test::writeFile(path(), shipped);
    }
    void TearDown() override { ShippedAPIScript::resetForTesting(); }

    fs::path path() const { return folder.path() / "index.js"; }
    URL url() const { return URL::fileURL(path()); }
    // Reads the file as a load does: stamped first, then checked.
    bool readAndCheck() {
        auto stamp = ShippedAPIScript::stamp(url());
        return ShippedAPIScript::check(test::readFile(path()), url(), stamp);
    }

    test::TemporaryDirectory folder;
    std::string shipped;
};

TEST_F(ShippedAPIScriptTest, AnUnchangedFileIsNotReadAgain) {
    ASSERT_TRUE(readAndCheck());
    auto first = ShippedAPIScript::unchanged(url());
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, shipped);
    // The remembered text itself, handed out again as long as the file stays the same.
    EXPECT_EQ(ShippedAPIScript::unchanged(url()), first);
    EXPECT_FALSE(ShippedAPIScript::unchanged(URL::fileURL(folder.path() / "other.js")));
}

TEST_F(ShippedAPIScriptTest, AnyChangeOfTheFileIsReadAnew) {
    struct Case {
        std::string_view name;
        std::function<void(const fs::path&, const std::string&)> change;
    };
    const Case cases[] = {
        {"a byte more", [](const fs::path& path, const std::string& text) { test::writeFile(path, text + "\n"); }},
        {"replaced by an equal copy",
         [](const fs::path& path, const std::string& text) {
             test::writeFile(path.string() + ".new", text);
             fs::rename(path.string() + ".new", path);
         }},
        {"modification time set back",
         [](const fs::path& path, const std::string&) {
             const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         }},
        {"removed", [](const fs::path& path, const std::string&) { fs::remove(path); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(path(), shipped);
        ASSERT_TRUE(readAndCheck());
        ASSERT_TRUE(ShippedAPIScript::unchanged(url()));
        c.change(path(), shipped);
        EXPECT_FALSE(ShippedAPIScript::unchanged(url()));
    }
}

TEST_F(ShippedAPIScriptTest, OnlyTheShippedTextIsValidAndRemembered) {
    struct Case {
        std::string_view name;
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"the shipped script", shipped, true},
        {"a byte more", shipped + " ", false},
        {"a byte less", shipped.substr(0, shipped.size() - 1), false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShippedAPIScript::resetForTesting(std::chrono::nanoseconds(0));
        test::writeFile(path(), c.text);
        EXPECT_EQ(readAndCheck(), c.valid);
        // Once found valid, the text is known: checking it again still tells the same.
        EXPECT_EQ(readAndCheck(), c.valid);
        EXPECT_EQ(ShippedAPIScript::unchanged(url()) != nullptr, c.valid);
    }
}

TEST_F(ShippedAPIScriptTest, AFileThatChangedJustNowIsNotVouchedFor) {
    // Within the same step of the file system's clock, a second change could keep every time.
    ShippedAPIScript::resetForTesting(std::chrono::hours(1));
    test::writeFile(path(), shipped);
    EXPECT_FALSE(ShippedAPIScript::stamp(url()));
    EXPECT_TRUE(readAndCheck());
    EXPECT_FALSE(ShippedAPIScript::unchanged(url()));
}

} // namespace
} // namespace kolvane
