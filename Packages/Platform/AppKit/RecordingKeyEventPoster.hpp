#pragma once
#include "Platform/AppKit/KeyEventPoster.hpp"

#include <mutex>
#include <vector>

namespace kolvane {

// Records the keystrokes it is asked to post, and on which thread; posts nothing.
class RecordingKeyEventPoster final : public KeyEventPoster {
  public:
    struct Posted {
        KeyStroke stroke;
        bool onMainThread;
    };

    bool post(const KeyStroke& stroke) override;

    // While set, post() fails as when no event can be made.
    void setFailing(bool failing);
    std::vector<Posted> posted() const;

  private:
    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::vector<Posted> posted_;
    bool failing_ = false;
};

} // namespace kolvane
