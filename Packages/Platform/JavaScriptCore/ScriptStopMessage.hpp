#pragma once
#include <chrono>
#include <string>
#include <string_view>

namespace kolvane {

// The text of a script that the engine stopped at its time limit: "Script
// stopped: it ran for longer than <limit> seconds". A stop crosses to the other
// process only as this text, the failure of the call that waited for the
// script, so both sides make and read it here (without the engine itself).
struct ScriptStopMessage {
    static std::string make(std::chrono::milliseconds limit);
    // Whether the text is make() of some limit.
    static bool matches(std::string_view text);
};

} // namespace kolvane
