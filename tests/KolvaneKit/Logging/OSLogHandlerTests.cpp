/*
 * Checks what reaches the system log: the mapping from logger levels to log types, the subsystem
 * and category worked out from a source path, the timing helper and the plain writers. Each test
 * writes through a handler or a log, then reads the result back from OSLogStore. That store and
 * the debug switch are static state shared by the tests, so the fixture empties the store before
 * and after a test and turns debug off at the end.
 */
#include "KolvaneKit/Logging/OSLog+Additions.hpp"
#include "KolvaneKit/Logging/OSLogHandler.hpp"
#include "Platform/Foundation/Bundle.hpp"

#include <gtest/gtest.h>

namespace kolvane {
namespace {

class SystemLogTest : public testing::Test {
  protected:
    void SetUp() override { OSLogStore::removeAllEntries(); }
    void TearDown() override {
        // One test turns debug on; without this the debug cases in later tests, which expect
        // nothing to be written, would depend on test order.
        OSLog::setDebugEnabled(false);
        OSLogStore::removeAllEntries();
    }

    static std::string identifier() { return Bundle::main()->bundleIdentifier().value(); }
};

constexpr std::string_view kReportingFile = "/x/Packages/KolvaneKit/Sources/Helpers/ErrorReporting.cpp";

TEST_F(SystemLogTest, HandlerWritesLevelsAsSystemLogTypes) {
    OSLogHandler handler(Logger::Category::commands(), "/b/Packages/KolvaneCommands/Sources/XPC/XPCCommandAPI.cpp");
    EXPECT_EQ(handler.osLog().subsystem(), identifier() + ".KolvaneCommands");
    EXPECT_EQ(handler.osLog().category(), "Commands");

    OSLog::setDebugEnabled(true);
    // The keys are given as b, a but expected as a, b. Only the value marked public is shown; the
    // plain "1" comes out as redacted.
    const Logger::Metadata metadata{{"b", Logger::MetadataValue::publicValue("2")}, {"a", "1"}};
    // Dropped even though debug logging was just enabled, so the handler itself leaves out this
    // level.
    handler.log(Logger::Level::debug, "dropped", std::nullopt, kReportingFile, "f()", 1);
    handler.log(Logger::Level::info, "info", std::nullopt, kReportingFile, "load(...)", 12);
    handler.log(Logger::Level::warning, "warning", metadata, kReportingFile, "f()", 13);
    // Covers two edge cases: both extensions are cut, giving Foo, and metadata that is present but
    // empty still prints its braces, whereas nullopt prints none.
    handler.log(Logger::Level::error, "error", Logger::Metadata{}, "/a/Foo.cpp.cpp", "g()", 14);
    // The presence of the skipOSLog key is enough to suppress an entry. Neither its value, here
    // "whatever" and then a public empty string, nor the level matters.
    handler.log(Logger::Level::error, "skipped", Logger::Metadata{{"skipOSLog", "whatever"}}, kReportingFile, "f()",
                15);
    handler.log(Logger::Level::info, "skipped", Logger::Metadata{{"skipOSLog", Logger::MetadataValue::publicValue("")}},
                kReportingFile, "f()", 16);

    auto entries = OSLogStore::recentEntries();
    // Six calls were made; one debug and two skipped calls fall away, which leaves three. The
    // assertion stops the test before the indexing below could run past the end.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].type, OSLogType::info);
    EXPECT_EQ(entries[0].message, "[ErrorReporting:load(...):12] info");
    // Types sit one step above the level's name: a warning is written as error, and an error as
    // fault.
    EXPECT_EQ(entries[1].type, OSLogType::error);
    EXPECT_EQ(entries[1].message, "[ErrorReporting:f():13] warning { a: <redacted>, b: 2 }");
    EXPECT_EQ(entries[2].type, OSLogType::fault);
    EXPECT_EQ(entries[2].message, "[Foo:g():14] error {  }");
    EXPECT_EQ(entries[2].subsystem, identifier() + ".KolvaneCommands");
}

TEST_F(SystemLogTest, SubsystemsAndCategoriesComeFromThePath) {
    struct Case {
        std::string_view file;
        std::string module;
        std::string category;
    };
    // The category is the last path component up to its first dot, so Name.Qualifier.cpp gives
    // Name. A package path gives its module under both Sources and Tests; the paths without a
    // package give an empty one, even where a component is called Sources.
    const Case cases[] = {
        {kReportingFile, "KolvaneKit", "ErrorReporting"},
        {"/x/Packages/KolvaneKit/Tests/Helpers/Name.Qualifier.cpp", "KolvaneKit", "Name"},
        {"/tmp/Plain", "", "Plain"},
        {"Sources/a.cpp", "", "a"},
        {"/x/Sources", "", "Sources"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto log = logForFile(c.file);
        EXPECT_EQ(log.subsystem(), identifier() + "." + c.module);
        EXPECT_EQ(log.category(), c.category);
    }
    // With no module the separating dot stays, so the subsystem ends in a dot here as well.
    EXPECT_EQ(OSLogHandler(Logger::Category::commands(), "/tmp/a.cpp").osLog().subsystem(), identifier() + ".");
}

// A clock that moves on by the block's pretended duration while the block runs.
struct SteppedClock {
    double* now;
    double operator()() const { return *now; }
};

TEST_F(SystemLogTest, MeasureWritesOnlySlowBlocks) {
    auto log = logForFile(kReportingFile);
    // The clock is not reset between cases, so only the difference between two readings can give
    // the right duration.
    double now = 100.0;
    struct Case {
        double duration;
        OSLogType type;
        std::vector<std::string> written;
    };
    // The limit of 0.5 is exclusive: a block of exactly 0.5 writes nothing. The clock grows by
    // exactly 0.5 in that case, because 0.5 is a multiple of the spacing between doubles near 100.
    // The slow debug case stays silent because this test leaves debug off.
    const Case cases[] = {
        {0.2, OSLogType::info, {}},
        {0.5, OSLogType::info, {}},
        {0.7, OSLogType::info, {"[load] 0.700000"}},
        {0.7, OSLogType::debug, {}},
        {1.25, OSLogType::fault, {"[load] 1.250000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        OSLogStore::removeAllEntries();
        auto result = measure(
            log, c.type, "load", 0.5,
            [&] {
                now += c.duration;
                return 42;
            },
            SteppedClock{&now});
        EXPECT_EQ(result, 42);
        std::vector<std::string> written;
        for (const auto& entry : OSLogStore::recentEntries()) {
            EXPECT_EQ(entry.type, c.type);
            written.push_back(entry.message);
        }
        EXPECT_EQ(written, c.written);
    }

    OSLogStore::removeAllEntries();
    // The block takes 1 second, over the limit, but throws. The exception must reach the caller,
    // and the empty store checked at the end shows that no duration was written for it.
    EXPECT_THROW(measure(
                     log, OSLogType::info, "load", 0.5,
                     [&]() -> int {
                         now += 1;
                         throw std::runtime_error("boom");
                     },
                     SteppedClock{&now}),
                 std::runtime_error);
    int runs = 0;
    // Uses the default clock and a block without a result. The huge limit keeps real elapsed time
    // from causing an entry.
    measure(log, OSLogType::info, "void", 1000.0, [&] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(OSLogStore::recentEntries().empty());
}

TEST_F(SystemLogTest, WritersUseTheirTypes) {
    auto log = logForFile(kReportingFile);
    logDebug(log, "%{public}s", "debug");
    logInfo(log, "%{public}s", "info");
    logDefault(log, "%{public}d", 3);
    logError(log, "%s", "private");
    logFault(log, "fault");
    auto entries = OSLogStore::recentEntries();
    // Five writes give four entries, because the debug one is dropped while debug is off.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(std::make_pair(entries[0].type, entries[0].message),
              std::make_pair(OSLogType::info, std::string("info")));
    EXPECT_EQ(std::make_pair(entries[1].type, entries[1].message),
              std::make_pair(OSLogType::defaultType, std::string("3")));
    // A plain %s argument is masked, unlike the arguments above that are formatted with the public
    // marker.
    EXPECT_EQ(std::make_pair(entries[2].type, entries[2].message),
              std::make_pair(OSLogType::error, std::string("<private>")));
    EXPECT_EQ(std::make_pair(entries[3].type, entries[3].message),
              std::make_pair(OSLogType::fault, std::string("fault")));
    EXPECT_EQ(entries[3].category, "ErrorReporting");
}

} // namespace
} // namespace kolvane
