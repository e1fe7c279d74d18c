/*
 * Tests the logging package from the printed line up to the choice of handler. A logger passes a
 * call to its handler if the handler writes that level; the tests read the outcome either from
 * captured standard output or from handlers that record their calls. The print tests depend on
 * switches that are read once and then kept for the process, so a test that changes a switch after
 * a line has been printed must reset them. The factory is shared by the whole program, so a test
 * that replaces it has to put it back.
 */
#include "KolvaneKit/Logging/FileLogger.hpp"
#include "KolvaneKit/Logging/Logger+Formatting.hpp"
#include "KolvaneKit/Logging/Logger+JSONCoding.hpp"
#include "KolvaneKit/Logging/LoggingSystem.hpp"
#include "KolvaneKit/Logging/MultiplexLogHandler.hpp"
#include "KolvaneKit/Logging/NoopLogHandler.hpp"
#include "KolvaneKit/Logging/OSLogHandler.hpp"
#include "KolvaneKit/Logging/SimpleLogHandler.hpp"
#include "KolvaneKit/Logging/UserDefaults+Logging.hpp"
#include "LoggingTestSupport.hpp"
#include "support/StandardOutputCapture.hpp"

#include <atomic>
#include <regex>
#include <thread>

namespace kolvane {
namespace {

using test::captureStandardOutput;
using test::RecordingLogHandler;

// The printed lines show only the last part of this path, without its extension: JSEngines.
constexpr std::string_view kEnginesFile = "/build/Packages/KolvaneCommands/Sources/JavaScript/JSEngines.cpp";

// Logs one message through a new handler and returns what was printed, which is empty when the
// level is switched off. Leaving out the metadata passes none at all, which prints differently
// from an empty set.
std::string simpleLine(Logger::Level level, std::string_view message, std::optional<Logger::Metadata> metadata = {},
                       std::string_view file = kEnginesFile, std::uint32_t line = 88) {
    SimpleLogHandler handler(Logger::Category::commands());
    return captureStandardOutput([&] { handler.log(level, message, metadata, file, "load()", line); });
}

class SimpleLogHandlerTest : public test::LoggingSwitchesTest {};

TEST_F(SimpleLogHandlerTest, PrintsTheDefaultLine) {
    EXPECT_EQ(simpleLine(Logger::Level::info, "JS environment initialized"),
              "[Info] \u2795 Commands [JSEngines:88]: JS environment initialized\n");
    EXPECT_EQ(simpleLine(Logger::Level::warning, "w"), "[\u26A0\uFE0F Warning] \u2795 Commands [JSEngines:88]: w\n");
    EXPECT_EQ(simpleLine(Logger::Level::error, "e"), "[\U0001F525 Error] \u2795 Commands [JSEngines:88]: e\n");
    // Percent signs must come out as they went in: the message is text and not a format string.
    EXPECT_EQ(simpleLine(Logger::Level::debug, "100% done, %s %d %@"),
              "[Debug] \u2795 Commands [JSEngines:88]: 100% done, %s %d %@\n");
}

// The setting is the lowest raw level that prints: 2 leaves warnings and errors. A number that is
// no level, such as 7, -1 or 4, acts like an absent setting and prints everything.
TEST_F(SimpleLogHandlerTest, MinimumLevelSwitchDropsLowerLevels) {
    struct Case {
        std::optional<int> setting;
        std::string_view printed; // the first letters of the printed levels
    };
    const Case cases[] = {
        {std::nullopt, "DIWE"}, {0, "DIWE"}, {1, "IWE"}, {2, "WE"}, {3, "E"}, {7, "DIWE"}, {-1, "DIWE"}, {4, "DIWE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? std::to_string(*c.setting) : "absent");
        // Without the reset, every row after the first would still run with the setting that the
        // first row read.
        LoggingSwitches::resetForTesting();
        // A row without a setting must remove the key, so that it does not depend on what ran
        // before it.
        if (c.setting)
            ASSERT_TRUE(defaults->set(kolvaneSimpleLoggerLevelKey, *c.setting));
        else
            ASSERT_TRUE(defaults->removeObject(kolvaneSimpleLoggerLevelKey));
        SimpleLogHandler handler(Logger::Category::commands());
        auto output = captureStandardOutput([&] {
            for (auto level : Logger::allLevels)
                handler.log(level, "m", std::nullopt, kEnginesFile, "f()", 1);
        });
        std::string printed;
        if (output.find("[Debug]") != std::string::npos) printed += 'D';
        if (output.find("[Info]") != std::string::npos) printed += 'I';
        // The opening bracket is left out for warnings and errors because a symbol stands between
        // it and the word.
        if (output.find("Warning]") != std::string::npos) printed += 'W';
        if (output.find("Error]") != std::string::npos) printed += 'E';
        EXPECT_EQ(printed, c.printed);
        // Callers ask before they make a message: the answer is what gets printed.
        std::string enabled;
        // The raw level is used as an index into the four letters, so this works only while debug
        // is 0, info 1, warning 2 and error 3.
        for (auto level : Logger::allLevels)
            if (handler.isEnabled(level)) enabled += "DIWE"[Logger::rawValue(level)];
        EXPECT_EQ(enabled, c.printed);
        // An absent setting reads as 0, which is debug, and 7 gives no level and falls back to
        // debug too.
        EXPECT_EQ(kolvaneSimpleLoggerLevel(*defaults),
                  Logger::levelFromRawValue(c.setting.value_or(0)).value_or(Logger::Level::debug));
    }
}

// Short levels shrink debug and info to a letter, but warning and error to their symbol alone.
// Hiding files removes the whole bracket with name and line.
TEST_F(SimpleLogHandlerTest, HiddenFilesAndShortLevels) {
    ASSERT_TRUE(defaults->set(kolvaneHideFilesAndLinesKey, true));
    ASSERT_TRUE(defaults->set(kolvaneUseShortLogLevelsKey, true));
    const std::pair<Logger::Level, std::string> cases[] = {
        {Logger::Level::debug, "[D] \u2795 Commands: m\n"},
        {Logger::Level::info, "[I] \u2795 Commands: m\n"},
        {Logger::Level::warning, "[\u26A0\uFE0F] \u2795 Commands: m\n"},
        {Logger::Level::error, "[\U0001F525] \u2795 Commands: m\n"},
    };
    for (const auto& [level, line] : cases)
        EXPECT_EQ(simpleLine(level, "m"), line);
    // This call is given no settings, so it has to follow the process's switches to return the
    // short form.
    EXPECT_EQ(Logger::description(Logger::Level::warning), "\u26A0\uFE0F");
}

// The first line printed fixes the switches. The three changes after it therefore leave the second
// line as it was, although the stored settings are already different.
TEST_F(SimpleLogHandlerTest, SwitchesAreReadOncePerProcess) {
    EXPECT_EQ(simpleLine(Logger::Level::info, "m"), "[Info] \u2795 Commands [JSEngines:88]: m\n");
    ASSERT_TRUE(defaults->set(kolvaneHideFilesAndLinesKey, true));
    ASSERT_TRUE(defaults->set(kolvaneUseShortLogLevelsKey, true));
    ASSERT_TRUE(defaults->set(kolvaneSimpleLoggerLevelKey, 3));
    EXPECT_EQ(simpleLine(Logger::Level::info, "m"), "[Info] \u2795 Commands [JSEngines:88]: m\n");
    // The user-defaults property itself reads afresh.
    EXPECT_EQ(kolvaneSimpleLoggerLevel(*defaults), Logger::Level::error);

    // After the reset all three changes show at once: level 3 drops the info line, and the error
    // line is short and names no file.
    LoggingSwitches::resetForTesting();
    EXPECT_EQ(simpleLine(Logger::Level::info, "m"), "");
    EXPECT_EQ(simpleLine(Logger::Level::error, "m"), "[\U0001F525] \u2795 Commands: m\n");
}

TEST_F(SimpleLogHandlerTest, ControlCharactersShowEscapedAndFurtherLinesIndented) {
    // A message cannot drive the terminal or pass for another entry.
    EXPECT_EQ(simpleLine(Logger::Level::info, "a\x1b[2J\r\n[Error] forged\t\xc2\x9b"),
              "[Info] \u2795 Commands [JSEngines:88]: a\\x1b[2J\\r\n  [Error] forged\t\\u009b\n");
    using Value = Logger::MetadataValue;
    // Metadata values go through the same escaping as the message.
    EXPECT_EQ(simpleLine(Logger::Level::info, "m", Logger::Metadata{{"k", Value::publicValue("\x07")}}),
              "[Info] \u2795 Commands [JSEngines:88]: m { k: \\x07 }\n");
}

TEST_F(SimpleLogHandlerTest, MetadataFollowsTheMessage) {
    using Value = Logger::MetadataValue;
    // The keys come out sorted, though b was given first. A value made from a plain string is
    // private, so its text is replaced unless it was marked public.
    EXPECT_EQ(simpleLine(Logger::Level::info, "m", Logger::Metadata{{"b", Value::publicValue("2")}, {"a", "1"}}),
              "[Info] \u2795 Commands [JSEngines:88]: m { a: <redacted>, b: 2 }\n");
    // An empty set still prints its braces, while no metadata prints nothing after the message.
    EXPECT_EQ(simpleLine(Logger::Level::info, "m", Logger::Metadata{}),
              "[Info] \u2795 Commands [JSEngines:88]: m {  }\n");
    EXPECT_EQ(simpleLine(Logger::Level::info, "m", std::nullopt), "[Info] \u2795 Commands [JSEngines:88]: m\n");
    EXPECT_TRUE(Value("secret").isPrivate());
    EXPECT_EQ(Value::privateValue("secret").text(), "<redacted>");
}

TEST_F(SimpleLogHandlerTest, FileNamesLoseEverySourceExtension) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/a/Sources/JSEngines.cpp", "JSEngines"},
        {"/a/Sources/Promise.hpp", "Promise"},
        {"/a/Foo.cpp.cpp", "Foo"},
        {"/a/Foo.cppx.cpp", "Foox"},
        {"Plain", "Plain"},
        {"/a/dir/", ""},
    };
    for (const auto& [file, name] : cases) {
        SCOPED_TRACE(file);
        EXPECT_EQ(logFileName(file), name);
    }
    EXPECT_EQ(simpleLine(Logger::Level::info, "m", std::nullopt, "/a/Foo.cpp.cpp", 3),
              "[Info] \u2795 Commands [Foo:3]: m\n");
}

// Eight threads write 200 lines each through one handler, and the output must split into exactly
// 1600 whole lines. The long padding gives a line written in pieces more chance to be broken up by
// another.
TEST_F(SimpleLogHandlerTest, LinesOfManyThreadsNeverInterleave) {
    SimpleLogHandler handler(Logger::Category::commands());
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    const std::string padding(300, 'x');
    auto output = captureStandardOutput([&] {
        // The threads join when this vector is destroyed at the end of the block, so all lines are
        // written before the capture ends.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kLines; ++i) {
                    handler.log(Logger::Level::info, "thread " + std::to_string(t) + " " + padding, std::nullopt,
                                kEnginesFile, "f()", static_cast<std::uint32_t>(i));
                }
            });
        }
    });
    // The pattern works on bytes, so the plus sign of the category is spelled as its three UTF-8
    // bytes. One digit is enough for the thread number while there are at most ten threads.
    const std::regex line(R"(\[Info\] \xE2\x9E\x95 Commands \[JSEngines:\d+\]: thread \d x{300})");
    std::size_t count = 0;
    for (std::size_t start = 0; start < output.size(); ++count) {
        auto end = output.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        // The whole line has to match, so even one stray character from another thread fails the
        // test.
        ASSERT_TRUE(std::regex_match(output.substr(start, end - start), line)) << output.substr(start, end - start);
        start = end + 1;
    }
    EXPECT_EQ(count, std::size_t(kThreads * kLines));
}

