/*
 * Works on real files, links, pipes and folders to check how a file's contents are replaced. First
 * the path is resolved to the file at the end of its links, then the new contents take that file's
 * name as a new file, and leftovers of interrupted writers are cleared by name. Most checks list
 * the folder afterwards, since a stray temporary file would be as wrong as a missing result.
 */
#include "Platform/Foundation/FileReplacement.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kolvane {
namespace {

namespace fs = std::filesystem;

// A set, because directory_iterator promises no order. Entries of every kind are listed, links and
// folders too, but not what subfolders hold.
std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> result;
    for (const auto& entry : fs::directory_iterator(folder))
        result.insert(entry.path().filename().string());
    return result;
}

// A process identifier that no process has any more: a child that has exited and was reaped.
pid_t endedProcess() {
    const pid_t child = ::fork();
    // _exit ends the child without running the exit handlers or flushing the buffers it inherited
    // from the test process.
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

class FileReplacementTest : public testing::Test {
  protected:
    fs::path at(std::string_view name) const { return folder.path() / name; }

    test::TemporaryDirectory folder;
};

TEST_F(FileReplacementTest, TheTargetIsTheFileOrWhatItsLinksLeadTo) {
    test::writeFile(at("file"), "x");
    fs::create_directories(at("folder"));
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
    fs::create_symlink("file", at("link"));
    fs::create_symlink("link", at("link-to-link"));
    // folder/new does not exist. The link still leads to a valid target, just as the plain missing
    // name does.
    fs::create_symlink(at("folder/new"), at("dangling"));
    fs::create_symlink("pipe", at("link-to-pipe"));
    // A link to itself leads to no file at all, so it is refused, but with an error other than the
    // one for irregular files.
    fs::create_symlink("loop", at("loop"));
    struct Case {
        std::string name;
        std::optional<fs::path> target; // nothing: refused
        // The path the error names is the end of the links, so link-to-pipe reports the pipe.
        std::optional<fs::path> notARegularFile;
    };
    const Case cases[] = {
        {"file", at("file"), std::nullopt},           {"missing", at("missing"), std::nullopt},
        {"link", at("file"), std::nullopt},           {"link-to-link", at("file"), std::nullopt},
        {"dangling", at("folder/new"), std::nullopt}, {"folder", std::nullopt, at("folder")},
        {"pipe", std::nullopt, at("pipe")},           {"link-to-pipe", std::nullopt, at("pipe")},
        {"loop", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = FileReplacement::target(at(c.name));
        ASSERT_EQ(target.has_value(), c.target.has_value());
        if (target) {
            EXPECT_EQ(*target, *c.target);
            continue;
        }
        EXPECT_EQ(FileReplacement::isNotARegularFile(target.error()), c.notARegularFile.has_value());
        if (c.notARegularFile) {
            EXPECT_EQ(target.error()->localizedDescription(), "Not a regular file: " + c.notARegularFile->string());
        }
    }
}

TEST_F(FileReplacementTest, ALinkStaysAndItsTargetIsReplacedBesideItself) {
    test::writeFile(at("real/settings.json"), "old");
    fs::create_symlink("real/settings.json", at("settings.json"));
    // A second name of the old file: an in-place write would show through it.
    fs::create_hard_link(at("real/settings.json"), at("before.json"));

    ASSERT_TRUE(FileReplacement::replaceContents(at("settings.json"), "new", 0600));
    EXPECT_EQ(fs::symlink_status(at("settings.json")).type(), fs::file_type::symlink);
    EXPECT_EQ(test::readFile(at("real/settings.json")), "new");
    EXPECT_EQ(test::readFile(at("before.json")), "old");
    struct ::stat attributes {};
    ASSERT_EQ(::stat(at("real/settings.json").c_str(), &attributes), 0);
    // The mask drops the file type bits and leaves the permissions, which must be those passed as
    // the third argument.
    EXPECT_EQ(attributes.st_mode & 0777, 0600u);
    // A single name means that no temporary file stayed beside the target.
    EXPECT_EQ(names(at("real")), std::set<std::string>{"settings.json"});
}

TEST_F(FileReplacementTest, WhatIsNoRegularFileIsLeftAsItIs) {
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
    auto written = FileReplacement::replaceContents(at("pipe"), "x");
    ASSERT_FALSE(written);
    EXPECT_TRUE(FileReplacement::isNotARegularFile(written.error()));
    EXPECT_EQ(fs::symlink_status(at("pipe")).type(), fs::file_type::fifo);
    EXPECT_EQ(names(folder.path()), std::set<std::string>{"pipe"});
}

TEST_F(FileReplacementTest, OnlyTheTemporaryFilesOfEndedWritersAreRemoved) {
    test::writeFile(at("defaults.json"), "{}");
    const auto uuid = UUID().uuidString();
    // A temporary name is a dot, the target's name, .tmp-, the writer's process identifier and a
    // UUID. This name and the next differ only in the process, so that alone decides which one
    // goes.
    const auto ended = ".defaults.json.tmp-" + std::to_string(endedProcess()) + "-" + uuid;
    const auto running = ".defaults.json.tmp-" + std::to_string(::getpid()) + "-" + uuid;
    // The earlier form has six characters after .tmp- and no process identifier, so the name
    // cannot tell whether its writer still runs.
    const auto legacy = "defaults.json.tmp-a1B2c3";
    const std::set<std::string> others = {
        "defaults.json",
        ".other.json.tmp-1-" + uuid,              // another file's
        ".defaults.json.tmp-x-" + uuid,           // no process
        ".defaults.json.tmp-1-not-a-uuid",        // not our name
        "defaults.json.tmp-a1B2c3d",              // not our earlier name
        "defaults.json.corrupt-20240101T000000Z", // kept on purpose
    };
    for (const auto& name : others)
        if (name != "defaults.json") test::writeFile(at(name), "kept");
    for (const auto& name : {ended, running, std::string(legacy)})
        test::writeFile(at(name), "{\"a\": 1}");
    // A name of ours that is no regular file is not ours.
    const auto endedFolder = ".defaults.json.tmp-" + std::to_string(endedProcess()) + "-" + UUID().uuidString();
    fs::create_directories(at(endedFolder));

    auto expected = others;
    // The ended writer's file is missing from this set: it is the one name that the first pass
    // removes.
    expected.insert({running, std::string(legacy), endedFolder});
    FileReplacement::removeStaleTemporaryFiles(at("defaults.json"));
    EXPECT_EQ(names(folder.path()), expected) << "the unowned earlier names stay without legacyNames";

    expected.erase(std::string(legacy));
    // The flag adds the six-character name to what is removed. The seven-character one among the
    // others stays.
    FileReplacement::removeStaleTemporaryFiles(at("defaults.json"), /*legacyNames=*/true);
    EXPECT_EQ(names(folder.path()), expected);
}

} // namespace
} // namespace kolvane
