/*
 * Checks observable values, the observables derived from them and two-way bindings. An assignment
 * takes a snapshot of the observers and calls them with the new and the old value. Observables
 * derived from one root form a family: a write to a derived one goes through the root, and the
 * family shares one observer table. The tests record the calls and compare them in order, so a
 * missing, repeated or extra call fails. Handles are kept in locals because releasing one removes
 * its observer.
 */
#include "KolvaneKit/Observation/Observable+Binding.hpp"
#include "KolvaneKit/Observation/Observable.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kolvane {
namespace {

template <typename T> struct Recorder {
    std::vector<std::pair<T, T>> calls;
    typename Observable<T>::Observer observer() {
        // Pairs are stored as new value, then old value. The closure points at this recorder,
        // which must therefore outlive the handle; the tests declare recorders before handles.
        return [this](const T& newValue, const T& oldValue) { calls.emplace_back(newValue, oldValue); };
    }
};

struct Point {
    int x = 0;
    int y = 0;
    // The assertions compare points and pairs of points, which needs this operator.
    bool operator==(const Point&) const = default;
};

TEST(Observable, InitialCallsAtOnceAndChangeWaitsForTheNextAssignment) {
    auto number = Observable<int>::make(1);
    Recorder<int> initial;
    Recorder<int> change;
    auto a = number->observe(ObserverNotification::initial, initial.observer());
    auto b = number->observe(ObserverNotification::change, change.observer());
    // The call at registration has no earlier value to offer, so it passes the current one twice.
    EXPECT_EQ(initial.calls, (std::vector<std::pair<int, int>>{{1, 1}}));
    EXPECT_TRUE(change.calls.empty());

    number->setValue(2);
    number->setValue(2); // the same value is told again
    EXPECT_EQ(initial.calls, (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {2, 2}}));
    EXPECT_EQ(change.calls, (std::vector<std::pair<int, int>>{{2, 1}, {2, 2}}));
    EXPECT_EQ(number->value(), 2);
}

TEST(Observable, CancellingOrReleasingAHandleRemovesItsObserverOnly) {
    auto number = Observable<int>::make(0);
    Recorder<int> kept;
    Recorder<int> cancelled;
    Recorder<int> released;
    auto keep = number->observe(ObserverNotification::change, kept.observer());
    auto cancel = number->observe(ObserverNotification::change, cancelled.observer());
    auto release = number->observe(ObserverNotification::change, released.observer());
    cancel->cancel();
    // Dropping the last reference has the same effect as the explicit cancel above.
    release.reset();
    number->setValue(1);
    EXPECT_EQ(kept.calls.size(), 1u);
    EXPECT_TRUE(cancelled.calls.empty());
    EXPECT_TRUE(released.calls.empty());
}

TEST(Observable, AnInPlaceChangeIsToldOnceWithTheValueFromBeforeIt) {
    auto list = Observable<std::vector<int>>::make({1});
    Recorder<std::vector<int>> recorder;
    auto handle = list->observe(ObserverNotification::change, recorder.observer());
    // Two changes inside one modify give one call. The old value {1} is taken before the function
    // runs, so the pushes do not show up in it.
    list->modify([](std::vector<int>& value) {
        value.push_back(2);
        value.push_back(3);
    });
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].first, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(recorder.calls[0].second, (std::vector<int>{1}));
}

TEST(Observable, TheCountHandlerHearsRegistrationsRemovalsAndRemoveAll) {
    auto number = Observable<int>::make(0);
    std::vector<std::int64_t> counts;
    number->setObserversCountChangeHandler([&](std::int64_t count) { counts.push_back(count); });
    EXPECT_TRUE(counts.empty()) << "installing does not call it";
    EXPECT_TRUE(number->observersCountChangeHandler());

    auto first = number->observe(ObserverNotification::change, [](int, int) {});
    auto second = number->observe(ObserverNotification::change, [](int, int) {});
    first->cancel();
    number->removeAllObservers();
    // Two registrations give 1 and 2, the cancel goes back to 1 and remove-all ends at 0 in one
    // step, whatever the number removed.
    EXPECT_EQ(counts, (std::vector<std::int64_t>{1, 2, 1, 0}));

    second->cancel(); // its entry is gone already; the table still has no one
    // Looks only at the last count, so it holds whether or not the late cancel calls the handler
    // again.
    EXPECT_EQ(counts.back(), 0);
}