// The label is the directory in front of the first Sources or Tests part, so
// /x/A/Sources/B/Sources/c.cpp gives A. The part needs a slash before it, which is why /Sources/a
// gives an empty label and Sources/a an unknown package. Case matters: a lowercase tests directory
// does not count.
TEST(LoggerCategory, PackageNamesComeFromThePath) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/x/Packages/KolvaneKit/Sources/Helpers/ErrorReporting.cpp", "KolvaneKit"},
        {"/x/Packages/KolvaneKit/Tests/Helpers/ErrorReportingTests.cpp", "KolvaneKit"},
        {"/x/A/Sources/B/Sources/c.cpp", "A"},
        {"/Sources/a", ""},
        {"Sources/a", "Unknown package"},
        {"/tmp/a", "Unknown package"},
        {"/x/tests/KolvaneKit/a.cpp", "Unknown package"},
    };
    for (const auto& [path, label] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Logger::Category::package(path), (Logger::Category{std::string(label), "\U0001F4E6"}));
    }
    EXPECT_EQ(Logger::Category::file("/a/b/Notes.cpp"), (Logger::Category{"Notes.cpp", "\U0001F5D2"}));
    // The addresses are compared because the shared category must be one object and not a new copy
    // on each call.
    EXPECT_EQ(&Logger::Category::commands(), &Logger::Category::commands());
    EXPECT_EQ(Logger::Category::commands(), (Logger::Category{"Commands", "\u2795"}));
    EXPECT_EQ(Logger::Category::navigation().label, "Navigation");
    EXPECT_EQ(Logger::Category::userInteraction().label, "User Interaction");
}

