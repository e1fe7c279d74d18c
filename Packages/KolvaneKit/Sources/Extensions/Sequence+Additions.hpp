#pragma once
#include "KolvaneKit/Extensions/Expected+Rethrows.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

// Additions to any sequence (anything with begin and end). A key path is a data-member
// pointer or any callable that projects an element to a value.
namespace kolvane {

namespace detail {

template <typename Sequence> using ElementOf = std::remove_cvref_t<decltype(*std::begin(std::declval<Sequence&>()))>;

// A stable merge sort whose comparison may fail: the first failure ends the sort and is returned.
template <typename T, typename Less> auto mergeSorted(std::vector<T> elements, Less&& less) {
    using Returned = std::invoke_result_t<Less&, const T&, const T&>;
    using Error = typename Returned::error_type;
    std::vector<T> buffer;
    buffer.reserve(elements.size());
    for (std::size_t width = 1; width < elements.size(); width *= 2) {
        buffer.clear();
        for (std::size_t start = 0; start < elements.size(); start += 2 * width) {
            const auto middle = std::min(start + width, elements.size());
            const auto end = std::min(start + 2 * width, elements.size());
            auto left = start;
            auto right = middle;
            while (left < middle && right < end) {
                // Take from the right only when it is strictly smaller, which keeps equal keys in order.
                auto rightFirst = std::invoke(less, elements[right], elements[left]);
                if (!rightFirst)
                    return std::expected<std::vector<T>, Error>(std::unexpected(std::move(rightFirst).error()));
                buffer.push_back(std::move(*rightFirst ? elements[right++] : elements[left++]));
            }
            while (left < middle)
                buffer.push_back(std::move(elements[left++]));
            while (right < end)
                buffer.push_back(std::move(elements[right++]));
        }
        std::swap(elements, buffer);
    }
    return std::expected<std::vector<T>, Error>(std::move(elements));
}

} // namespace detail

// The elements sorted so that the ordering holds between the keys of neighbours. An ordering
// that returns std::expected<bool, E> ends the sort at its first error. Equal keys keep their order.
template <typename Sequence, typename KeyPath, typename Ordering>
auto sorted(const Sequence& sequence, KeyPath&& by, Ordering&& ordering) {
    using T = detail::ElementOf<Sequence>;
    std::vector<T> elements(std::begin(sequence), std::end(sequence));
    using Key = std::remove_cvref_t<std::invoke_result_t<KeyPath&, const T&>>;
    using Returned = std::invoke_result_t<Ordering&, const Key&, const Key&>;
    if constexpr (isExpected<Returned>) {
        return detail::mergeSorted(std::move(elements), [&](const T& a, const T& b) {
            return std::invoke(ordering, std::invoke(by, a), std::invoke(by, b));
        });
    } else {
        std::stable_sort(elements.begin(), elements.end(), [&](const T& a, const T& b) {
            return std::invoke(ordering, std::invoke(by, a), std::invoke(by, b));
        });
        return elements;
    }
}

// Sorted by increasing key (less-than) when ascending, else by decreasing key (greater-than).
template <typename Sequence, typename KeyPath> auto sorted(const Sequence& sequence, KeyPath&& by, bool ascending) {
    using T = detail::ElementOf<Sequence>;
    using Key = std::remove_cvref_t<std::invoke_result_t<KeyPath&, const T&>>;
    if (ascending) return sorted(sequence, by, std::less<Key>());
    return sorted(sequence, by, std::greater<Key>());
}

// The first element for each key value, in order.
template <typename Sequence, typename KeyPath> auto unique(const Sequence& sequence, KeyPath&& on) {
    using T = detail::ElementOf<Sequence>;
    using Key = std::remove_cvref_t<std::invoke_result_t<KeyPath&, const T&>>;
    std::unordered_set<Key> seen;
    std::vector<T> result;
    for (const auto& element : sequence) {
        if (seen.insert(std::invoke(on, element)).second) result.push_back(element);
    }
    return result;
}

template <typename Sequence> auto unique(const Sequence& sequence) {
    return unique(sequence, std::identity());
}

// The first present result of the transform, which is not applied to later elements. A
// transform that returns std::expected<std::optional<U>, E> ends the call at its first error.
template <typename Sequence, typename Transform> auto firstMap(const Sequence& sequence, Transform&& transform) {
    using T = detail::ElementOf<Sequence>;
    using Returned = std::invoke_result_t<Transform&, const T&>;
    if constexpr (isExpected<Returned>) {
        using Result = std::expected<typename ExpectedValue<Returned>::Type, typename Returned::error_type>;
        for (const auto& element : sequence) {
            auto mapped = std::invoke(transform, element);
            if (!mapped) return Result(std::unexpected(std::move(mapped).error()));
            if (*mapped) return Result(std::move(*mapped));
        }
        return Result(std::nullopt);
    } else {
        for (const auto& element : sequence) {
            if (auto mapped = std::invoke(transform, element)) return Returned(std::move(mapped));
        }
        return Returned(std::nullopt);
    }
}

} // namespace kolvane
