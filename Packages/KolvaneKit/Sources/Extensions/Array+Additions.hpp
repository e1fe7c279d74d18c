#pragma once
#include "KolvaneKit/Extensions/Expected+Rethrows.hpp"

#include <cstddef>
#include <functional>
#include <unordered_set>
#include <vector>

namespace kolvane {

// How many elements of an array satisfy a predicate.
enum class SatisfyResult { none, some, all };

// The first occurrence of every element, in input order.
template <typename T, typename Hash = std::hash<T>> std::vector<T> removingDuplicates(const std::vector<T>& elements) {
    std::unordered_set<T, Hash> seen;
    std::vector<T> result;
    for (const auto& element : elements) {
        if (seen.insert(element).second) result.push_back(element);
    }
    return result;
}

// all when every element satisfies the predicate (an empty array too), none when none does,
// else some. A predicate that returns std::expected<bool, E> stops the call at its first error.
template <typename T, typename Predicate> auto satisfies(const std::vector<T>& elements, Predicate&& predicate) {
    using Returned = std::invoke_result_t<Predicate&, const T&>;
    auto classify = [&](std::size_t count) {
        if (count == elements.size()) return SatisfyResult::all;
        return count == 0 ? SatisfyResult::none : SatisfyResult::some;
    };
    std::size_t count = 0;
    if constexpr (isExpected<Returned>) {
        using Result = std::expected<SatisfyResult, typename Returned::error_type>;
        for (const auto& element : elements) {
            auto holds = std::invoke(predicate, element);
            if (!holds) return Result(std::unexpected(std::move(holds).error()));
            if (*holds) ++count;
        }
        return Result(classify(count));
    } else {
        for (const auto& element : elements) {
            if (std::invoke(predicate, element)) ++count;
        }
        return classify(count);
    }
}

// Whether some element satisfies the predicate; stops at the first that does.
template <typename T, typename Predicate> auto anySatisfy(const std::vector<T>& elements, Predicate&& predicate) {
    using Returned = std::invoke_result_t<Predicate&, const T&>;
    if constexpr (isExpected<Returned>) {
        using Result = std::expected<bool, typename Returned::error_type>;
        for (const auto& element : elements) {
            auto holds = std::invoke(predicate, element);
            if (!holds) return Result(std::unexpected(std::move(holds).error()));
            if (*holds) return Result(true);
        }
        return Result(false);
    } else {
        for (const auto& element : elements) {
            if (std::invoke(predicate, element)) return true;
        }
        return false;
    }
}

} // namespace kolvane