// Raw values have to survive a round trip, and the numbers next to the valid range, -1 and 4, must
// give no level.
TEST(LoggerLevel, RawValuesAndTexts) {
    for (auto level : Logger::allLevels)
        EXPECT_EQ(Logger::levelFromRawValue(Logger::rawValue(level)), level);
    EXPECT_EQ(Logger::levelFromRawValue(4), std::nullopt);
    EXPECT_EQ(Logger::levelFromRawValue(-1), std::nullopt);
    EXPECT_LT(Logger::Level::info, Logger::Level::warning);
    EXPECT_EQ(Logger::longDescription(Logger::Level::error), "\U0001F525 Error");
    EXPECT_EQ(Logger::shortDescription(Logger::Level::debug), "D");
}

// A level is stored as its bare number, so a warning and a debug level in a list become [2,0].
// Changing the raw values would change the meaning of data already written.
TEST(LoggerLevel, JSONHoldsTheRawInteger) {
    const auto bytes = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
    for (auto level : Logger::allLevels) {
        SCOPED_TRACE(Logger::rawValue(level));
        auto encoded = encodeJSONData(level);
        ASSERT_TRUE(encoded);
        EXPECT_EQ(*encoded, bytes(std::to_string(Logger::rawValue(level))));
        EXPECT_EQ(decodeJSONData<Logger::Level>(*encoded), level);
    }
    auto list = encodeJSONData(std::vector<Logger::Level>{Logger::Level::warning, Logger::Level::debug});
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, bytes("[2,0]"));

    struct Case {
        std::string_view json;
        std::string debug;
    };
    // A number outside the range and a value of the wrong type are told apart by their error
    // texts.
    const Case cases[] = {
        {"4", "Cannot initialize Level from invalid Int value 4"},
        {"-1", "Cannot initialize Level from invalid Int value -1"},
        {"\"info\"", "Expected to decode Int but found a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto decoded = decodeJSONData<Logger::Level>(bytes(c.json));
        ASSERT_FALSE(decoded);
        // Only part of the description is compared, since the error may say more around it.
        EXPECT_NE(decoded.error()->debugDescription().find(c.debug), std::string::npos)
            << decoded.error()->debugDescription();
    }
}

