#pragma once
#include <string>

namespace kolvane {

// A whole number without decimals ("3", "-0"); any other value as the shortest
// decimal text that reads back as the same float ("2.5", "0.1", "inf", "nan").
std::string pretty(float value);

} // namespace kolvane
