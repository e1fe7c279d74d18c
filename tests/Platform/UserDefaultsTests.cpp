/*
 * Exercises UserDefaults in memory and on a JSON file: typed reads, refused values, the file's
 * format and permissions, several writers, damaged files and failed writes. Reads come from
 * memory, so the file tests write through one store and then check the raw JSON or a store opened
 * later. After a failed disk write, set() keeps the new value in memory for the next write, while
 * update() keeps nothing. The last test replaces the main bundle and the standard store, which are
 * shared by the process, and resets both at its end.
 */
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Foundation/UserDefaultsFile.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kolvane;
using namespace std::chrono_literals;

namespace {

class UserDefaultsFileTest : public testing::Test {
  protected:
    // The parent folder is not made here: a store creates it on its first write, and some tests
    // put a plain file in its place.
    std::filesystem::path file() const { return folder.path() / "com.example.app" / "defaults.json"; }
    // Reads the file without a store, whose memory could hide a missing write.
    nlohmann::json onDisk() const { return nlohmann::json::parse(test::readFile(file())); }
    // Sorted because directory_iterator promises no order. Tests compare the full list, so a
    // leftover temporary file is noticed.
    std::vector<std::filesystem::path> siblings() const {
        std::vector<std::filesystem::path> names;
        for (const auto& entry : std::filesystem::directory_iterator(file().parent_path()))
            names.push_back(entry.path().filename());
        std::ranges::sort(names);
        return names;
    }

    test::TemporaryDirectory folder;
};

// The cast drops what the tick of Date cannot hold, so the tests with single nanoseconds rely on a
// tick that fine.
UserDefaults::Date dateAt(std::int64_t nanoseconds) {
    return UserDefaults::Date(
        std::chrono::duration_cast<UserDefaults::Date::duration>(std::chrono::nanoseconds(nanoseconds)));
}

} // namespace

TEST(UserDefaults, TypedConversions) {
    struct Case {
        const char* name;
        Value stored;
        std::optional<std::string> text;
        std::int64_t integer;
        double number;
        bool flag;
    };
    // Numbers in text may have spaces around them and a plus sign, though string() returns the
    // text untrimmed. Fractions are cut towards zero: 3.75 gives 3 and -2.5 gives -2. 1e300 does
    // not fit into 64 bits and gives 0 as an integer, yet counts as true. YES, true and True are
    // true without being numbers.
    const Case cases[] = {
        {"text", Value("hello"), "hello", 0, 0, false},
        {"integer text", Value(" 42 "), " 42 ", 42, 42, true},
        {"signed text", Value("+7"), "+7", 7, 7, true},
        {"fraction text", Value("3.75"), "3.75", 3, 3.75, true},
        {"zero text", Value("0"), "0", 0, 0, false},
        {"YES", Value("YES"), "YES", 0, 0, true},
        {"true", Value("true"), "true", 0, 0, true},
        {"True", Value("True"), "True", 0, 0, true},
        {"one", Value("1"), "1", 1, 1, true},
        {"NO", Value("NO"), "NO", 0, 0, false},
        {"integer", Value(std::int64_t(-12)), "-12", -12, -12, true},
        {"double", Value(2.5), "2.5", 2, 2.5, true},
        {"negative double", Value(-2.5), "-2.5", -2, -2.5, true},
        {"huge double", Value(1e300), "1e+300", 0, 1e300, true},
        {"true bool", Value(true), "1", 1, 1, true},
        {"false bool", Value(false), "0", 0, 0, false},
        {"list", Value(ValueList{Value(1)}), std::nullopt, 0, 0, false},
        {"bytes", Value(Bytes{1, 2}), std::nullopt, 0, 0, false},
        {"null", Value(), std::nullopt, 0, 0, false},
    };
    auto store = UserDefaults::inMemory();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(store->set("k", c.stored));
        EXPECT_EQ(store->object("k"), c.stored);
        EXPECT_EQ(store->string("k"), c.text);
        EXPECT_EQ(store->integer("k"), c.integer);
        EXPECT_DOUBLE_EQ(store->doubleValue("k"), c.number);
        EXPECT_EQ(store->boolValue("k"), c.flag);
    }
    // Numbers and flags have no absent result, so a caller needs object() to tell a missing key
    // from a stored 0 or false.
    EXPECT_EQ(store->object("missing"), std::nullopt);
    EXPECT_EQ(store->string("missing"), std::nullopt);
    EXPECT_EQ(store->integer("missing"), 0);
    EXPECT_EQ(store->boolValue("missing"), false);
}