TEST(Logger, CallsReachTheHandlerWithTheCallersPlace) {
    auto recorder = std::make_shared<RecordingLogHandler>();
    Logger logger(recorder);
    // This must stay directly above the warning call: it works out the line on which that call
    // stands.
    const auto line = __LINE__ + 1;
    logger.warning("plain");
    logger.info("with metadata", {{"k", Logger::MetadataValue::publicValue("v")}});
    logger.debug("with error", *makeError("Test", 3, "Broken"));
    const auto error = KolvaneError("Failed");
    // An error logged without a message supplies the message itself and is also added as metadata
    // under "error".
    logger.error(error);
    // The direct call takes its place from the arguments, where the calls above pick up the place
    // of the caller.
    logger.log(Logger::Level::info, "direct", std::nullopt, "/f.cpp", "g()", 9);

    auto calls = recorder->calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].level, Logger::Level::warning);
    EXPECT_EQ(calls[0].message, "plain");
    EXPECT_EQ(calls[0].metadata, std::nullopt);
    EXPECT_EQ(calls[0].file, __FILE__);
    // GoogleTest puts the body of a test into a method of this name, so that is the calling
    // function.
    EXPECT_EQ(calls[0].function, "TestBody()");
    EXPECT_EQ(calls[0].line, line);
    EXPECT_EQ(calls[1].metadata, (Logger::Metadata{{"k", Logger::MetadataValue::publicValue("v")}}));
    EXPECT_EQ(calls[2].level, Logger::Level::debug);
    EXPECT_EQ(calls[2].metadata,
              (Logger::Metadata{{"error", Logger::MetadataValue::publicValue("Error Domain=Test Code=3 \"Broken\"")}}));
    EXPECT_EQ(calls[3].level, Logger::Level::error);
    EXPECT_EQ(calls[3].message, "Failed");
    EXPECT_EQ(calls[3].metadata, (Logger::Metadata{{"error", Logger::MetadataValue::publicValue("Failed\tnil")}}));
    EXPECT_EQ(calls[4].file, "/f.cpp");
    EXPECT_EQ(calls[4].function, "g()");
    EXPECT_EQ(calls[4].line, 9u);
}

