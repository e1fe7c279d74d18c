/*
 * Checks on real files in a temporary folder how DamagedFile::keepAside renames a damaged file
 * together with its companion files. One test moves a store and its journal, then damages the
 * store again to see how taken names are stepped over. The other asks for a file that does not
 * exist and expects an error and an empty folder.
 */
#include "Platform/Foundation/DamagedFile.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

namespace kolvane {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> result;
    for (const auto& entry : fs::directory_iterator(folder))
        result.insert(entry.path().filename().string());
    return result;
}

constexpr std::string_view kJournals[] = {"-wal", "-shm"};

TEST(DamagedFile, TheFileAndItsCompanionsMoveToOneNameWithTheTime) {
    test::TemporaryDirectory folder;
    const auto file = folder.path() / "store.db";
    test::writeFile(file, "damaged");
    test::writeFile(file.string() + "-wal", "its journal");

    auto aside = DamagedFile::keepAside(file, kJournals);
    ASSERT_TRUE(aside) << aside.error()->localizedDescription();
    const auto name = aside->filename().string();
    ASSERT_TRUE(name.starts_with("store.db.corrupt-")) << name;
    // "20240506T070809Z"
    ASSERT_EQ(name.size(), std::string("store.db.corrupt-").size() + 16) << name;
    // Only -wal was written, so a companion that does not exist is no error. Comparing the whole
    // folder also shows that the old names are gone.
    EXPECT_EQ(names(folder.path()), (std::set<std::string>{name, name + "-wal"}));
    EXPECT_EQ(test::readFile(*aside), "damaged");
    EXPECT_EQ(test::readFile(aside->string() + "-wal"), "its journal");

    // A second damaged file within the same second takes the next free name,
    // also when only a companion holds the name.
    test::writeFile(file, "damaged again");
    test::writeFile(aside->string() + "-2-shm", "in the way");
    auto again = DamagedFile::keepAside(file, kJournals);
    ASSERT_TRUE(again);
    // The clock may reach the next second between the two calls, and the name then differs in its
    // time. Only with the same time is the suffix known: the plain name is taken, -2 is blocked by
    // its -shm companion, so -3 follows.
    if (again->parent_path() == aside->parent_path() && again->filename().string().starts_with(name)) {
        EXPECT_EQ(again->filename().string(), name + "-3");
    }
    EXPECT_EQ(test::readFile(*again), "damaged again");
    EXPECT_FALSE(fs::exists(file));
}

TEST(DamagedFile, NothingMovesWhenTheFileCannotBeMoved) {
    test::TemporaryDirectory folder;
    auto aside = DamagedFile::keepAside(folder.path() / "missing.db", kJournals);
    ASSERT_FALSE(aside);
    EXPECT_NE(aside.error()->localizedDescription().find("Could not rename " + (folder.path() / "missing.db").string()),
              std::string::npos)
        << aside.error()->localizedDescription();
    EXPECT_EQ(names(folder.path()), std::set<std::string>{});
}

} // namespace
} // namespace kolvane
