/*
 * Runs log text through ServiceLogFilter::append() and finish() and compares the joined output
 * with the lines that should pass. Entries tagged debug or info are dropped along with the lines
 * that continue them, until an entry that passes begins. The filter carries this state between
 * calls, so both tests build a new one for each input.
 */
#include "launcher/ServiceLogFilter.hpp"

#include <gtest/gtest.h>

namespace kolvane::launcher {
namespace {

TEST(LauncherServiceLogFilter, PassesEntriesFromWarningsUpWithTheirFurtherLines) {
    struct Case {
        std::string log;
        std::string passed;
    };
    const Case cases[] = {
        {"[Debug] ➕ Commands: a\n[Info] ➕ Commands: b\n", ""},
        {"[D] x\n[I] y\n", ""},
        {"[⚠️ Warning] ➕ Commands: w\n[🔥 Error] e\n", "[⚠️ Warning] ➕ Commands: w\n[🔥 Error] e\n"},
        {"[⚠️] w\n[🔥] e\n", "[⚠️] w\n[🔥] e\n"},
        {"[Info] b\n  more of b\n[🔥 Error] e\n  more of e\n", "[🔥 Error] e\n  more of e\n"},
        {"Fatal error: broken\n[Debug] x\n", "Fatal error: broken\n"},
        {"[Debugging] x\n", "[Debugging] x\n"},
        {"[Info] a\n[🔥 Error] unfinished", "[🔥 Error] unfinished"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        ServiceLogFilter filter;
        std::string passed = filter.append(c.log);
        passed += filter.finish();
        EXPECT_EQ(passed, c.passed);
    }
}

TEST(LauncherServiceLogFilter, JoinsLinesSplitAcrossReads) {
    const std::string log = "[Info] hidden\n  still hidden\n[⚠️ Warning] shown\n  also shown\n[Debug] no";
    // The range includes size(), so either part may be empty. Cuts count bytes, so some fall
    // inside the UTF-8 sequence of the warning sign.
    for (std::size_t cut = 0; cut <= log.size(); ++cut) {
        SCOPED_TRACE(cut);
        ServiceLogFilter filter;
        std::string passed = filter.append(log.substr(0, cut));
        passed += filter.append(log.substr(cut));
        passed += filter.finish();
        EXPECT_EQ(passed, "[⚠️ Warning] shown\n  also shown\n");
    }
}

} // namespace
} // namespace kolvane::launcher