// The switches are set after the logger and its handler were made and still apply, since they are
// first read when a line is logged. The tab inside the error text is printed as a tab.
TEST_F(SimpleLogHandlerTest, ErrorCallsPrintTheErrorTexts) {
    Logger logger(std::make_shared<SimpleLogHandler>(Logger::Category::commands()));
    ASSERT_TRUE(defaults->set(kolvaneHideFilesAndLinesKey, true));
    ASSERT_TRUE(defaults->set(kolvaneUseShortLogLevelsKey, true));
    auto output = captureStandardOutput([&] {
        logger.error("Remote proxy error", *makeError("Test", 3, "Broken"));
        logger.error(KolvaneError("Failed"));
    });
    EXPECT_EQ(output,
              "[\U0001F525] \u2795 Commands: Remote proxy error { error: Error Domain=Test Code=3 \"Broken\" }\n"
              "[\U0001F525] \u2795 Commands: Failed { error: Failed\tnil }\n");
}

// Measuring returns the value of the block and lets its exception through. Neither form logs
// anything, even with a limit of zero.
TEST(Logger, MeasureRunsTheBlockOnly) {
    auto recorder = std::make_shared<RecordingLogHandler>();
    Logger logger(recorder);
    int runs = 0;
    EXPECT_EQ(logger.measure("work", 0.0, [&] { return ++runs; }), 1);
    EXPECT_THROW(logger.measure("work", 0.0, []() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    logger.measureAsync("work", 0.0, true)();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(recorder->calls().empty());
}

TEST(LoggingSystem, FactoryChoosesHandlersOfNewLoggersOnly) {
    // This program's own factory (see FileLogTap) comes back for the tests that follow.
    struct Restore {
        // The current factory is saved when this object is made and set again by its destructor,
        // so it also comes back if an assertion leaves the test early.
        LoggingSystem::Factory previous = LoggingSystem::factory();
        ~Restore() { LoggingSystem::setFactory(previous); }
    } restore;
    // Setting null selects the default factory, which makes a printing handler, or one that does
    // nothing when logging is not enabled.
    LoggingSystem::setFactory(nullptr);
    auto defaultHandler = Logger(Logger::Category::commands(), "/a.cpp").handler();
    EXPECT_NE(std::dynamic_pointer_cast<SimpleLogHandler>(defaultHandler), nullptr);
    EXPECT_NE(
        std::dynamic_pointer_cast<NoopLogHandler>(Logger(Logger::Category::commands(), "/a.cpp", false).handler()),
        nullptr);

    auto recorder = std::make_shared<RecordingLogHandler>();
    std::vector<std::tuple<std::string, std::string, bool>> requests;
    // The block refers to local variables of this test, so it must not stay installed after they
    // are gone.
    LoggingSystem::setFactory([&](const Logger::Category& category, std::string_view file, bool enabled) {
        requests.emplace_back(category.label, std::string(file), enabled);
        return recorder;
    });
    // The factory gets the disabled flag but decides for itself: it returns the recorder, and the
    // logger made here does record.
    Logger made(Logger::Category::navigation(), "/b.cpp", false);
    LoggingSystem::setFactory(nullptr);
    // The factory is already gone, but a logger keeps the handler it was made with.
    made.info("reaches the recorder");

    EXPECT_EQ(made.handler(), recorder);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], std::make_tuple(std::string("Navigation"), std::string("/b.cpp"), false));
    EXPECT_EQ(recorder->calls().size(), 1u);
    EXPECT_NE(std::dynamic_pointer_cast<SimpleLogHandler>(Logger(Logger::Category::commands(), "/a.cpp").handler()),
              nullptr);
}

