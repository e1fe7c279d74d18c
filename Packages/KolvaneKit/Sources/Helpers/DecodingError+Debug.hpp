#pragma once
#include "Platform/Foundation/DecodingError.hpp"

#include <string>

namespace kolvane {

// The debug text that KolvaneError::debugDescription() shows for a decoding
// error in place of the generic "Optional(...)": "[DecodingError] " followed by
// the kind, the type or key, the context description and the coding path
// ("a -> b", keys in their text form). DecodingError lives in the platform, so
// it provides this text here rather than through CustomErrorDebugDescriptionProviding.
std::string errorDebugDescription(const DecodingError& error);

} // namespace kolvane
