#pragma once
#include <functional>
#include <memory>

namespace kolvane {

class NotificationCenter;
class NotificationObserver;

// Calls the callback, on the thread that selected it, each time another keyboard
// input source is selected; from creation until it goes away.
class InputSourceChangeObserver {
  public:
    using Callback = std::function<void()>;

    explicit InputSourceChangeObserver(Callback callback);
    ~InputSourceChangeObserver();
    InputSourceChangeObserver(const InputSourceChangeObserver&) = delete;
    InputSourceChangeObserver& operator=(const InputSourceChangeObserver&) = delete;

  private:
    const std::shared_ptr<NotificationCenter> notificationCenter_;
    const std::shared_ptr<const Callback> callback_;
    std::shared_ptr<NotificationObserver> registration_;
};

} // namespace kolvane
