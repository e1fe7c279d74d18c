#pragma once
#include "Platform/Foundation/Error.hpp"

namespace kolvane {

struct KolvaneViewState;

// The launcher's view of one command, held weakly. Rendering calls come on the
// queue that delivered the command's message, so any thread must be accepted.
class KolvaneCommandView {
  public:
    virtual ~KolvaneCommandView() = default;

    virtual void render(const KolvaneViewState& state) = 0;
    virtual void render(ErrorPtr error) = 0;
};

} // namespace kolvane
