#pragma once
#include <atomic>
#include <memory>

namespace kolvane {

// A box that refers to an object without keeping it alive. Reads and writes are
// atomic, so the box can be shared between threads.
template <typename Object> class WeakObject {
  public:
    explicit WeakObject(const std::shared_ptr<Object>& object) : object_(std::weak_ptr<Object>(object)) {}
    WeakObject(const WeakObject&) = delete;
    WeakObject& operator=(const WeakObject&) = delete;

    // The object while it lives, else nullptr.
    std::shared_ptr<Object> object() const { return object_.load().lock(); }
    void setObject(const std::shared_ptr<Object>& object) { object_.store(std::weak_ptr<Object>(object)); }

  private:
    std::atomic<std::weak_ptr<Object>> object_;
};

} // namespace kolvane
