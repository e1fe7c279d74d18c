#pragma once
#include "KolvaneKit/Helpers/AnyCancellable.hpp"
#include "KolvaneKit/Observation/ObserverNotification.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <type_traits>
#include <utility>

namespace kolvane {

namespace observable_detail {

// What the observables of one family share: the observer table, the next
// observer number (never reused) and the handler that hears the table's count.
template <typename T> struct Family {
    using Observer = std::function<void(const T& newValue, const T& oldValue)>;
    std::map<std::int64_t, Observer> observers;
    std::int64_t nextNumber = 0;
    std::function<void(std::int64_t)> countHandler;

    void reportCount() const {
        if (auto handler = countHandler) handler(static_cast<std::int64_t>(observers.size()));
    }
};

} // namespace observable_detail

// A shared value whose observers hear the new and the old value on every
// assignment, also when the value does not change. Derived observables look at
// one member, one element or the first matching element of the value, write
// through to it and share the root's observers, so a derived observer hears
// every assignment of the root, and removeAllObservers() on any member of a
// family empties the whole family's table.
//
// No lock: a family is used from one thread at a time, and observers run
// synchronously on the thread that assigns. An observable is made and shared
// as std::shared_ptr; the family's state lives as long as any observable,
// operation or cancellable of it.
template <typename T> class Observable {
  public:
    using Value = T;
    using Observer = std::function<void(const T& newValue, const T& oldValue)>;
    using CountHandler = std::function<void(std::int64_t count)>;

    // The five operations that every observable is made of.
    struct Operations {
        std::function<T()> get;
        std::function<void(T)> set;
        std::function<std::shared_ptr<AnyCancellable>(ObserverNotification, Observer)> observe;
        std::function<void()> removeAllObservers;
        std::function<void(CountHandler)> setCountHandler;
    };

    // A root observable holding the initial value.
    static std::shared_ptr<Observable> make(T initial) {
        auto cell = std::make_shared<T>(std::move(initial));
        auto family = std::make_shared<observable_detail::Family<T>>();
        Operations operations;
        operations.get = [cell] { return *cell; };
        operations.set = [cell, family](T value) {
            T oldValue = std::exchange(*cell, value);
            // Observers added or removed by an observer take effect from the next assignment.
            auto observers = family->observers;
            for (const auto& [number, observer] : observers)
                observer(value, oldValue);
        };
        operations.observe = [cell, family](ObserverNotification notification, Observer observer) {
            const auto number = family->nextNumber++;
            family->observers.insert_or_assign(number, observer);
            if (notification == ObserverNotification::initial) {
                T current = *cell;
                observer(current, current);
            }
            family->reportCount();
            return AnyCancellable::make([family, number] {
                family->observers.erase(number);
                family->reportCount();
            });
        };
        operations.removeAllObservers = [family] {
            family->observers.clear();
            family->reportCount();
        };
        operations.setCountHandler = [family](CountHandler handler) { family->countHandler = std::move(handler); };
        return made(std::move(operations));
    }

    // An observable over the given operations (the parts of a derived observable).
    static std::shared_ptr<Observable> made(Operations operations) {
        return std::shared_ptr<Observable>(new Observable(std::move(operations)));
    }

    T value() const { return operations_.get(); }
    void setValue(T value) const { operations_.set(std::move(value)); }
    // Changes the value in place: the observers hear once, when the change is
    // done, with the value from before it as the old value.
    template <typename Change> void modify(Change&& change) const {
        T value = operations_.get();
        std::forward<Change>(change)(value);
        operations_.set(std::move(value));
    }

    // Cancelling (or releasing) the handle removes the observer.
    [[nodiscard]] std::shared_ptr<AnyCancellable> observe(ObserverNotification notification, Observer observer) const {
        return operations_.observe(notification, std::move(observer));
    }
    void removeAllObservers() const { operations_.removeAllObservers(); }

    const CountHandler& observersCountChangeHandler() const { return countHandler_; }
    // The handler hears the table's count after each registration, removal and
    // remove-all, never when it is installed. It replaces the family's handler.
    void setObserversCountChangeHandler(CountHandler handler) {
        countHandler_ = handler;
        operations_.setCountHandler(std::move(handler));
    }

    const Operations& operations() const { return operations_; }

    // The observable of one member of the value, read and written through the
    // getter and setter of the projection.
    template <typename U>
    std::shared_ptr<Observable<U>> projected(std::function<U(const T&)> getter,
                                             std::function<void(T&, U)> setter) const {
        typename Observable<U>::Operations derived;
        auto parent = operations_;
        derived.get = [get = parent.get, getter] { return getter(get()); };
        derived.set = [get = parent.get, set = parent.set, setter](U member) {
            T whole = get();
            setter(whole, std::move(member));
            set(std::move(whole));
        };
        derived.observe = [observe = parent.observe, getter](ObserverNotification notification,
                                                             typename Observable<U>::Observer observer) {
            return observe(notification,
                           [getter, observer = std::move(observer)](const T& newValue, const T& oldValue) {
                               observer(getter(newValue), getter(oldValue));
                           });
        };
        derived.removeAllObservers = parent.removeAllObservers;
        derived.setCountHandler = parent.setCountHandler;
        return Observable<U>::made(std::move(derived));
    }

    // The observable of a data member: `(*point)[&Point::x]`.
    template <typename U, typename C>
    requires std::is_same_v<C, T> std::shared_ptr<Observable<U>>
    operator[](U C::*member) const {
        return projected<U>([member](const T& whole) { return whole.*member; },
                            [member](T& whole, U value) { whole.*member = std::move(value); });
    }

    // The observable of the element at a fixed index of a collection. An index
    // that the value does not have reads as a value-initialised element, is not
    // written, and skips the observers of that assignment: nothing is read past
    // the end.
    template <typename C = T>
    requires std::ranges::random_access_range<C> std::shared_ptr<Observable<std::ranges::range_value_t<C>>>
    operator[](std::size_t index) const {
        using Element = std::ranges::range_value_t<C>;
        typename Observable<Element>::Operations derived;
        auto parent = operations_;
        derived.get = [get = parent.get, index] {
            T whole = get();
            if (index >= std::ranges::size(whole)) return Element{};
            return Element(std::ranges::begin(whole)[index]);
        };
        derived.set = [get = parent.get, set = parent.set, index](Element element) {
            T whole = get();
            if (index >= std::ranges::size(whole)) return;
            std::ranges::begin(whole)[index] = std::move(element);
            set(std::move(whole));
        };
        derived.observe = [observe = parent.observe, index](ObserverNotification notification,
                                                            typename Observable<Element>::Observer observer) {
            return observe(notification, [index, observer = std::move(observer)](const T& newValue, const T& oldValue) {
                if (index >= std::ranges::size(newValue) || index >= std::ranges::size(oldValue)) return;
                observer(std::ranges::begin(newValue)[index], std::ranges::begin(oldValue)[index]);
            });
        };
        derived.removeAllObservers = parent.removeAllObservers;
        derived.setCountHandler = parent.setCountHandler;
        return Observable<Element>::made(std::move(derived));
    }

    // The observable of the first element that satisfies the predicate, or none.
    // Writing none, or writing when no element matches, changes nothing.
    template <typename C = T, typename Predicate>
    requires std::ranges::forward_range<C> std::shared_ptr<Observable<std::optional<std::ranges::range_value_t<C>>>>
    first(Predicate predicate)
    const {
        using Element = std::ranges::range_value_t<C>;
        using Match = std::optional<Element>;
        auto firstMatch = [predicate](const T& whole) -> Match {
            for (const auto& element : whole)
                if (predicate(element)) return element;
            return std::nullopt;
        };
        typename Observable<Match>::Operations derived;
        auto parent = operations_;
        derived.get = [get = parent.get, firstMatch] { return firstMatch(get()); };
        derived.set = [get = parent.get, set = parent.set, predicate](Match element) {
            if (!element) return;
            T whole = get();
            auto found = std::ranges::find_if(whole, predicate);
            if (found == std::ranges::end(whole)) return;
            *found = std::move(*element);
            set(std::move(whole));
        };
        derived.observe = [observe = parent.observe, firstMatch](ObserverNotification notification,
                                                                 typename Observable<Match>::Observer observer) {
            return observe(notification,
                           [firstMatch, observer = std::move(observer)](const T& newValue, const T& oldValue) {
                               observer(firstMatch(newValue), firstMatch(oldValue));
                           });
        };
        derived.removeAllObservers = parent.removeAllObservers;
        derived.setCountHandler = parent.setCountHandler;
        return Observable<Match>::made(std::move(derived));
    }

  private:
    explicit Observable(Operations operations) : operations_(std::move(operations)) {}

    Operations operations_;
    CountHandler countHandler_; // this observable's own record of what it installed
};

} // namespace kolvane
