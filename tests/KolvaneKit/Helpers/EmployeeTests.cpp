/*
 * Checks who counts as an employee: a setting holds an access code, and a key file in the
 * application support directory must contain the same text. The comparison and the setting are
 * tested directly with a temporary file and in-memory defaults. The combined answer is remembered
 * per process, so it is tested in child processes that report through their exit code. A last test
 * covers the debug flag.
 */
#include "KolvaneKit/Helpers/AppURLs.hpp"
#include "KolvaneKit/Helpers/DebugFlag.hpp"
#include "KolvaneKit/Helpers/Employee.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "support/ScopedMainBundle.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kolvane;

namespace {

// 44 characters, one of them outside ASCII (45 bytes).
constexpr std::string_view kCode = "Kv7-Qx2m-Lp9s-Tz4w-Hb6n-Rc3d-Yf8g-Jk5t-Äe1uW";

// Encodes UTF-8 text as little-endian UTF-16 behind a byte-order mark. Only ASCII and characters
// with the lead byte 0xC3 (U+00C0 to U+00FF) are converted correctly.
std::string utf16LittleEndianWithMark(std::string_view asciiOrLatin1) {
    std::string bytes = "\xFF\xFE";
    for (std::size_t i = 0; i < asciiOrLatin1.size(); ++i) {
        auto c = static_cast<unsigned char>(asciiOrLatin1[i]);
        unsigned unit = c;
        // For "Ä", the bytes C3 84 give 0xC0 | 0x04 = 0xC4, written below as C4 00. The extra ++i
        // consumes the second byte.
        if (c == 0xC3) unit = 0xC0 | (static_cast<unsigned char>(asciiOrLatin1[++i]) & 0x3F); // two-byte Latin-1
        bytes += char(unit & 0xFF);
        bytes += char(unit >> 8);
    }
    return bytes;
}

} // namespace

TEST(Employee, KeyFileMustHoldExactlyTheCode) {
    test::TemporaryDirectory folder;
    const auto file = folder.path() / "employee-key";
    const auto url = URL::fileURL(file, false);
    struct Case {
        const char* name;
        std::optional<std::string> contents;
        std::optional<std::string> code;
        bool matches;
    };
    const std::string code(kCode);
    // Nothing is trimmed, so a trailing line break already fails, while a byte-order mark is not
    // counted as content. Bytes that are not text fail even when the code holds the same bytes,
    // and two empty strings do not match.
    const Case cases[] = {
        {"exact", code, code, true},
        {"trailing line break", code + "\n", code, false},
        {"leading space", " " + code, code, false},
        {"other code", code.substr(0, 44) + "V", code, false},
        {"prefix", code.substr(0, 10), code, false},
        {"UTF-8 with byte-order mark", "\xEF\xBB\xBF" + code, code, true},
        {"UTF-16 with byte-order mark", utf16LittleEndianWithMark(code), code, true},
        {"not text", std::string("\xFF\xFF\xFF"), "\xFF\xFF\xFF", false},
        {"no file", std::nullopt, code, false},
        {"no code", code, std::nullopt, false},
        {"empty code and empty file", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a file; otherwise "no file" would read the contents left by the
        // case before it.
        std::filesystem::remove(file);
        if (c.contents) test::writeFile(file, *c.contents);
        EXPECT_EQ(employeeKeyMatches(url, c.code), c.matches);
    }
    EXPECT_FALSE(employeeKeyMatches(std::nullopt, code));
}

TEST(Employee, AccessCodeIsASetting) {
    auto defaults = UserDefaults::inMemory();
    UserDefaults::setStandardForTesting(defaults);
    EXPECT_EQ(employeeAccessCode(), std::nullopt);
    ASSERT_TRUE(defaults->set(kEmployeeAccessCodeKey, Value("")));
    EXPECT_EQ(employeeAccessCode(), std::nullopt);
    // A stored value of another type counts as no code, and so does the empty string above; the
    // number is not turned into text.
    ASSERT_TRUE(defaults->set(kEmployeeAccessCodeKey, Value(42)));
    EXPECT_EQ(employeeAccessCode(), std::nullopt);
    ASSERT_TRUE(defaults->set(kEmployeeAccessCodeKey, Value(kCode)));
    EXPECT_EQ(employeeAccessCode(), std::string(kCode));
    UserDefaults::setStandardForTesting(nullptr);
}

// isEmployee() is worked out once per process, so each case runs in a fresh child.
TEST(EmployeeDeathTest, IsEmployeeOnceWithASetting) {
    // The key file is deleted between the two calls, so exit code 0 requires the second answer to
    // come from the remembered first one.
    EXPECT_EXIT(
        {
            test::ScopedMainBundle bundle("com.example.employee");
            auto defaults = UserDefaults::inMemory();
            (void)defaults->set(kEmployeeAccessCodeKey, Value(kCode));
            UserDefaults::setStandardForTesting(defaults);
            test::writeFile(AppURLs::employeeKeyFileURL()->filePath(), kCode);
            const bool first = isEmployee();
            std::filesystem::remove(AppURLs::employeeKeyFileURL()->filePath());
            std::exit(first && isEmployee() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(EmployeeDeathTest, NobodyIsAnEmployeeWithoutASetting) {
    // A key file alone is not enough: without the setting there is no code to compare it with.
    EXPECT_EXIT(
        {
            test::ScopedMainBundle bundle("com.example.employee");
            UserDefaults::setStandardForTesting(UserDefaults::inMemory());
            test::writeFile(AppURLs::employeeKeyFileURL()->filePath(), kCode);
            std::exit(isEmployee() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
    // The reverse case: the setting exists, but no key file is written before the first call, and
    // that negative answer must also be kept.
    EXPECT_EXIT(
        {
            test::ScopedMainBundle bundle("com.example.employee");
            auto defaults = UserDefaults::inMemory();
            (void)defaults->set(kEmployeeAccessCodeKey, Value(kCode));
            UserDefaults::setStandardForTesting(defaults);
            const bool before = isEmployee();
            // A file that appears later changes nothing.
            test::writeFile(AppURLs::employeeKeyFileURL()->filePath(), kCode);
            std::exit(!before && !isEmployee() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(DebugFlag, AlwaysReadsFalse) {
    for (bool stored : {true, false}) {
        DebugFlag flag(stored);
        // The stored value stays readable through underlyingValue, while value() gives false even
        // for a stored true.
        EXPECT_EQ(flag.underlyingValue, stored);
        EXPECT_FALSE(flag.value());
    }
}