TEST(Observable, ObserversAddedOrRemovedDuringAnAssignmentCountFromTheNext) {
    auto number = Observable<int>::make(0);
    Recorder<int> late;
    std::shared_ptr<AnyCancellable> lateHandle;
    std::shared_ptr<AnyCancellable> victimHandle;
    int victimCalls = 0;
    // In the first assignment the snapshot holds this observer and the victim. Adding the late one
    // and cancelling the victim change the table but not the snapshot, so the victim is still
    // called and the late one is not. The check on lateHandle keeps the second assignment from
    // registering again, and that run also cancels an already cancelled handle.
    auto adder = number->observe(ObserverNotification::change, [&](int, int) {
        if (!lateHandle) lateHandle = number->observe(ObserverNotification::change, late.observer());
        victimHandle->cancel();
    });
    victimHandle = number->observe(ObserverNotification::change, [&](int, int) { ++victimCalls; });
    number->setValue(1);
    EXPECT_TRUE(late.calls.empty());
    EXPECT_EQ(victimCalls, 1) << "removed during the calls, it was in the snapshot";
    number->setValue(2);
    EXPECT_EQ(late.calls.size(), 1u);
    EXPECT_EQ(victimCalls, 1);
}

TEST(Observable, AHandleOutlivesItsObservableAndStillRemovesItsEntry) {
    auto number = Observable<int>::make(0);
    // The root is a temporary that is gone after this statement, leaving only the derived
    // observable to keep the value alive.
    auto derived = (*Observable<Point>::make({}))[&Point::x];
    std::vector<std::int64_t> counts;
    number->setObserversCountChangeHandler([&](std::int64_t count) { counts.push_back(count); });
    auto handle = number->observe(ObserverNotification::change, [](int, int) {});
    number.reset();
    handle->cancel();
    // The 0 is reported after the observable was released, so the table and its count handler live
    // on at least as long as the handle.
    EXPECT_EQ(counts, (std::vector<std::int64_t>{1, 0}));
    // A derived observable keeps its family alive on its own.
    derived->setValue(4);
    EXPECT_EQ(derived->value(), 4);
}

TEST(Observable, AMemberProjectionReadsWritesThroughAndHearsEveryRootAssignment) {
    auto point = Observable<Point>::make({1, 2});
    auto x = (*point)[&Point::x];
    Recorder<int> xCalls;
    Recorder<Point> rootCalls;
    auto a = x->observe(ObserverNotification::change, xCalls.observer());
    auto b = point->observe(ObserverNotification::change, rootCalls.observer());

    point->setValue({1, 5}); // an unrelated member
    // Changing y alone still calls the observer of x, with 1 as both new and old value:
    // projections do not filter out equal values.
    EXPECT_EQ(xCalls.calls, (std::vector<std::pair<int, int>>{{1, 1}}));

    // Writing x changes one member of the root's current value, so {1, 5} becomes {7, 5} and y is
    // kept. Root observers get the whole points, observers of x just the numbers.
    x->setValue(7);
    EXPECT_EQ(point->value(), (Point{7, 5}));
    EXPECT_EQ(x->value(), 7);
    EXPECT_EQ(xCalls.calls.back(), std::pair(7, 1));
    ASSERT_EQ(rootCalls.calls.size(), 2u);
    EXPECT_EQ(rootCalls.calls.back(), std::pair(Point{7, 5}, Point{1, 5}));
}

TEST(Observable, AFamilySharesItsTableAndItsCountHandler) {
    auto point = Observable<Point>::make({});
    auto x = (*point)[&Point::x];
    // Builds by hand, from a getter and a setter, the kind of projection that the member pointer
    // gives for x.
    auto y = point->projected<int>([](const Point& p) { return p.y; }, [](Point& p, int v) { p.y = v; });
    std::vector<std::string> counts;
    point->setObserversCountChangeHandler([&](std::int64_t n) { counts.push_back("root " + std::to_string(n)); });
    auto a = point->observe(ObserverNotification::change, [](const Point&, const Point&) {});
    // This replaces the root's handler for the shared table, so the next registration is reported
    // as "y 2" and not as "root 2". It is 2 because the observers on the root and on x are counted
    // together.
    y->setObserversCountChangeHandler([&](std::int64_t n) { counts.push_back("y " + std::to_string(n)); });
    EXPECT_FALSE(x->observersCountChangeHandler()) << "each observable keeps its own record";
    int xCalls = 0;
    auto b = x->observe(ObserverNotification::change, [&](int, int) { ++xCalls; });
    y->removeAllObservers();
    EXPECT_EQ(counts, (std::vector<std::string>{"root 1", "y 2", "y 0"}));
    point->setValue({1, 1});
    EXPECT_EQ(xCalls, 0) << "remove-all on any member empties the family";
}

