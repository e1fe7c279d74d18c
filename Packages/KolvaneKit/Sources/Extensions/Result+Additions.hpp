#pragma once
#include <expected>
#include <functional>

namespace kolvane {

// Calls the block with the error when the result is a failure; does nothing for a success.
template <typename T, typename E, typename Block> void ifFailure(const std::expected<T, E>& result, Block&& block) {
    if (!result) std::invoke(block, result.error());
}

} // namespace kolvane
