#pragma once

namespace kolvane {

// The negation, as a value; the argument is not changed. (The negation as a property is
// C++'s own `not`.)
constexpr bool toggled(bool value) {
    return !value;
}

} // namespace kolvane
