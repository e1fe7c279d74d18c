/*
 * Checks how errors, missing values and information are turned into reports for a replaceable
 * handler. The fixture installs a handler that collects each report in a vector, along with
 * in-memory defaults and reset logging switches. Offline errors are the exception: by default they
 * produce a log line and no report, so those tests compare captured standard output instead. The
 * remaining tests look at the caller's location, chain IDs, fallback values and the error that is
 * thrown after reporting.
 */
#include "KolvaneKit/Helpers/AppFlavor.hpp"
#include "KolvaneKit/Helpers/ErrorReporting.hpp"
#include "KolvaneKit/Helpers/URLError.hpp"
#include "KolvaneKit/Logging/LoggingSwitches.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "support/ScopedMainBundle.hpp"
#include "support/StandardOutputCapture.hpp"

#include <gtest/gtest.h>

namespace kolvane {
namespace {

using test::captureStandardOutput;

class ErrorReportingTest : public testing::Test {
  protected:
    void SetUp() override {
        UserDefaults::setStandardForTesting(UserDefaults::inMemory());
        LoggingSwitches::resetForTesting();
        // The handler captures the fixture, so TearDown() must replace it before the fixture is
        // destroyed; a later report would otherwise write to a dead vector.
        Reporting::setHandler([this](const Reporting::Kind& kind) { reports.push_back(kind); });
    }
    void TearDown() override {
        Reporting::setHandler(nullptr);
        UserDefaults::setStandardForTesting(nullptr);
        LoggingSwitches::resetForTesting();
    }

    // Both lookups are checked: a missing index or a report of another kind throws and fails the
    // test. The reference points into `reports`, so it must not be held across another report.
    const KolvaneError& reportedError(std::size_t index = 0) const {
        return std::get<Reporting::ErrorReport>(reports.at(index)).error;
    }

