#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane::fuzz {

// Reads a fuzz input as a sequence of small pieces, so that one input can carry
// several parts (split points, lengths, texts). Reading past the end gives zeros
// and empty pieces, never a failure: every input is a valid one.
class FuzzInput {
  public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return offset_ >= size_; }
    std::size_t remaining() const { return size_ - offset_; }

    std::uint8_t byte() { return empty() ? 0 : data_[offset_++]; }
    // Two bytes, big-endian.
    std::uint16_t shortNumber() { return static_cast<std::uint16_t>((byte() << 8) | byte()); }

    std::vector<std::uint8_t> bytes(std::size_t count) {
        count = std::min(count, remaining());
        std::vector<std::uint8_t> taken(data_ + offset_, data_ + offset_ + count);
        offset_ += count;
        return taken;
    }
    // A piece whose length comes first, in two bytes.
    std::vector<std::uint8_t> piece() { return bytes(shortNumber()); }
    std::string text(std::size_t count) {
        auto taken = bytes(count);
        return std::string(taken.begin(), taken.end());
    }
    std::string rest() { return text(remaining()); }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A broken promise of the code under test: aborts, so that afl records the input.
[[noreturn]] inline void violated(const char* what) {
    std::fprintf(stderr, "fuzz invariant violated: %s\n", what);
    std::abort();
}

} // namespace kolvane::fuzz