// Records the calls it gets and writes from `minimum` up.
class LevelledHandler final : public LogHandler {
  public:
    explicit LevelledHandler(Logger::Level minimum) : minimum_(minimum) {}
    bool isEnabled(Logger::Level level) const override { return Logger::rawValue(level) >= Logger::rawValue(minimum_); }
    // The level is not checked here on purpose of the tests: a call below the minimum that got
    // this far would show up in the list.
    void log(Logger::Level level, std::string_view, const std::optional<Logger::Metadata>&, std::string_view,
             std::string_view, std::uint32_t) override {
        levels.push_back(level);
    }
    std::vector<Logger::Level> levels;

  private:
    const Logger::Level minimum_;
};

// The handler would record any call it received, so the missing debug entries show that the logger
// itself held them back, with and without metadata.
TEST(Logger, CallsBelowTheHandlersLevelNeverReachIt) {
    auto handler = std::make_shared<LevelledHandler>(Logger::Level::info);
    Logger logger(handler);
    EXPECT_FALSE(logger.isEnabled(Logger::Level::debug));
    EXPECT_TRUE(logger.isEnabled(Logger::Level::info));
    EXPECT_TRUE(logger.isEnabled(Logger::Level::error));
    logger.debug("d");
    logger.debug("d", Logger::Metadata{{"k", "v"}});
    logger.info("i");
    logger.warning("w", Logger::Metadata{{"k", "v"}});
    EXPECT_EQ(handler->levels, (std::vector<Logger::Level>{Logger::Level::info, Logger::Level::warning}));
}

