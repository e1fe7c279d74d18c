/*
 * Checks notification observers on the shared default center: delivery by name and sender, the
 * thread of delivery, and how an observation ends. A test registers a block, posts and then looks
 * at what the block collected. Observation lasts while the handle is held and not cancelled. Since
 * the center is shared, the tests use different notification names.
 */
#include "KolvaneKit/Observation/NotificationCenter+Observation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kolvane {
namespace {

TEST(NotificationObservation, OneNameIsDeliveredOnThePostingThreadUntilCancelled) {
    auto center = NotificationCenter::defaultCenter();
    std::vector<std::thread::id> threads;
    auto handle = observeNotification("test.one", nullptr,
                                      [&](const Notification&) { threads.push_back(std::this_thread::get_id()); });
    center->post("test.one");
    // The join makes the second push_back finish before the vector is read, so it needs no lock.
    std::thread([&] { center->post("test.one"); }).join();
    center->post("test.other");
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads[0], std::this_thread::get_id());
    EXPECT_NE(threads[1], std::this_thread::get_id()) << "no hop to another queue";

    handle->cancel();
    center->post("test.one");
    EXPECT_EQ(threads.size(), 2u);
}

TEST(NotificationObservation, AnObjectLimitsTheSenders) {
    auto center = NotificationCenter::defaultCenter();
    auto sender = std::make_shared<int>(1);
    auto stranger = std::make_shared<int>(2);
    int calls = 0;
    auto handle = observeNotification("test.object", sender, [&](const Notification&) { ++calls; });
    center->post("test.object", stranger);
    center->post("test.object", sender);
    // A post without a sender does not match an observer limited to one, so three posts give one
    // call.
    center->post("test.object");
    EXPECT_EQ(calls, 1);
}

TEST(NotificationObservation, SeveralNamesShareOneHandle) {
    auto center = NotificationCenter::defaultCenter();
    std::vector<std::string> heard;
    auto handle = observeNotifications({"test.a", "test.b"}, nullptr,
                                       [&](const Notification& notification) { heard.push_back(notification.name); });
    center->post("test.b");
    center->post("test.a");
    center->post("test.c");
    // The order is that of the posts, not of the registered names, and "test.c" was not
    // registered.
    EXPECT_EQ(heard, (std::vector<std::string>{"test.b", "test.a"}));

    handle.reset(); // releasing cancels
    center->post("test.a");
    center->post("test.b");
    EXPECT_EQ(heard.size(), 2u);

    // An empty list of names still yields a handle that can be cancelled.
    auto none = observeNotifications({}, nullptr, [&](const Notification&) { heard.push_back("never"); });
    none->cancel();
    EXPECT_EQ(heard.size(), 2u);
}

} // namespace
} // namespace kolvane
