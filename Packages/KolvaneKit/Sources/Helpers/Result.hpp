#pragma once
#include "KolvaneKit/Helpers/KolvaneError.hpp"

#include <expected>
#include <functional>

namespace kolvane {

template <typename T> using Result = std::expected<T, KolvaneError>;

// A completion is move-only: whoever holds it is the only one who can call it,
// and it is called exactly once unless the behaviour says it never is.
template <typename T> using Completion = std::move_only_function<void(Result<T>)>;

struct Unit {
    bool operator==(const Unit&) const = default;
};

} // namespace kolvane

// Evaluates a Result; returns its error from the enclosing function, else yields its value.
#define KOLVANE_TRY(expression)                                                                                        \
    __extension__({                                                                                                    \
        auto&& kolvane_try_result = (expression);                                                                      \
        if (!kolvane_try_result) return std::unexpected(std::move(kolvane_try_result).error());                        \
        std::move(*kolvane_try_result);                                                                                \
    })
