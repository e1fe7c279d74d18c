#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kolvane {

// Cryptographically secure random bytes. Failure to get them is fatal: nothing
// in the system can go on safely without them.
class SecureRandom {
  public:
    static void fill(std::uint8_t* data, std::size_t size);
    static std::vector<std::uint8_t> bytes(std::size_t count);
};

} // namespace kolvane
