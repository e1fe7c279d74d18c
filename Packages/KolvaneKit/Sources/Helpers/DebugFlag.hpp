#pragma once

namespace kolvane {

// A switch for debugging aids that reads false in every build, whatever it was
// made with, so that such aids can stay in the code without ever turning on.
struct DebugFlag {
    bool underlyingValue;

    explicit DebugFlag(bool value) : underlyingValue(value) {}

    bool value() const { return false; }
};

} // namespace kolvane
