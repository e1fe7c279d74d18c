#pragma once

namespace kolvane {

// Why a JSON object could not become a typed value: it has the wrong shape.
// Carries no data and no message of its own.
enum class JSONSerializableError { invalidJSONObject };

} // namespace kolvane
