#pragma once
// A value of the standard user defaults for the length of a test: processes that
// the test starts (the service, the launcher) read the same file, so their
// settings can be set this way too.
#include "Platform/Foundation/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kolvane::test {

class ScopedUserDefault {
  public:
    ScopedUserDefault(std::string_view key, Value value) : key_(key) {
        EXPECT_TRUE(UserDefaults::standard()->set(key_, std::move(value)));
    }
    ~ScopedUserDefault() { EXPECT_TRUE(UserDefaults::standard()->removeObject(key_)); }
    ScopedUserDefault(const ScopedUserDefault&) = delete;
    ScopedUserDefault& operator=(const ScopedUserDefault&) = delete;

  private:
    std::string key_;
};

} // namespace kolvane::test