    std::vector<Reporting::Kind> reports;
};

// The whole line is compared, including the number after ErrorReporting, so a change to that
// number in the log output has to be matched here.
const std::string kOfflineLine =
    "[Info] \U0001F4E6 KolvaneKit [ErrorReporting:73]: The Internet connection appears to be offline.\n";

ErrorPtr offline(URLError::Code code = URLError::notConnectedToInternet) {
    return std::make_shared<URLError>(code);
}

TEST_F(ErrorReportingTest, OfflineErrorsOnlyLogAnInfoLine) {
    // A timeout wrapped twice still counts as offline, so the check has to look through the whole
    // chain. It also logs the same sentence as a lost connection.
    auto deepTimeout = KolvaneError::wrapping(KolvaneError::wrapping(offline(URLError::timedOut), "inner"), "outer");
    auto output = captureStandardOutput([&] {
        reportError("Could not fetch", offline());
        reportError("Could not fetch", deepTimeout);
        Reporting::error(deepTimeout);
    });
    EXPECT_EQ(output, kOfflineLine + kOfflineLine + kOfflineLine);
    EXPECT_TRUE(reports.empty());

    // Without skipping, the handler gets it like any other error.
    reportError("Could not fetch", offline(), false);
    ASSERT_EQ(reports.size(), 1u);
    // The description is the connection error's own text, not the "Could not fetch" passed in;
    // compare the disk failure below, where the given message wins.
    EXPECT_EQ(reportedError().errorDescription(), "The Internet connection appears to be offline.");
}

TEST_F(ErrorReportingTest, ReportsCarryTheCallersPlace) {
    // The report has to stay on the very next line, because its line number is part of the
    // expected location.
    const auto line = __LINE__ + 1;
    reportError("Nothing to show");
    ASSERT_EQ(reports.size(), 1u);
    const auto& error = reportedError();
    EXPECT_TRUE(std::holds_alternative<KolvaneError::JustMessage>(error.underlying()));
    EXPECT_EQ(error.errorDescription(), "Nothing to show");
    // The location holds the bare file name without folders; TestBody() is the method that the
    // test macro generates around this code.
    EXPECT_EQ(error.location(), "ErrorReportingTests.cpp:" + std::to_string(line) + " TestBody()");
}

TEST_F(ErrorReportingTest, WrappedErrorsKeepOrStartChains) {
    auto foreign = makeError("Test", 5, "Disk failure");
    reportError("Could not save", foreign);
    reportError("Could not save", foreign);
    auto inner = KolvaneError("inner");
    reportError("Could not load", inner);
    // The copy inside the shared pointer keeps the chain ID of `inner`, so passing by value or by
    // pointer continues the same chain.
    reportError("Could not load", std::make_shared<KolvaneError>(inner));
    ASSERT_EQ(reports.size(), 4u);

    EXPECT_TRUE(std::holds_alternative<KolvaneError::Both>(reportedError(0).underlying()));
    EXPECT_EQ(reportedError(0).wrappedError(), foreign);
    EXPECT_EQ(reportedError(0).errorDescription(), "Could not save");
    // A foreign error has no chain ID of its own, so each report of it starts a new chain, even
    // for the same object.
    EXPECT_NE(reportedError(0).chainID(), reportedError(1).chainID());
    EXPECT_EQ(reportedError(2).chainID(), inner.chainID());
    EXPECT_EQ(reportedError(3).chainID(), inner.chainID());
}

TEST_F(ErrorReportingTest, MissingValuesReportAndReturnTheFallback) {
    EXPECT_EQ(reportMissingValue(7, "window"), 7);
    EXPECT_EQ(reportMissingValue(std::string("fallback")), "fallback");
    // An empty name is not the same as no name: the message keeps its colon and trailing space,
    // while the call above without a name ends after "value".
    EXPECT_EQ(reportMissingValue(1, ""), 1);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reportedError(0).errorDescription(), "Unexpected missing value: window");
    EXPECT_EQ(reportedError(1).errorDescription(), "Unexpected missing value");
    EXPECT_EQ(reportedError(2).errorDescription(), "Unexpected missing value: ");
    EXPECT_TRUE(reportedError(0).location().starts_with("ErrorReportingTests.cpp:"));
}

TEST_F(ErrorReportingTest, InternalMissingValuesReportOnlyInTheInternalFlavour) {
    {
        // Each scope removes its bundle before the next is installed. The fallback comes back in
        // every flavour; only the report depends on it.
        test::ScopedMainBundle release{std::string(kReleaseBundleIdentifier)};
        EXPECT_EQ(reportMissingValueInternal(3, "x"), 3);
    }
    {
        test::ScopedMainBundle none(std::nullopt);
        EXPECT_EQ(reportMissingValueInternal(4, "x"), 4);
    }
    EXPECT_TRUE(reports.empty());
    test::ScopedMainBundle internal{std::string(kInternalBundleIdentifier)};
    EXPECT_EQ(reportMissingValueInternal(5, "x"), 5);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reportedError().errorDescription(), "Unexpected missing value: x");
}

TEST_F(ErrorReportingTest, InfoReportsCarryOnlyTheMessage) {
    reportInfo("Settings migrated");
    // The second argument makes no difference to what the handler receives.
    reportInfo("Settings migrated", true);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(std::get<Reporting::InfoReport>(reports[0]).message, "Settings migrated");
    EXPECT_EQ(std::get<Reporting::InfoReport>(reports[1]).message, "Settings migrated");
}

TEST_F(ErrorReportingTest, ReportErrorAndThrowReportsThenThrowsTheSameError) {
    auto error = KolvaneError("Broken");
    try {
        reportErrorAndThrow(error);
        // Reached only if the call returns normally, which would mean that the error was reported
        // but not thrown.
        FAIL() << "nothing thrown";
    } catch (const KolvaneError& thrown) {
        EXPECT_EQ(thrown.chainID(), error.chainID());
        EXPECT_EQ(thrown.location(), error.location());
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reportedError().chainID(), error.chainID());

    // An offline error is logged here instead of reported, so the count stays at 1. The catch
    // keeps the exception from leaving the output capture.
    auto output = captureStandardOutput([] {
        try {
            reportErrorAndThrow(KolvaneError::wrapping(offline()));
        } catch (const KolvaneError&) {
        }
    });
    EXPECT_EQ(output, kOfflineLine);
    EXPECT_EQ(reports.size(), 1u);
}

TEST(Reporting, DefaultHandlerDropsReports) {
    // Passing null brings back a default handler that can be called, not an empty function, so the
    // next two calls only have to finish without failing.
    Reporting::setHandler(nullptr);
    Reporting::handler()(Reporting::InfoReport{"dropped"});
    reportError("dropped");
    SUCCEED();
}

} // namespace
} // namespace kolvane
