/*
 * Checks that the current locale, time zone and calendar follow the environment variables of the
 * process. A scoped helper changes the variables for one block and restores them, so the tests do
 * not affect each other. One test reads the zone from several threads without changing the
 * environment, and the last parses locale identifiers directly.
 */
#include "Platform/Foundation/Calendar.hpp"
#include "Platform/Foundation/Locale.hpp"
#include "Platform/Foundation/TimeZone.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kolvane {
namespace {

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
  public:
    explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            // The old value is copied before set() runs, since the pointer from getenv may not
            // survive a later setenv. A variable that was unset is saved as nullopt and is unset
            // again at the end.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            set(name, value);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_)
            set(name, value);
    }

  private:
    static void set(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(DateEnvironment, TheLocaleFollowsTheTimeSettings) {
    struct Case {
        std::optional<std::string> all, time, lang;
        std::string identifier;
    };
    // LC_ALL wins over LC_TIME, which wins over LANG, and an empty value counts as unset: with "",
    // "" and "pt_BR" the result is pt_BR. The encoding and the part after @ are cut off. C, POSIX
    // and no setting at all give en_US_POSIX.
    const Case cases[] = {
        {{}, {}, "de_DE.UTF-8", "de_DE"},     {{}, "fr_FR.UTF-8@euro", "de_DE.UTF-8", "fr_FR"},
        {"ja_JP", "fr_FR", "de_DE", "ja_JP"}, {"", "", "pt_BR", "pt_BR"},
        {{}, {}, "C.UTF-8", "en_US_POSIX"},   {{}, {}, "POSIX", "en_US_POSIX"},
        {{}, {}, {}, "en_US_POSIX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        ScopedEnvironment environment({{"LC_ALL", c.all}, {"LC_TIME", c.time}, {"LANG", c.lang}});
        EXPECT_EQ(Locale::current().identifier(), c.identifier);
    }
}

TEST(DateEnvironment, TheTimeZoneFollowsTZ) {
    {
        ScopedEnvironment environment({{"TZ", std::string("Asia/Tokyo")}});
        EXPECT_EQ(TimeZone::current().identifier(), "Asia/Tokyo");
        // Date(0) lies at midnight UTC and Tokyo is nine hours ahead, so the hour is 9.
        EXPECT_EQ(Calendar::current().component(Calendar::Component::hour, Date(0)), 9);
    }
    // The first environment ended with its block, so this one saves the restored TZ and not
    // Asia/Tokyo.
    ScopedEnvironment environment({{"TZ", std::string("America/Los_Angeles")}});
    EXPECT_EQ(TimeZone::current().identifier(), "America/Los_Angeles");
}

TEST(DateEnvironment, TheCurrentZoneFromSeveralThreads) {
    auto expected = TimeZone::current();
    std::atomic<int> different = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Four threads with 50 reads each compare 200 zones with the one read beforehand; the
            // counter is atomic because they share it.
            for (int i = 0; i < 50; ++i)
                if (TimeZone::current() != expected) ++different;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(different, 0);
}

TEST(DateEnvironment, LocaleCodes) {
    EXPECT_EQ(Locale("en_US").languageCode(), "en");
    EXPECT_EQ(Locale("en_US").regionCode(), "US");
    EXPECT_EQ(Locale("fr").regionCode(), std::nullopt);
    EXPECT_EQ(Locale("").languageCode(), std::nullopt);
}

} // namespace
} // namespace kolvane
