#pragma once
#include "KolvaneCommands/API/UI/KolvaneViewState.hpp"
#include "Platform/Foundation/Error.hpp"
#include "launcher/OutputLine.hpp"

namespace kolvane::launcher {

// What stands in for the launcher's window: the launcher's services and the
// command's view tell it what they would show. Every call comes on the main thread.
class Screen {
  public:
    virtual ~Screen() = default;

    virtual void show(OutputLine line) = 0;
    virtual void render(KolvaneViewState state) = 0;
    virtual void renderFailed(ErrorPtr error) = 0;
};

} // namespace kolvane::launcher
