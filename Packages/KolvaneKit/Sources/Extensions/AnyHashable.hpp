#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <typeinfo>
#include <unordered_set>
#include <utility>

namespace kolvane {

// Any hashable, equality-comparable value with its type erased. Two are equal when they hold
// values of the same type that compare equal; values of different types are never equal.
class AnyHashable {
  public:
    template <typename T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, AnyHashable>) AnyHashable(T&& value)
        : box_(std::make_shared<Box<std::remove_cvref_t<T>>>(std::forward<T>(value))) {}

    std::size_t hash() const { return box_->hash(); }
    bool operator==(const AnyHashable& other) const { return box_->equals(*other.box_); }
    const std::type_info& type() const { return box_->type(); }
    // The held value when it has type T, else null.
    template <typename T> const T* as() const {
        auto* box = dynamic_cast<const Box<T>*>(box_.get());
        return box ? &box->value : nullptr;
    }

  private:
    struct BoxBase {
        virtual ~BoxBase() = default;
        virtual std::size_t hash() const = 0;
        virtual bool equals(const BoxBase& other) const = 0;
        virtual const std::type_info& type() const = 0;
    };
    template <typename T> struct Box final : BoxBase {
        template <typename U> explicit Box(U&& made) : value(std::forward<U>(made)) {}
        std::size_t hash() const override { return std::hash<T>{}(value); }
        bool equals(const BoxBase& other) const override {
            auto* same = dynamic_cast<const Box<T>*>(&other);
            return same && same->value == value;
        }
        const std::type_info& type() const override { return typeid(T); }
        T value;
    };
    // Immutable once made, so copies share it.
    std::shared_ptr<const BoxBase> box_;
};

} // namespace kolvane

template <> struct std::hash<kolvane::AnyHashable> {
    std::size_t operator()(const kolvane::AnyHashable& value) const noexcept { return value.hash(); }
};

namespace kolvane {

// Inserts the value, type-erased, into the set (a value already there leaves it unchanged)
// and returns the value itself.
template <typename T> T stored(T value, std::unordered_set<AnyHashable>& in) {
    in.insert(AnyHashable(value));
    return value;
}

} // namespace kolvane