TEST(Observable, AnElementObservableFollowsItsIndexAndSkipsWhereTheIndexIsMissing) {
    auto list = Observable<std::vector<std::string>>::make({"a", "b"});
    auto second = (*list)[1];
    Recorder<std::string> calls;
    auto handle = second->observe(ObserverNotification::initial, calls.observer());
    EXPECT_EQ(second->value(), "b");

    second->setValue("B");
    EXPECT_EQ(list->value(), (std::vector<std::string>{"a", "B"}));

    // An assignment is told only if index 1 exists both before and after it. From {"a", "B"} to
    // {"z"}, on to {"y"} and then to {"p", "q"}, one side always lacks it; only the step to {"p",
    // "r"} qualifies and gives the pair "r", "q".
    list->setValue({"z"}); // the new value has no index 1
    list->setValue({"y"}); // neither has the old one
    second->setValue("lost");
    EXPECT_EQ(list->value(), std::vector<std::string>{"y"}) << "a missing index is not written";
    EXPECT_EQ(second->value(), "") << "a missing index reads as an empty element";
    list->setValue({"p", "q"}); // the old value has no index 1
    list->setValue({"p", "r"});
    EXPECT_EQ(calls.calls, (std::vector<std::pair<std::string, std::string>>{{"b", "b"}, {"B", "b"}, {"r", "q"}}));
}

TEST(Observable, FirstWhereWritesTheFirstMatchOnly) {
    auto list = Observable<std::vector<int>>::make({1, 12, 13});
    // The predicate is applied to the current list on each use, so the observable follows
    // whichever element matches first: 12, later 20, later none.
    auto big = list->first([](int n) { return n > 10; });
    EXPECT_EQ(big->value(), 12);
    Recorder<std::optional<int>> calls;
    auto handle = big->observe(ObserverNotification::change, calls.observer());

    // An empty value cannot replace an element, so the list stays as it is and observers are not
    // told; the recorded calls start with 20, 12.
    big->setValue(std::nullopt);
    EXPECT_EQ(list->value(), (std::vector<int>{1, 12, 13}));
    big->setValue(20);
    EXPECT_EQ(list->value(), (std::vector<int>{1, 20, 13}));
    // Nothing exceeds 10 now. Unlike the index case above, losing the match is told, as nullopt
    // with the old value 20.
    list->setValue({1, 2});
    EXPECT_EQ(big->value(), std::nullopt);
    big->setValue(30); // no element matches
    EXPECT_EQ(list->value(), (std::vector<int>{1, 2}));
    EXPECT_EQ(calls.calls,
              (std::vector<std::pair<std::optional<int>, std::optional<int>>>{{20, 12}, {std::nullopt, 20}}));
}

TEST(ObservableBinding, BothSidesFollowEachOtherAndEachAssignmentReachesEachSideOnce) {
    auto left = Observable<int>::make(1);
    auto right = Observable<int>::make(2);
    Recorder<int> leftCalls;
    Recorder<int> rightCalls;
    auto a = left->observe(ObserverNotification::change, leftCalls.observer());
    auto b = right->observe(ObserverNotification::change, rightCalls.observer());

    auto binding = bindTwoWay(left, right);
    // Only the right side is written at binding time: its recorder gets 1, 2, while the left
    // recorder stays empty until the next assignment.
    EXPECT_EQ(right->value(), 1) << "the right side takes the left side's value at once";
    left->setValue(3);
    EXPECT_EQ(right->value(), 3);
    right->setValue(4);
    EXPECT_EQ(left->value(), 4);
    // The values passed across do not echo. Setting left to 3 writes right once and does not come
    // back as a second call on left; setting right to 4 works the same way the other way round.
    EXPECT_EQ(leftCalls.calls, (std::vector<std::pair<int, int>>{{3, 1}, {4, 3}}));
    EXPECT_EQ(rightCalls.calls, (std::vector<std::pair<int, int>>{{1, 2}, {3, 1}, {4, 3}}));

    // The first handle carries left to right and the second right to left. With the first
    // cancelled, 5 stays on the left, while 6 still crosses over from the right.
    binding[0]->cancel();
    left->setValue(5);
    EXPECT_EQ(right->value(), 4);
    right->setValue(6);
    EXPECT_EQ(left->value(), 6) << "the right side's observation is still there";
    binding[1]->cancel();

    // Sides are held weakly: a side that is gone is simply not written.
    auto lone = Observable<int>::make(0);
    auto gone = Observable<int>::make(0);
    auto held = bindTwoWay(lone, gone);
    gone.reset();
    lone->setValue(9);
    EXPECT_EQ(lone->value(), 9);
}

} // namespace
} // namespace kolvane
