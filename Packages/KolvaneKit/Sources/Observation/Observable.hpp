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
        return derived<U>(std::move(getter), [setter = std::move(setter)](T& whole, U member) {
            setter(whole, std::move(member));
            return true;
        });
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
        auto has = [index](const T& whole) { return index < std::ranges::size(whole); };
        return derived<Element>(
            [has, index](const T& whole) { return has(whole) ? Element(std::ranges::begin(whole)[index]) : Element{}; },
            [has, index](T& whole, Element element) {
                if (!has(whole)) return false;
                std::ranges::begin(whole)[index] = std::move(element);
                return true;
            },
            has);
    }

    // The observable of the first element that satisfies the predicate, or none.
    // Writing none, or writing when no element matches, changes nothing.
    template <typename C = T, typename Predicate>
    requires std::ranges::forward_range<C> std::shared_ptr<Observable<std::optional<std::ranges::range_value_t<C>>>>
    first(Predicate predicate)
    const {
        using Match = std::optional<std::ranges::range_value_t<C>>;
        return derived<Match>(
            [predicate](const T& whole) -> Match {
                auto found = std::ranges::find_if(whole, predicate);
                if (found == std::ranges::end(whole)) return std::nullopt;
                return *found;
            },
            [predicate](T& whole, Match element) {
                if (!element) return false;
                auto found = std::ranges::find_if(whole, predicate);
                if (found == std::ranges::end(whole)) return false;
                *found = std::move(*element);
                return true;
            });
    }

  private:
    explicit Observable(Operations operations) : operations_(std::move(operations)) {}

    // An observable of a part of the value that shares this one's family:
    // `read` gives the part of a whole value; `write` puts a part into a copy
    // of the whole and says whether it did, and only then is the whole
    // assigned; `readable`, when given, says whether a whole value has the
    // part, and observers skip an assignment whose new or old value has none.
    template <typename U>
    std::shared_ptr<Observable<U>> derived(std::function<U(const T&)> read, std::function<bool(T&, U)> write,
                                           std::function<bool(const T&)> readable = nullptr) const {
        typename Observable<U>::Operations operations;
        operations.get = [get = operations_.get, read] { return read(get()); };
        operations.set = [get = operations_.get, set = operations_.set, write](U part) {
            T whole = get();
            if (write(whole, std::move(part))) set(std::move(whole));
        };
        operations.observe = [observe = operations_.observe, read,
                              readable](ObserverNotification notification, typename Observable<U>::Observer observer) {
            return observe(notification,
                           [read, readable, observer = std::move(observer)](const T& newValue, const T& oldValue) {
                               if (readable && !(readable(newValue) && readable(oldValue))) return;
                               observer(read(newValue), read(oldValue));
                           });
        };
        operations.removeAllObservers = operations_.removeAllObservers;
        operations.setCountHandler = operations_.setCountHandler;
        return Observable<U>::made(std::move(operations));
    }

    Operations operations_;
    CountHandler countHandler_; // this observable's own record of what it installed
};

} // namespace kolvane
