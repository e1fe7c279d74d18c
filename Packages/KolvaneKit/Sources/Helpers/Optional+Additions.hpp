#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <utility>

namespace kolvane {

// Gives an optional hint for the stop message; run only when the value is missing.
using RequiredHint = std::function<std::optional<std::string>()>;

// Stops the process: writes "Optional value was nil in <file>, at line <line>"
// (". Hint: <hint>" added when the hint gives a text) to standard error and
// aborts. Not an exception: nothing can catch it and run on.
[[noreturn]] void stopForMissingRequiredValue(const RequiredHint& hint, const char* file, std::uint_least32_t line);

// The value of something the program cannot run without (a resource of its own
// installation, a setting made at start-up); its absence is a programming
// fault, so the process stops. A value that outside input can leave absent is
// a failure for the caller to report instead.
template <typename T>
T& required(std::optional<T>& value, const RequiredHint& hint = nullptr,
            std::source_location where = std::source_location::current()) {
    if (!value) stopForMissingRequiredValue(hint, where.file_name(), where.line());
    return *value;
}
template <typename T>
const T& required(const std::optional<T>& value, const RequiredHint& hint = nullptr,
                  std::source_location where = std::source_location::current()) {
    if (!value) stopForMissingRequiredValue(hint, where.file_name(), where.line());
    return *value;
}
template <typename T>
T required(std::optional<T>&& value, const RequiredHint& hint = nullptr,
           std::source_location where = std::source_location::current()) {
    if (!value) stopForMissingRequiredValue(hint, where.file_name(), where.line());
    return std::move(*value);
}
template <typename T>
std::shared_ptr<T> required(std::shared_ptr<T> value, const RequiredHint& hint = nullptr,
                            std::source_location where = std::source_location::current()) {
    if (!value) stopForMissingRequiredValue(hint, where.file_name(), where.line());
    return value;
}

// Runs the block with the value when there is one; what the block throws passes through.
template <typename T, typename Block> void ifValue(const std::optional<T>& value, Block&& block) {
    if (value) std::forward<Block>(block)(*value);
}

// True when there is no collection or it is empty.
template <typename Collection> bool isEmpty(const std::optional<Collection>& value) {
    return !value || value->empty();
}

// Runs the block when there is a collection and it is not empty.
template <typename Collection, typename Block>
void ifNonEmptyValue(const std::optional<Collection>& value, Block&& block) {
    if (!isEmpty(value)) std::forward<Block>(block)(*value);
}

} // namespace kolvane
