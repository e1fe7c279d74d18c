#pragma once
#include <expected>
#include <type_traits>

namespace kolvane {

// The collection helpers take closures that may fail. A closure fails by returning a
// std::expected; the helper then stops at the first error and returns it, and
// returns its own result in a std::expected of the same error type. A closure
// that returns a plain value cannot fail and the helper returns a plain value.
template <typename T> struct IsExpected : std::false_type {};
template <typename T, typename E> struct IsExpected<std::expected<T, E>> : std::true_type {};
template <typename T> inline constexpr bool isExpected = IsExpected<std::remove_cvref_t<T>>::value;

// The value type of a closure's result (T of std::expected<T, E>, else the result itself).
template <typename T> struct ExpectedValue { using Type = T; };
template <typename T, typename E> struct ExpectedValue<std::expected<T, E>> { using Type = T; };

} // namespace kolvane
