#pragma once
#include "support/TestSupport.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace kolvane::test {

// An input that fuzzing found, kept as a fixture in tests/fuzz/regressions/<target>/
// (where the target's replay test runs it too).
inline std::string fuzzRegressionInput(std::string_view target, std::string_view name) {
    return readFile(std::filesystem::path(KOLVANE_TEST_SOURCE_DIR) / "tests/fuzz/regressions" / target / name);
}

} // namespace kolvane::test
