#pragma once

namespace kolvane {

// How a key observation starts. `initial` calls the block once at once, on
// registration. `newValue` and `oldValue` ask for values that the block of a
// key observer is not given, so they change nothing; they are kept so that
// callers can say what they mean.
struct KeyValueObservingOptions {
    bool newValue = false;
    bool oldValue = false;
    bool initial = false;
};

} // namespace kolvane
