#pragma once
#include "KolvaneKit/Helpers/KolvaneError.hpp"
#include "Platform/Foundation/Value.hpp"

namespace kolvane {

// What a failed message answers: {"localized": the localized description,
// "debug": the debug description}.
ValueMap apiDescription(const KolvaneError& error);

} // namespace kolvane