// A multiplex handler writes a level if at least one of its handlers does: a silent one beside an
// error-only one gives E, and one that holds no handlers writes nothing. The system log leaves out
// debug.
TEST(LogHandler, LevelsThatWriteSomething) {
    const auto debugUp = std::make_shared<LevelledHandler>(Logger::Level::debug);
    const auto errorOnly = std::make_shared<LevelledHandler>(Logger::Level::error);
    struct Case {
        std::string_view name;
        std::shared_ptr<LogHandler> handler;
        std::string_view enabled; // the first letters of the levels that write
    };
    const Case cases[] = {
        {"noop", std::make_shared<NoopLogHandler>(), ""},
        {"system log", std::make_shared<OSLogHandler>(Logger::Category::commands(), kEnginesFile), "IWE"},
        {"multiplex of none", std::make_shared<MultiplexLogHandler>(std::vector<std::shared_ptr<LogHandler>>{}), ""},
        {"multiplex",
         std::make_shared<MultiplexLogHandler>(
             std::vector<std::shared_ptr<LogHandler>>{std::make_shared<NoopLogHandler>(), errorOnly}),
         "E"},
        {"multiplex of both",
         std::make_shared<MultiplexLogHandler>(std::vector<std::shared_ptr<LogHandler>>{errorOnly, debugUp}), "DIWE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string enabled;
        for (auto level : Logger::allLevels)
            if (c.handler->isEnabled(level)) enabled += "DIWE"[Logger::rawValue(level)];
        EXPECT_EQ(enabled, c.enabled);
    }
}

// The handler in the middle does nothing and must not stop the call from reaching the one after
// it.
TEST(MultiplexLogHandler, PassesEachCallToEveryHandlerInOrder) {
    std::vector<std::string> order;
    struct Named final : LogHandler {
        Named(std::string name, std::vector<std::string>& order) : name(std::move(name)), order(order) {}
        void log(Logger::Level, std::string_view message, const std::optional<Logger::Metadata>&, std::string_view,
                 std::string_view, std::uint32_t) override {
            order.push_back(name + ":" + std::string(message));
        }
        std::string name;
        std::vector<std::string>& order;
    };
    MultiplexLogHandler handler(
        {std::make_shared<Named>("a", order), std::make_shared<NoopLogHandler>(), std::make_shared<Named>("b", order)});
    handler.log(Logger::Level::info, "m", std::nullopt, "/f.cpp", "f()", 1);
    EXPECT_EQ(order, (std::vector<std::string>{"a:m", "b:m"}));
}

// Defines the logger() function of this file, which the tests below use.
KOLVANE_KIT_FILE_LOGGER()

TEST(FileLogger, IsMadeOnceFromTheFilesPath) {
    EXPECT_EQ(&logger(), &logger());
    // The cast works only while this file is not tapped: for a tapped file the program's factory
    // wraps the printing handler in a multiplex handler, and the result would be null.
    auto handler = std::dynamic_pointer_cast<SimpleLogHandler>(logger().handler());
    ASSERT_NE(handler, nullptr);
    // Test sources sit under "tests/", which names no package.
    EXPECT_EQ(handler->category(), Logger::Category::package(__FILE__));
    EXPECT_EQ(handler->category().label, "Unknown package");
}

// Worker threads keep running while exit() destroys statics: a file logger and its
// handler must still be there for a line logged in that moment.
std::atomic<bool> exitingHandlerDestroyed{false};

// Notes its own destruction in a flag that lies outside the object, so that a later call can find
// out that it came too late.
class ExitingHandler final : public LogHandler {
  public:
    ~ExitingHandler() override { exitingHandlerDestroyed = true; }
    void log(Logger::Level, std::string_view, const std::optional<Logger::Metadata>&, std::string_view,
             std::string_view, std::uint32_t) override {
        // Ends the process at once with a code that the test does not accept, without running any
        // more cleanup.
        if (exitingHandlerDestroyed) std::_Exit(3);
    }
};

// The block runs in a child process, so the factory and the thread do not touch the other tests.
// GoogleTest runs suites whose name ends in DeathTest first, so the file logger has not yet been
// made by the test above and gets its handler from the factory set here. With another suite name
// it could already hold a printing handler, and the test would prove nothing.
TEST(FileLoggerDeathTest, OutlivesTheExitOfTheProcessWhileAThreadLogs) {
    EXPECT_EXIT(
        {
            LoggingSystem::setFactory(
                [](const Logger::Category&, std::string_view, bool) { return std::make_shared<ExitingHandler>(); });
            static std::atomic<bool> logged{false};
            std::thread([] {
                // The loop has no end and the thread is detached, so it is still logging while
                // exit destroys the statics.
                for (;;) {
                    logger().info("still logging");
                    // Set after the first call has returned, so the logger and its handler exist
                    // before the exit begins.
                    logged = true;
                }
            }).detach();
            while (!logged)
                std::this_thread::yield();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kolvane
