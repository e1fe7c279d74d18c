#pragma once

namespace kolvane {

// When an observer hears of a value: `initial` also calls it once at once, on
// registration, with the current value as both new and old; `change` only on
// later assignments.
enum class ObserverNotification { initial, change };

} // namespace kolvane
