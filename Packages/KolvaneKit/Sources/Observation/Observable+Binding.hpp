#pragma once
#include "KolvaneKit/Observation/Observable.hpp"

#include <array>
#include <memory>

namespace kolvane {

// Keeps two observables equal: the right one takes the left one's value at
// once, and from then on an assignment to either is passed to the other. A
// guard stops the assignment that each side makes from echoing back, so each
// assignment reaches each side once. The observables are held weakly; the
// handles (left observation first) end the binding. Same thread rules as
// Observable: the guard is a plain flag.
template <typename T>
std::array<std::shared_ptr<AnyCancellable>, 2> bindTwoWay(const std::shared_ptr<Observable<T>>& left,
                                                          const std::shared_ptr<Observable<T>>& right) {
    auto updating = std::make_shared<bool>(false);
    auto pass = [updating](std::weak_ptr<Observable<T>> target) {
        return [updating, target = std::move(target)](const T& newValue, const T&) {
            if (*updating) return;
            *updating = true;
            if (auto observable = target.lock()) observable->setValue(newValue);
            *updating = false;
        };
    };
    auto leftObservation = left->observe(ObserverNotification::initial, pass(right));
    auto rightObservation = right->observe(ObserverNotification::change, pass(left));
    return {std::move(leftObservation), std::move(rightObservation)};
}

} // namespace kolvane
