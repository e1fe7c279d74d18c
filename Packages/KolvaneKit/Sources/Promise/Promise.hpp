#pragma once
#include "KolvaneKit/Helpers/ErrorReporting.hpp"
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace kolvane {

template <typename T> class Promise;

namespace promise_detail {

template <typename R> struct PromiseValue {};
template <typename U> struct PromiseValue<std::shared_ptr<Promise<U>>> { using Type = U; };
template <typename R> struct ResultValue {};
template <typename U> struct ResultValue<Result<U>> { using Type = U; };

template <typename R>
concept ReturnsPromise = requires {
    typename PromiseValue<R>::Type;
};
template <typename R>
concept ReturnsResult = requires {
    typename ResultValue<R>::Type;
};
template <typename R>
concept ReturnsError = std::same_as<R, KolvaneError>;

// The value type of the promise that a chained body makes, from what the body
// returns. A body that returns an error names it: `then<Type>(...)`.
template <typename R, typename Named> struct ChainedValue { using Type = R; };
template <ReturnsPromise R, typename Named> struct ChainedValue<R, Named> {
    using Type = typename PromiseValue<R>::Type;
};
template <ReturnsResult R, typename Named> struct ChainedValue<R, Named> {
    using Type = typename ResultValue<R>::Type;
};
template <ReturnsError R, typename Named> struct ChainedValue<R, Named> {
    static_assert(!std::is_void_v<Named>, "a body that returns an error names the value type: then<Type>(...)");
    using Type = Named;
};

} // namespace promise_detail

// The outcome of asynchronous work, set once: a value or an error. Observers
// registered before the outcome arrives are told when it does; later ones at
// once. then() and always() chain a new promise onto this one.
//
// The first outcome is kept: settling again changes nothing and reports
// "Trying to set result of promise more than once", so no two observers ever
// see different outcomes. Settling and observing may happen on any threads; a
// lock guards the state and observers are always called outside it, on the
// thread that settles or, for a settled promise, on the observing thread.
template <typename T> class Promise : public std::enable_shared_from_this<Promise<T>> {
    struct Passkey {};

  public:
    using Observer = std::move_only_function<void(const Result<T>&)>;
    // The completion that wrap() hands to its body; it may be called more than
    // once (a later call is reported like any second settling).
    using Callback = std::function<void(Result<T>)>;

    // A pending promise, or one holding the value. A value given here is only a
    // preset: the first settling replaces it without a report.
    static std::shared_ptr<Promise> make(std::optional<T> value = std::nullopt) {
        return std::make_shared<Promise>(Passkey{}, std::move(value));
    }

    // Calls the body at once, inside wrap(), with a completion that settles the
    // new promise. The body takes a Callback or a std::optional<Callback>.
    template <typename Body> static std::shared_ptr<Promise> wrap(Body&& body) {
        auto promise = make();
        Callback completion = [promise](Result<T> result) { promise->settle(std::move(result)); };
        if constexpr (std::is_invocable_v<Body&, std::optional<Callback>>)
            body(std::optional<Callback>(std::move(completion)));
        else
            body(std::move(completion));
        return promise;
    }

    std::shared_ptr<Promise> resolve(T value) {
        settle(Result<T>(std::move(value)));
        return this->shared_from_this();
    }
    std::shared_ptr<Promise> reject(KolvaneError error) {
        settle(Result<T>(std::unexpect, std::move(error)));
        return this->shared_from_this();
    }

    // Calls the observer with the outcome: at once when there is one, else when it arrives.
    void observe(Observer observer) {
        std::unique_lock lock(mutex_);
        if (!result_) {
            observers_.push_back(std::move(observer));
            return;
        }
        // A copy: a preset value may still be replaced by another thread.
        auto result = *result_;
        lock.unlock();
        observer(result);
    }

    // Chains a body that runs with the value on success, on the queue when one is
    // given (asynchronously) or else at once on the thread that delivers the
    // value. The body returns a promise, a result, a plain value or an error; the
    // returned promise takes its outcome. A failure skips the body and the queue
    // and passes the error on at once.
    template <typename Named = void, typename Body> auto then(std::optional<DispatchQueue> queue, Body body) {
        using Returned = std::invoke_result_t<Body&, const T&>;
        using U = typename promise_detail::ChainedValue<Returned, Named>::Type;
        auto chained = Promise<U>::make();
        observe([chained, queue = std::move(queue), body = std::move(body)](const Result<T>& result) mutable {
            if (!result) {
                chained->reject(result.error());
                return;
            }
            auto run = [chained, body = std::move(body), value = *result]() mutable {
                Promise<U>::forwardInto(chained, Promise<U>::fromReturned(std::invoke(body, std::as_const(value))));
            };
            if (queue)
                queue->async(std::move(run));
            else
                run();
        });
        return chained;
    }
    template <typename Named = void, typename Body> auto then(Body body) {
        return then<Named>(std::nullopt, std::move(body));
    }

    // Chains a body that runs with the whole outcome, success or failure, on the
    // thread that delivers it (at once when this promise is settled). The body
    // returns a promise, a plain value or an error.
    template <typename Named = void, typename Body> auto always(Body body) {
        using Returned = std::invoke_result_t<Body&, const Result<T>&>;
        static_assert(!promise_detail::ReturnsResult<Returned>,
                      "always() takes a body returning a promise, a value or an error");
        using U = typename promise_detail::ChainedValue<Returned, Named>::Type;
        auto chained = Promise<U>::make();
        observe([chained, body = std::move(body)](const Result<T>& result) mutable {
            Promise<U>::forwardInto(chained, Promise<U>::fromReturned(std::invoke(body, result)));
        });
        return chained;
    }

    Promise(Passkey, std::optional<T> value) {
        if (value) result_.emplace(std::move(*value));
    }
    Promise(const Promise&) = delete;
    Promise& operator=(const Promise&) = delete;

  private:
    template <typename> friend class Promise;

    // Settles with the first outcome only; a later one is reported and dropped.
    void settle(Result<T> result) {
        std::vector<Observer> observers;
        bool settledBefore = false;
        {
            std::lock_guard lock(mutex_);
            settledBefore = hasSetResult_;
            if (!settledBefore) {
                hasSetResult_ = true;
                result_ = std::move(result);
                observers.swap(observers_);
            }
        }
        if (settledBefore) {
            reportError("Trying to set result of promise more than once");
            return;
        }
        // result_ no longer changes once hasSetResult_ is set, so it is read without the lock.
        for (auto& observer : observers)
            observer(*result_);
    }

    // Turns whatever a chained body returned into a promise of this type.
    template <typename Returned> static std::shared_ptr<Promise> fromReturned(Returned&& returned) {
        using R = std::remove_cvref_t<Returned>;
        if constexpr (promise_detail::ReturnsPromise<R>) {
            if (returned) return std::forward<Returned>(returned);
            return make()->reject(KolvaneError("A chained body returned no promise"));
        } else if constexpr (promise_detail::ReturnsResult<R>) {
            auto promise = make();
            promise->settle(std::forward<Returned>(returned));
            return promise;
        } else if constexpr (promise_detail::ReturnsError<R>) {
            return make()->reject(std::forward<Returned>(returned));
        } else {
            return make(std::forward<Returned>(returned));
        }
    }

    static void forwardInto(const std::shared_ptr<Promise>& target, const std::shared_ptr<Promise>& source) {
        source->observe([target](const Result<T>& result) { target->settle(result); });
    }

    std::mutex mutex_;
    // Guarded by mutex_. result_ is also set by a preset value, which does not count as settling.
    bool hasSetResult_ = false;
    std::optional<Result<T>> result_;
    std::vector<Observer> observers_;
};

} // namespace kolvane
