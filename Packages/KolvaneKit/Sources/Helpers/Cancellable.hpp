#pragma once

namespace kolvane {

// Something whose work can be called off.
class Cancellable {
  public:
    virtual ~Cancellable() = default;
    virtual void cancel() = 0;
};

} // namespace kolvane
