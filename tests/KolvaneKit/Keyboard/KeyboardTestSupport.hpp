#pragma once
#include "KolvaneKit/Keyboard/KeyCodeMap.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Keyboard/TextInputSources.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kolvane::test {

// Fixes the current keyboard layout by its XKB name, whatever the machine is set
// up with, and starts every test with an empty key-code map.
class FixedLayoutTest : public testing::Test {
  protected:
    void SetUp() override { useLayout("us"); }
    void TearDown() override {
        TextInputSources::setDefaultsForTesting(nullptr);
        KeyCodeMap::reset();
    }

    void useLayout(const std::string& name) {
        layoutDefaults = UserDefaults::inMemory();
        ASSERT_TRUE(layoutDefaults->set(TextInputSources::currentLayoutKey(), Value(name)));
        TextInputSources::setDefaultsForTesting(layoutDefaults);
        KeyCodeMap::reset();
    }

    std::shared_ptr<UserDefaults> layoutDefaults;
};

} // namespace kolvane::test
