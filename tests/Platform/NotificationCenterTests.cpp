/*
 * Checks which observers a notification centre calls for a post, and how long an observer stays
 * registered. Registering returns a token, and the registration lasts until that token is released
 * or handed to removeObserver, so each test keeps its tokens in locals for as long as it wants
 * delivery. Blocks run on the posting thread before post returns, which lets the simple tests read
 * captured locals right after posting. The threaded tests rely on atomics and joins before they
 * read results.
 */
#include "Platform/Foundation/NotificationCenter.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kolvane {
namespace {

using namespace std::chrono_literals;

struct Sender {
    int tag = 0;
};

TEST(NotificationCenter, DeliversByNameAndSenderInTheOrderObserversWereAdded) {
    auto center = NotificationCenter::make();
    auto first = std::make_shared<Sender>();
    auto second = std::make_shared<Sender>();
    std::vector<std::string> seen;
    // The inner lambda copies the label, because the parameter is gone once record returns, but
    // refers to the list, which all observers share.
    auto record = [&](std::string label) {
        return [&seen, label](const Notification& n) { seen.push_back(label + ":" + n.name); };
    };
    auto any = center->addObserver("changed", nullptr, record("any"));
    auto fromFirst = center->addObserver("changed", first, record("first"));
    // No name together with no sender matches every post.
    auto everyName = center->addObserver(std::nullopt, nullptr, record("all"));

    center->post("changed", first);
    center->post("changed", second);
    center->post("changed");
    center->post("other", first);

    // The first post reaches all three observers. The posts from the second sender and from no
    // sender skip the one tied to the first, and "other" reaches only the one without a name: 3 +
    // 2 + 2 + 1 = 8 entries, in order of registration within each post.
    EXPECT_EQ(seen, (std::vector<std::string>{"any:changed", "first:changed", "all:changed", "any:changed",
                                              "all:changed", "any:changed", "all:changed", "all:other"}));
}

TEST(NotificationCenter, PassesSenderAndUserInfo) {
    auto center = NotificationCenter::make();
    auto sender = std::make_shared<Sender>(Sender{7});
    std::optional<Notification> received;
    // Copies the notification, since the reference is only relied on during the call.
    auto token = center->addObserver("n", nullptr, [&](const Notification& n) { received = n; });
    center->post("n", sender, ValueMap{{"key", Value("text")}});
    ASSERT_TRUE(received);
    EXPECT_EQ(received->object, sender);
    // The object travels without its type, so the receiver has to know what was posted and cast
    // back to exactly that.
    EXPECT_EQ(static_cast<const Sender*>(received->object.get())->tag, 7);
    EXPECT_EQ(received->userInfo, (ValueMap{{"key", Value("text")}}));
}

TEST(NotificationCenter, ReleasingOrRemovingTheTokenStopsDelivery) {
    auto center = NotificationCenter::make();
    int released = 0, removed = 0, kept = 0;
    auto releasedToken = center->addObserver("n", nullptr, [&](const Notification&) { ++released; });
    auto removedToken = center->addObserver("n", nullptr, [&](const Notification&) { ++removed; });
    auto keptToken = center->addObserver("n", nullptr, [&](const Notification&) { ++kept; });
    center->post("n");

    releasedToken.reset();
    center->removeObserver(removedToken);
    center->removeObserver(removedToken); // a second removal is harmless
    center->post("n");

    // The first post counts once for each observer; the second finds only the kept one, which
    // therefore ends at 2.
    EXPECT_EQ(released, 1);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(kept, 2);
}

TEST(NotificationCenter, ATokenOfAnotherCentreIsIgnoredAndATokenMayOutliveItsCentre) {
    auto center = NotificationCenter::make();
    auto other = NotificationCenter::make();
    int calls = 0;
    auto token = center->addObserver("n", nullptr, [&](const Notification&) { ++calls; });
    // Removal through the wrong centre must leave the registration in its own centre working, as
    // the next post shows.
    other->removeObserver(token);
    center->post("n");
    EXPECT_EQ(calls, 1);
    center.reset();
    token.reset(); // must not touch the destroyed centre
}

TEST(NotificationCenter, AnObserverOfAGoneSenderMatchesNothing) {
    auto center = NotificationCenter::make();
    auto sender = std::make_shared<Sender>();
    int calls = 0;
    auto token = center->addObserver("n", sender, [&](const Notification&) { ++calls; });
    // An observer whose sender has died must not turn into one registered with a null sender,
    // which would match every post of that name.
    sender.reset();
    // A new object may reuse the address; it is still another sender.
    for (int i = 0; i < 16; ++i)
        center->post("n", std::make_shared<Sender>());
    EXPECT_EQ(calls, 0);
}

TEST(NotificationCenter, ObserversMayPostAddAndRemoveWhileBeingCalled) {
    auto center = NotificationCenter::make();
    std::vector<std::string> seen;
    std::shared_ptr<NotificationObserver> added;
    std::shared_ptr<NotificationObserver> self;
    // The block reaches its own token through the captured reference, so self must be declared
    // before the registration and outlive the post.
    self = center->addObserver("first", nullptr, [&](const Notification&) {
        seen.push_back("first");
        added = center->addObserver("second", nullptr, [&](const Notification&) { seen.push_back("second"); });
        // A nested post from inside a block: it would deadlock if the centre held a plain lock
        // while calling observers. The observer added one line earlier already receives it.
        center->post("second");
        self.reset(); // removal from inside its own block returns at once
    });
    center->post("first");
    // By now the first observer has removed itself, so this post adds nothing and the list stays
    // at one "first" and one "second".
    center->post("first");
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
}

TEST(NotificationCenter, DeliversOnThePostingThread) {
    auto center = NotificationCenter::make();
    std::thread::id deliveredOn;
    auto token =
        center->addObserver("n", nullptr, [&](const Notification&) { deliveredOn = std::this_thread::get_id(); });
    std::thread::id poster;
    std::thread thread([&] {
        poster = std::this_thread::get_id();
        center->post("n");
    });
    // After the join both ids can be read without a lock.
    thread.join();
    EXPECT_EQ(deliveredOn, poster);
}

// Once removeObserver returns on another thread, the block is no longer running, so its captures
// may be destroyed. The test parks a block in a loop, starts the removal, sees that it does not
// finish, and then lets the block go.
TEST(NotificationCenter, RemovalWaitsForACallRunningOnAnotherThread) {
    auto center = NotificationCenter::make();
    std::atomic<bool> inBlock{false}, mayLeave{false}, left{false};
    auto token = center->addObserver("n", nullptr, [&](const Notification&) {
        inBlock = true;
        while (!mayLeave)
            std::this_thread::yield();
        left = true;
    });
    std::thread poster([&] { center->post("n"); });
    // The removal must start only once the block is really running; otherwise it could finish at
    // once and prove nothing.
    ASSERT_TRUE(test::waitFor([&] { return inBlock.load(); }));

    std::atomic<bool> removed{false};
    std::thread remover([&] {
        center->removeObserver(token);
        removed = true;
    });
    // The removal cannot finish while the block runs.
    EXPECT_FALSE(test::waitFor([&] { return removed.load(); }, 50ms));
    mayLeave = true;
    remover.join();
    poster.join();
    // Set as the block's last step, so it shows that the block ran to its end and was not cut
    // short.
    EXPECT_TRUE(left.load());
    EXPECT_TRUE(removed.load());
}

TEST(NotificationCenter, ConcurrentPostsAndRegistrationsDeliverToLiveObservers) {
    auto center = NotificationCenter::make();
    std::atomic<int> steady{0};
    auto token = center->addObserver("n", nullptr, [&](const Notification&) { ++steady; });
    constexpr int kPosters = 4, kPosts = 500;
    std::atomic<bool> stop{false};
    // Keeps changing the list of observers while four threads post, so that posting has to cope
    // with a list that is altered under it.
    std::thread churn([&] {
        while (!stop) {
            auto transient = center->addObserver("n", nullptr, [](const Notification&) {});
            transient.reset();
        }
    });
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&] {
            for (int i = 0; i < kPosts; ++i)
                center->post("n");
        });
    for (auto& poster : posters)
        poster.join();
    // Stopped only after the posters are done, so the churn overlaps all of their posts.
    stop = true;
    churn.join();
    // 4 posters with 500 posts each make 2000 calls: the steady observer must miss none and get
    // none twice.
    EXPECT_EQ(steady.load(), kPosters * kPosts);
}

TEST(NotificationCenter, TheDefaultCentreIsOneForTheProcess) {
    EXPECT_EQ(NotificationCenter::defaultCenter(), NotificationCenter::defaultCenter());
    // make() gives a separate centre, so the other tests here do not share observers through the
    // default one.
    EXPECT_NE(NotificationCenter::defaultCenter(), NotificationCenter::make());
}

} // namespace
} // namespace kolvane
