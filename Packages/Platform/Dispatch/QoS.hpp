#pragma once

namespace kolvane {

// Quality of service of a queue or a work item, from the most to the least urgent.
// Worker threads take ready work in this order; `unspecified` inherits the
// queue's class, or counts as `default_` where there is none.
enum class QoS { userInteractive, userInitiated, default_, utility, background, unspecified };

} // namespace kolvane
