#pragma once
#include "Platform/Dispatch/DispatchClock.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kolvane::test {

// A fixture that installs a manual dispatch clock for delayed work and puts the
// previous clock back afterwards.
class ManualClockTest : public testing::Test {
  protected:
    void SetUp() override { previous_ = DispatchClock::setCurrent(clock); }
    void TearDown() override { DispatchClock::setCurrent(previous_); }

    std::shared_ptr<ManualDispatchClock> clock = std::make_shared<ManualDispatchClock>();

  private:
    std::shared_ptr<DispatchClock> previous_;
};

} // namespace kolvane::test