TEST(UserDefaults, KindSpecificReadsIgnoreOtherKinds) {
    auto store = UserDefaults::inMemory();
    ASSERT_TRUE(store->set("bytes", Value(Bytes{9})));
    ASSERT_TRUE(store->set("list", Value(ValueList{Value("a")})));
    ASSERT_TRUE(store->set("map", Value(ValueMap{{"a", Value(1)}})));
    ASSERT_TRUE(store->setDate("date", dateAt(1'500'000'000'000'000'000)));
    EXPECT_EQ(store->data("bytes"), Bytes{9});
    EXPECT_EQ(store->list("list"), (ValueList{Value("a")}));
    EXPECT_EQ(store->dictionary("map"), (ValueMap{{"a", Value(1)}}));
    EXPECT_EQ(store->date("date"), dateAt(1'500'000'000'000'000'000));
    EXPECT_EQ(store->object("date"), Value("2017-07-14T02:40:00Z"));
    for (const char* key : {"list", "map", "date"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(store->data(key), std::nullopt);
    }
    EXPECT_EQ(store->list("map"), std::nullopt);
    EXPECT_EQ(store->dictionary("list"), std::nullopt);
    EXPECT_EQ(store->date("bytes"), std::nullopt);
    // The same characters that object() gave for the date, now stored as text. The kind comes from
    // setDate() and is not guessed from how the text looks.
    ASSERT_TRUE(store->set("date", Value("2017-07-14T02:40:00Z")));
    EXPECT_EQ(store->date("date"), std::nullopt) << "a text is not a date";
}

TEST(UserDefaults, RefusesValuesThatCannotBeStored) {
    struct Case {
        const char* name;
        Value value;
        const char* message;
    };
    // The list and map rows show that the check goes into nested values and map keys. JSON has no
    // form for nan or infinity, and its text must be UTF-8.
    const Case cases[] = {
        {"nan", Value(std::nan("")), "Cannot store a number that is not finite"},
        {"infinity in a list", Value(ValueList{Value(std::numeric_limits<double>::infinity())}),
         "Cannot store a number that is not finite"},
        {"bad UTF-8", Value(std::string("a\xff")), "Cannot store a text that is not UTF-8"},
        {"bad UTF-8 key", Value(ValueMap{{std::string("\xc3"), Value(1)}}), "Cannot store a text that is not UTF-8"},
    };
    auto store = UserDefaults::inMemory();
    ASSERT_TRUE(store->set("k", Value("kept")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = store->set("k", c.value);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error()->localizedDescription(), c.message);
        EXPECT_EQ(store->object("k"), Value("kept"));
    }
}

TEST(UserDefaultsDateText, PrintsAndParses) {
    struct Case {
        std::int64_t nanoseconds;
        const char* text;
    };
    // Fractions lose their trailing zeros, so half a second prints as .5. For -1 the second has to
    // be rounded down, to 23:59:59 plus 999999999 nanoseconds; cutting towards zero would give
    // second 0 and a negative fraction. The last row is a leap day in a century year, which exists
    // because 2000 is divisible by 400.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1'500'000'000'500'000'000, "2017-07-14T02:40:00.5Z"},
        {1'500'000'000'000'000'001, "2017-07-14T02:40:00.000000001Z"},
        {-1, "1969-12-31T23:59:59.999999999Z"},
        {951'782'400'000'000'000, "2000-02-29T00:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UserDefaultsFile::dateText(dateAt(c.nanoseconds)), c.text);
        EXPECT_EQ(UserDefaultsFile::parseDateText(c.text), dateAt(c.nanoseconds));
    }
    // Parsing takes little beyond the printed form: it refuses a missing Z, a point without
    // digits, a tenth fraction digit, hour 24 and text after the Z, as well as days that do not
    // exist, such as 30 February.
    for (const char* bad : {"", "2017-07-14", "2017-07-14T02:40:00", "2017-07-14T02:40:00.Z",
                            "2017-07-14T02:40:00.1234567890Z", "2017-02-30T00:00:00Z", "2017-13-01T00:00:00Z",
                            "2017-07-14T24:00:00Z", "2017-07-14 02:40:00Z", "2017-07-14T02:40:00Zx"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(UserDefaultsFile::parseDateText(bad), std::nullopt);
    }
}

TEST_F(UserDefaultsFileTest, EveryKindSurvivesTheFile) {
    // 9'007'199'254'740'993 is 2^53 + 1, which a double cannot hold, so it exposes an integer that
    // passes through floating point. The tag-like maps are plain data that happens to look like
    // the file's own notation.
    const ValueMap values{
        {"text", Value("héllo")},
        {"integer", Value(std::int64_t(9'007'199'254'740'993))},
        {"whole double", Value(2.0)},
        {"double", Value(0.1)},
        {"flag", Value(true)},
        {"null", Value()},
        {"bytes", Value(Bytes{0, 1, 2, 250, 255})},
        {"empty bytes", Value(Bytes{})},
        {"url", Value(*URL::parse("https://example.com/a?b=c"))},
        {"list", Value(ValueList{Value(1), Value("two"), Value(Bytes{3})})},
        {"map", Value(ValueMap{{"a", Value(ValueMap{{"b", Value(false)}})}})},
        {"tag-like map", Value(ValueMap{{"$bytes", Value("AAEC")}})},
        {"nested tag-like map", Value(ValueList{Value(ValueMap{{"$date", Value("2017-07-14T02:40:00Z")}})})},
        {"map with two tags", Value(ValueMap{{"$bytes", Value("x")}, {"$url", Value("y")}})},
    };
    const auto when = dateAt(1'500'000'000'123'456'789);
    {
        // This store is gone before the file is opened again, so the values compared below come
        // from disk.
        auto store = UserDefaults::persistent(file());
        for (const auto& [key, value] : values)
            ASSERT_TRUE(store->set(key, value)) << key;
        ASSERT_TRUE(store->setDate("date", when));
    }
    auto reread = UserDefaults::persistent(file());
    for (const auto& [key, value] : values) {
        SCOPED_TRACE(key);
        EXPECT_EQ(reread->object(key), value);
    }
    EXPECT_EQ(reread->date("date"), when);

    const auto json = onDisk();
    // Kinds that JSON lacks are written as an object with one $ key. A real map of that shape is
    // wrapped in $map; without the wrapper, {"$bytes": "AAEC"} would come back as the bytes 0, 1,
    // 2.
    EXPECT_EQ(json["date"], nlohmann::json::parse(R"({"$date": "2017-07-14T02:40:00.123456789Z"})"));
    EXPECT_EQ(json["bytes"], nlohmann::json::parse(R"({"$bytes": "AAEC+v8="})"));
    EXPECT_EQ(json["url"], nlohmann::json::parse(R"({"$url": "https://example.com/a?b=c"})"));
    EXPECT_EQ(json["tag-like map"], nlohmann::json::parse(R"({"$map": {"$bytes": "AAEC"}})"));
    // The number is written with its decimal point, which is how 2.0 is told from the integer 2 on
    // reading.
    EXPECT_TRUE(json["whole double"].is_number_float());
    EXPECT_TRUE(json["integer"].is_number_integer());
}

TEST_F(UserDefaultsFileTest, HandWrittenTagsThatDoNotReadStayMaps) {
    // A tag whose content does not decode, or whose name is unknown, is kept as an ordinary map,
    // so nothing is lost. The number under e is 2^64 - 1, too large for a signed 64-bit integer,
    // and is read as a double.
    test::writeFile(file(), R"({"a": {"$bytes": "not base64!"}, "b": {"$date": "yesterday"}, "c": {"$bytes": 5},
                                "d": {"$other": 1}, "e": 18446744073709551615})");
    auto store = UserDefaults::persistent(file());
    EXPECT_EQ(store->object("a"), Value(ValueMap{{"$bytes", Value("not base64!")}}));
    EXPECT_EQ(store->date("b"), std::nullopt);
    EXPECT_EQ(store->object("b"), Value(ValueMap{{"$date", Value("yesterday")}}));
    EXPECT_EQ(store->object("c"), Value(ValueMap{{"$bytes", Value(5)}}));
    EXPECT_EQ(store->object("d"), Value(ValueMap{{"$other", Value(1)}}));
    EXPECT_EQ(store->object("e"), Value(18446744073709551615.0));
    // Writing keeps them what they were.
    ASSERT_TRUE(store->set("z", Value(1)));
    auto reread = UserDefaults::persistent(file());
    EXPECT_EQ(reread->dictionaryRepresentation(), store->dictionaryRepresentation());
}

TEST_F(UserDefaultsFileTest, FileIsPrivateAndReplacedWhole) {
    auto store = UserDefaults::persistent(file());
    EXPECT_FALSE(std::filesystem::exists(file().parent_path())) << "reading alone creates nothing";
    ASSERT_TRUE(store->set("a", Value(1)));

    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // st_mode also holds the file type, which the mask takes off. 0600 lets the owner alone read
    // and write, and 0700 does the same for the folder.
    EXPECT_EQ(info.st_mode & 0777, 0600);
    ASSERT_EQ(::stat(file().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700);

    // A second name for the current file: an in-place write would show through it.
    const auto before = folder.path() / "before.json";
    std::filesystem::create_hard_link(file(), before);
    ASSERT_TRUE(store->set("b", Value(2)));
    // Renaming a new file over defaults.json leaves the old contents to this second name, so it
    // must still show the state before b was written.
    EXPECT_EQ(nlohmann::json::parse(test::readFile(before)), nlohmann::json::parse(R"({"a": 1})"));
    EXPECT_EQ(onDisk(), nlohmann::json::parse(R"({"a": 1, "b": 2})"));
    // The second write made a new file, so its mode has to be checked again.
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    EXPECT_EQ(siblings(), (std::vector<std::filesystem::path>{"defaults.json", "defaults.json.lock"}))
        << "no temporary file is left behind";

    ASSERT_TRUE(store->removeObject("a"));
    ASSERT_TRUE(store->removeObject("never there"));
    EXPECT_EQ(onDisk(), nlohmann::json::parse(R"({"b": 2})"));
}

TEST_F(UserDefaultsFileTest, TwoStoresOnOneFileKeepEachOthersKeys) {
    auto first = UserDefaults::persistent(file());
    auto second = UserDefaults::persistent(file());
    ASSERT_TRUE(first->set("first", Value(1)));
    // second was opened before this key existed and does not have it in memory. Its write has to
    // read the file first and add to it; writing out its memory alone would drop the other store's
    // key.
    ASSERT_TRUE(second->set("second", Value(2)));
    EXPECT_EQ(onDisk(), nlohmann::json::parse(R"({"first": 1, "second": 2})"));
    // A write also brings in what the other wrote.
    EXPECT_EQ(second->object("first"), Value(1));
    EXPECT_EQ(first->object("second"), std::nullopt) << "reads come from memory until the next sync";
    first->synchronize();
    EXPECT_EQ(first->object("second"), Value(2));
    ASSERT_TRUE(second->removeObject("first"));
    // A removal made elsewhere must reach memory too: a key missing from the file is dropped, not
    // held on to as a local value.
    first->synchronize();
    EXPECT_EQ(first->object("first"), std::nullopt);
}

TEST_F(UserDefaultsFileTest, ConcurrentWritersInTwoProcessesLoseNoKey) {
    constexpr int kKeys = 40;
    // Serves as the starting signal: the child waits in read() until the parent has opened its
    // stores, so that both sides write at the same time.
    int start[2];
    ASSERT_EQ(::pipe2(start, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child ends with _exit(), since returning would run the remaining tests and the cleanup
    // of the shared folder a second time. Code 2 means a failed write, 3 that no signal came.
    if (child == 0) {
        ::close(start[1]);
        char go;
        // The child has closed its own write end, so if the parent dies without writing, read()
        // returns 0 and the child stops instead of waiting for good.
        if (::read(start[0], &go, 1) != 1) ::_exit(3);
        auto store = UserDefaults::persistent(file());
        for (int i = 0; i < kKeys; ++i)
            if (!store->set("child-" + std::to_string(i), Value(i))) ::_exit(2);
        ::_exit(0);
    }
    ::close(start[0]);
    // These two write in turn from one thread; the overlap in time is with the child.
    auto first = UserDefaults::persistent(file());
    auto second = UserDefaults::persistent(file());
    ASSERT_EQ(::write(start[1], "g", 1), 1);
    ::close(start[1]);
    for (int i = 0; i < kKeys; ++i) {
        ASSERT_TRUE(first->set("first-" + std::to_string(i), Value(i)));
        ASSERT_TRUE(second->set("second-" + std::to_string(i), Value(i)));
    }
    int status = 0;
    // The child's keys are complete on disk once it has ended, and exit code 0 says that its
    // writes succeeded.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    auto reread = UserDefaults::persistent(file());
    // Three writers with 40 keys each make 120. A write based on an outdated read of the file
    // would lose some of them.
    EXPECT_EQ(reread->dictionaryRepresentation().size(), std::size_t(3 * kKeys));
    for (const char* prefix : {"first-", "second-", "child-"})
        for (int i = 0; i < kKeys; ++i)
            EXPECT_EQ(reread->integer(prefix + std::to_string(i)), i) << prefix << i;
}

TEST_F(UserDefaultsFileTest, CorruptFileIsKeptAsideNeverOverwritten) {
    struct Case {
        const char* name;
        const char* contents;
        const char* reason;
    };
    // The array is valid JSON but has no keys, so it is set aside like broken text. An empty file
    // is not taken for an empty store.
    const Case cases[] = {
        {"broken", R"({"a": 1,)", "not valid JSON"},
        {"array", R"([1, 2])", "not a JSON object"},
        {"empty", "", "not valid JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the set-aside file of the row before would be counted among the names
        // below.
        std::filesystem::remove_all(file().parent_path());
        test::writeFile(file(), c.contents);
        // Starts before the store is made, because opening it reads the file and logs the problem.
        testing::internal::CaptureStderr();
        auto store = UserDefaults::persistent(file());
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_NE(log.find("defaults.json.corrupt-"), std::string::npos) << log;
        EXPECT_TRUE(store->dictionaryRepresentation().empty());
        EXPECT_FALSE(std::filesystem::exists(file()));

        ASSERT_TRUE(store->set("fresh", Value(true)));
        EXPECT_EQ(onDisk(), nlohmann::json::parse(R"({"fresh": true})"));
        const auto names = siblings();
        // In sorted order these are defaults.json, the set-aside copy and defaults.json.lock; c
        // comes before l, which puts the copy at index 1.
        ASSERT_EQ(names.size(), 3u);
        ASSERT_TRUE(names[1].string().starts_with("defaults.json.corrupt-")) << names[1];
        EXPECT_EQ(test::readFile(file().parent_path() / names[1]), c.contents);
    }
}

TEST_F(UserDefaultsFileTest, FailedWriteIsReportedAndKeptForTheNextWrite) {
    // A plain file where the store's folder should be.
    test::writeFile(file().parent_path(), "in the way");
    auto store = UserDefaults::persistent(file());
    auto result = store->set("a", Value(1));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error()->localizedDescription().find("Could not"), std::string::npos)
        << result.error()->localizedDescription();
    EXPECT_EQ(store->object("a"), Value(1)) << "the value in memory is kept";

    // With the obstacle gone the folder can be made, and writing b also writes a, which was still
    // waiting in memory.
    std::filesystem::remove(file().parent_path());
    ASSERT_TRUE(store->set("b", Value(2)));
    EXPECT_EQ(onDisk(), nlohmann::json::parse(R"({"a": 1, "b": 2})"));
}

// Dotfile managers keep the settings as a link into their own folder: the link stays,
// the file it leads to is replaced beside itself and stays private.
TEST_F(UserDefaultsFileTest, ALinkedFileIsWrittenThroughItsLink) {
    const auto kept = folder.path() / "dotfiles" / "defaults.json";
    test::writeFile(kept, R"({"a": 1})");
    std::filesystem::create_directories(file().parent_path());
    // A relative target is read from the folder of the link, com.example.app, and not from the
    // current directory.
    std::filesystem::create_symlink("../dotfiles/defaults.json", file());

    auto store = UserDefaults::persistent(file());
    EXPECT_EQ(store->integer("a"), 1);
    ASSERT_TRUE(store->set("b", Value(2)));
    // symlink_status() looks at the link itself; status() would follow it and report a regular
    // file even if the link had been replaced.
    EXPECT_EQ(std::filesystem::symlink_status(file()).type(), std::filesystem::file_type::symlink);
    EXPECT_EQ(nlohmann::json::parse(test::readFile(kept)), nlohmann::json::parse(R"({"a": 1, "b": 2})"));
    struct stat info {};
    ASSERT_EQ(::stat(kept.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    // The lock lies beside the link, while the folder of the real file gains nothing.
    EXPECT_EQ(siblings(), (std::vector<std::filesystem::path>{"defaults.json", "defaults.json.lock"}));
    std::vector<std::filesystem::path> beside;
    for (const auto& entry : std::filesystem::directory_iterator(kept.parent_path()))
        beside.push_back(entry.path().filename());
    EXPECT_EQ(beside, std::vector<std::filesystem::path>{"defaults.json"}) << "no temporary file is left behind";
}

TEST_F(UserDefaultsFileTest, WhatIsNoRegularFileIsRefusedAndLeftAsItIs) {
    std::filesystem::create_directories(file().parent_path());
    // An ordinary open of a FIFO waits for the other end, so a store that opened it that way would
    // hang here.
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    auto store = UserDefaults::persistent(file());
    auto result = store->set("a", Value(1));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error()->localizedDescription(), "Not a regular file: " + file().string());
    // Renaming a new file over the FIFO would have turned it into a regular file.
    EXPECT_EQ(std::filesystem::symlink_status(file()).type(), std::filesystem::file_type::fifo);
}

// A writer killed between making its temporary file and renaming it leaves a full copy
// of the settings beside them; the next store on the file removes it, unless its
// writer still runs.
TEST_F(UserDefaultsFileTest, TemporaryFilesOfKilledWritersAreRemovedWhenTheStoreIsOpened) {
    test::writeFile(file(), R"({"a": 1})");
    // Yields the id of a process that has ended. It must be waited for as well, since until then
    // it remains as a zombie and its id still counts as in use.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const auto killed = ".defaults.json.tmp-" + std::to_string(child) + "-" + UUID().uuidString();
    // The parent of the test process stands for a writer that is still alive.
    const auto running = ".defaults.json.tmp-" + std::to_string(::getppid()) + "-" + UUID().uuidString();
    // A name without a process id has no owner to look for, and is removed as well.
    const auto earlier = "defaults.json.tmp-Ab12Cd";
    for (const auto& name : {killed, running, std::string(earlier)})
        test::writeFile(file().parent_path() / name, R"({"secret": "s3cr3t"})");

    auto store = UserDefaults::persistent(file());
    EXPECT_EQ(store->integer("a"), 1);
    EXPECT_EQ(siblings(), (std::vector<std::filesystem::path>{running, "defaults.json", "defaults.json.lock"}));
}

// Adds one to the integer under the key (absent counts as 0).
UserDefaults::Change increment() {
    // A value that gives no integer also counts as 0, so the change replaces it with 1 and does
    // not fail.
    return [](std::optional<Value> current) -> Expected<std::optional<Value>> {
        return std::optional<Value>(Value(current ? current->asInteger().value_or(0) + 1 : 1));
    };
}

TEST_F(UserDefaultsFileTest, UpdatesReadTheFileSoStoresOnOneFileLoseNoChange) {
    auto first = UserDefaults::persistent(file());
    auto second = UserDefaults::persistent(file());
    constexpr int kRounds = 50;
    // Both threads add to one key. Reading the file, applying the change and writing must form one
    // locked step, or one store would overwrite a count of the other and the total would fall
    // short of 2 * 50.
    std::thread other([&] {
        for (int i = 0; i < kRounds; ++i)
            ASSERT_TRUE(second->update("count", increment()));
    });
    for (int i = 0; i < kRounds; ++i)
        ASSERT_TRUE(first->update("count", increment()));
    other.join();
    EXPECT_EQ(onDisk(), nlohmann::json::parse(R"({"count": 100})"));
    EXPECT_EQ(UserDefaults::persistent(file())->integer("count"), 2 * kRounds);

    // A change to absent removes the key; a date reaches the change as its text.
    ASSERT_TRUE(first->setDate("when", dateAt(0)));
    std::optional<Value> seen;
    ASSERT_TRUE(first->update("when", [&](std::optional<Value> current) -> Expected<std::optional<Value>> {
        seen = std::move(current);
        return std::optional<Value>();
    }));
    EXPECT_EQ(seen, Value("1970-01-01T00:00:00Z"));
    EXPECT_EQ(first->object("when"), std::nullopt);
    EXPECT_EQ(onDisk(), nlohmann::json::parse(R"({"count": 100})"));
}

TEST_F(UserDefaultsFileTest, AFailedUpdateChangesNothingInMemoryOrOnDisk) {
    auto store = UserDefaults::persistent(file());
    ASSERT_TRUE(store->set("k", Value("kept")));
    // Kept as raw text, so that a rewrite in another layout would be noticed too.
    const auto before = test::readFile(file());

    auto refused = store->update("k", [](std::optional<Value>) -> Expected<std::optional<Value>> {
        return std::unexpected(makeError("Test", 1, "refused by the change"));
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error()->localizedDescription(), "refused by the change");

    // The change itself succeeds here, but its result goes through the same check as a value given
    // to set().
    auto unstorable = store->update("k", [](std::optional<Value>) -> Expected<std::optional<Value>> {
        return std::optional<Value>(Value(std::nan("")));
    });
    ASSERT_FALSE(unstorable);
    EXPECT_EQ(unstorable.error()->localizedDescription(), "Cannot store a number that is not finite");
    EXPECT_EQ(store->object("k"), Value("kept"));
    EXPECT_EQ(test::readFile(file()), before);

    // The file cannot be written: a plain file stands where its folder was.
    const auto folderPath = file().parent_path();
    // Moving the folder aside forces the failure without losing the file, which is needed for the
    // comparison.
    std::filesystem::rename(folderPath, folder.path() / "aside");
    test::writeFile(folderPath, "in the way");
    auto unwritten = store->update(
        "k", [](std::optional<Value>) -> Expected<std::optional<Value>> { return std::optional<Value>(Value("new")); });
    // The folder goes back before the assertions, since they read the file.
    std::filesystem::remove(folderPath);
    std::filesystem::rename(folder.path() / "aside", folderPath);
    ASSERT_FALSE(unwritten);
    EXPECT_EQ(store->object("k"), Value("kept")) << "not kept in memory for a later write";
    EXPECT_EQ(test::readFile(file()), before);
    // This write also saves what is waiting in memory, so a leftover "new" would now reach the
    // disk.
    ASSERT_TRUE(store->set("other", Value(1)));
    EXPECT_EQ(onDisk(), nlohmann::json::parse(R"({"k": "kept", "other": 1})"));
}

TEST(UserDefaults, InMemoryUpdatesApplyOrChangeNothing) {
    auto store = UserDefaults::inMemory();
    // The first call finds no value and stores 1, the second reads that and stores 2.
    ASSERT_TRUE(store->update("n", increment()));
    ASSERT_TRUE(store->update("n", increment()));
    EXPECT_EQ(store->integer("n"), 2);
    auto refused = store->update("n", [](std::optional<Value>) -> Expected<std::optional<Value>> {
        return std::optional<Value>(Value(std::string("\xff")));
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(store->integer("n"), 2);
    ASSERT_TRUE(store->update(
        "n", [](std::optional<Value>) -> Expected<std::optional<Value>> { return std::optional<Value>(); }));
    EXPECT_EQ(store->object("n"), std::nullopt);
}

TEST(UserDefaults, StandardStoreLivesUnderTheConfigHome) {
    Bundle::setMainForTesting(Bundle::withInfo({{"CFBundleIdentifier", Value("com.example.standard")}}));
    EXPECT_EQ(UserDefaults::standardFilePath(), ProcessInfo::configHome() / "com.example.standard" / "defaults.json");
    // The identifier becomes one folder name. With .. it would lead out of the configuration home
    // and with a/b it would span two levels, so no path is given.
    for (const char* identifier : {"..", "a/b", ""}) {
        SCOPED_TRACE(identifier);
        Bundle::setMainForTesting(Bundle::withInfo({{"CFBundleIdentifier", Value(identifier)}}));
        EXPECT_EQ(UserDefaults::standardFilePath(), std::nullopt);
    }
    // Has to come before standard(), whose file path is made from the identifier.
    Bundle::setMainForTesting(Bundle::withInfo({{"CFBundleIdentifier", Value("com.example.standard")}}));
    auto standard = UserDefaults::standard();
    EXPECT_EQ(standard->filePath(), UserDefaults::standardFilePath());
    // Repeated calls return the same object, so callers share its values in memory and its
    // observers.
    EXPECT_EQ(UserDefaults::standard(), standard);

    auto replacement = UserDefaults::inMemory();
    UserDefaults::setStandardForTesting(replacement);
    EXPECT_EQ(UserDefaults::standard(), replacement);
    // A null pointer ends the replacement and brings back the earlier object, not a new store on
    // the same file.
    UserDefaults::setStandardForTesting(nullptr);
    EXPECT_EQ(UserDefaults::standard(), standard);
    // Takes the test bundle away, or later tests in this process would still see it.
    Bundle::setMainForTesting(nullptr);
}
