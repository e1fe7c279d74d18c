#pragma once
#include "Platform/Foundation/Bundle.hpp"

#include <optional>
#include <string>

namespace kolvane::test {

// Makes the main bundle one with the given identifier (none when absent) for one
// test, then restores the built one.
class ScopedMainBundle {
  public:
    explicit ScopedMainBundle(std::optional<std::string> identifier, ValueMap info = {}) {
        if (identifier) info.insert_or_assign("CFBundleIdentifier", Value(*identifier));
        Bundle::setMainForTesting(Bundle::withInfo(std::move(info)));
    }
    ~ScopedMainBundle() { Bundle::setMainForTesting(nullptr); }
    ScopedMainBundle(const ScopedMainBundle&) = delete;
    ScopedMainBundle& operator=(const ScopedMainBundle&) = delete;
};

} // namespace kolvane::test
