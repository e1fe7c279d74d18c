#pragma once
#include <functional>
#include <optional>
#include <utility>

namespace kolvane {

// A value made on first use and kept until reset. Reading fills it, so a read
// changes the Cached: it has no lock, and shared use needs the owner's own.
// A producer that gives nothing is asked again at the next read.
template <typename T> class Cached {
  public:
    using Producer = std::function<std::optional<T>()>;

    explicit Cached(Producer produce) : produce_(std::move(produce)) {}

    std::optional<T> value() {
        if (!stored_) stored_ = produce_();
        return stored_;
    }
    // Stores the value (nothing included) without asking the producer.
    void setValue(std::optional<T> value) { stored_ = std::move(value); }
    void reset() { stored_.reset(); }

  private:
    std::optional<T> stored_;
    Producer produce_;
};

} // namespace kolvane
