#pragma once
#include "KolvaneCommands/API/KolvaneCommandView.hpp"
#include "launcher/Screen.hpp"

#include <memory>

namespace kolvane::launcher {

// The command's view: hands each render, or its failure, to the screen on the
// main thread. Renders come on the queue that delivered them, in their order.
class LauncherCommandView final : public KolvaneCommandView {
  public:
    explicit LauncherCommandView(std::weak_ptr<Screen> screen) : screen_(std::move(screen)) {}

    void render(const KolvaneViewState& state) override;
    void render(ErrorPtr error) override;

  private:
    const std::weak_ptr<Screen> screen_;
};

} // namespace kolvane::launcher
