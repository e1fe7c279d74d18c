/*
 * Checks how the translation state of the process and the type of the processor are derived from a
 * query that yields a number or an errno value. answering() builds a query with a fixed reply, so
 * emulated and failing systems can be tried on an ordinary machine. Where the processor type
 * depends on the build, the expected value is chosen by the preprocessor. The remaining tests
 * cover the conversions between raw values and texts and the parsing of kernel release strings.
 */
#include "KolvaneKit/System/SystemInformation.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace kolvane {
namespace {

using Translation = SystemInformation::ProcessTranslationType;
using CPUType = SystemInformation::CPUType;

SystemInformation::TranslationQuery answering(std::expected<std::int32_t, int> answer) {
    // The reply is captured by value, so the query stays valid after this function has returned.
    return [answer] { return answer; };
}

TEST(SystemInformation, TheTranslationQueryDecidesTheProcessAndProcessorTypes) {
    struct Case {
        const char* name;
        std::expected<std::int32_t, int> answer;
        Translation type;
    };
    // Only 0 and 1 are meaningful replies; other numbers give unknown. Among the errors, ENOENT
    // counts as native, because a system that does not know the name has no translation, while
    // other failures leave the question open.
    const Case cases[] = {
        {"0", 0, Translation::native},
        {"1", 1, Translation::emulated},
        {"5", 5, Translation::unknown},
        {"-1", -1, Translation::unknown},
        {"name not known", std::unexpected(ENOENT), Translation::native},
        {"not permitted", std::unexpected(EPERM), Translation::unknown},
        {"no memory", std::unexpected(ENOMEM), Translation::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SystemInformation::currentProcessType(answering(c.answer)), c.type);
#if defined(__aarch64__)
        // Code built for arm64 reports arm64 whatever the query replies.
        const CPUType expected = CPUType::arm64;
#else
        // An emulated x86_64 process sits on an arm64 processor, so only that reply changes the
        // result; unknown still gives x86_64.
        const CPUType expected = c.type == Translation::emulated ? CPUType::arm64 : CPUType::x86_64;
#endif
        EXPECT_EQ(SystemInformation::currentCPUType(answering(c.answer)), expected);
    }
}

TEST(SystemInformation, ThisSystemRunsEveryProcessNatively) {
    // The real query replies ENOENT here, which the mapping above turns into native.
    EXPECT_EQ(SystemInformation::systemTranslationQuery()(), std::unexpected(ENOENT));
    EXPECT_EQ(SystemInformation::currentProcessType(), Translation::native);
#if defined(__aarch64__)
    EXPECT_EQ(SystemInformation::currentCPUType(), CPUType::arm64);
#elif defined(__x86_64__)
    EXPECT_EQ(SystemInformation::currentCPUType(), CPUType::x86_64);
#endif
}

TEST(SystemInformation, RawValuesAndTexts) {
    EXPECT_EQ(SystemInformation::cpuType("x86_64"), CPUType::x86_64);
    EXPECT_EQ(SystemInformation::cpuType("arm64"), CPUType::arm64);
    // Raw values must match exactly: other letter case and the alias "aarch64" are both refused.
    EXPECT_EQ(SystemInformation::cpuType("ARM64"), std::nullopt);
    EXPECT_EQ(SystemInformation::cpuType("aarch64"), std::nullopt);
    EXPECT_EQ(SystemInformation::rawValue(CPUType::arm64), "arm64");
    EXPECT_EQ(SystemInformation::rawValue(CPUType::x86_64), "x86_64");

    EXPECT_EQ(SystemInformation::processTranslationType(0), Translation::native);
    EXPECT_EQ(SystemInformation::processTranslationType(1), Translation::emulated);
    EXPECT_EQ(SystemInformation::processTranslationType(-1), Translation::unknown);
    // This conversion is strict and gives nothing for 2, whereas currentProcessType turns an
    // unexpected reply such as 5 into unknown. -1 is accepted because it is the raw value of
    // unknown.
    EXPECT_EQ(SystemInformation::processTranslationType(2), std::nullopt);
    EXPECT_EQ(SystemInformation::displayString(Translation::native), "native");
    EXPECT_EQ(SystemInformation::displayString(Translation::emulated), "emulated");
    EXPECT_EQ(SystemInformation::displayString(Translation::unknown), "unknown");
}

TEST(OperatingSystemVersionText, AlwaysAllThreeNumbers) {
    EXPECT_EQ(versionString({11, 2, 0}), "11.2.0");
    EXPECT_EQ(versionString({14, 0, 1}), "14.0.1");
    struct Case {
        const char* release;
        OperatingSystemVersion version;
    };
    const Case cases[] = {
        {"6.1.0-18-amd64", {6, 1, 0}},
        {"5.15.153.1-microsoft-standard-WSL2", {5, 15, 153}},
        {"6.8", {6, 8, 0}},
        {"6.8-rc1", {6, 8, 0}},
        {"", {0, 0, 0}},
        {"abc", {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.release);
        EXPECT_EQ(OperatingSystemVersion::fromRelease(c.release), c.version);
    }
    // The running kernel's version varies, so only a major number above the parser's fallback of 0
    // can be expected.
    EXPECT_GT(OperatingSystemVersion::current().majorVersion, 0);
}

} // namespace
} // namespace kolvane
