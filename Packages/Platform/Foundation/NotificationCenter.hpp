#pragma once
#include "Platform/Foundation/Notification.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kolvane {

class NotificationCenter;

// The registration of one observer. Releasing the last reference to it, or
// handing it to NotificationCenter::removeObserver, ends the registration; a
// token may outlive its centre.
class NotificationObserver {
  public:
    ~NotificationObserver();
    NotificationObserver(const NotificationObserver&) = delete;
    NotificationObserver& operator=(const NotificationObserver&) = delete;

  private:
    friend class NotificationCenter;
    struct Entry;
    struct Registry;
    NotificationObserver(std::weak_ptr<Registry> registry, std::shared_ptr<Entry> entry);
    void remove();

    std::weak_ptr<Registry> registry_;
    std::shared_ptr<Entry> entry_;
};

// Delivers notifications to the observers registered for their name and sender.
// Delivery is synchronous, on the posting thread, in the order the observers were
// added; no lock of the centre is held while an observer runs, so observers may
// post, add and remove observers themselves. Safe to use from any thread.
//
// When removal returns (explicitly or by releasing the token), the observer is not
// running on another thread and never runs again: removal waits for a call in
// progress, so never remove while holding a lock that the block takes. Removal
// from inside the observer's own block returns at once.
class NotificationCenter {
  public:
    using Block = std::function<void(const Notification&)>;

    // The process-wide centre.
    static std::shared_ptr<NotificationCenter> defaultCenter();
    static std::shared_ptr<NotificationCenter> make();
    ~NotificationCenter();

    // Observes notifications of the name (every name when absent) sent by the
    // object (any sender when null). The object is held weakly and matched by
    // identity; once it is gone nothing matches it any more. Keep the token for
    // as long as the observation should last.
    [[nodiscard]] std::shared_ptr<NotificationObserver> addObserver(std::optional<std::string> name,
                                                                    std::shared_ptr<const void> object, Block block);
    // Ends the registration; a token already removed, or of another centre, is ignored.
    void removeObserver(const std::shared_ptr<NotificationObserver>& observer);

    void post(const Notification& notification);
    void post(std::string name, std::shared_ptr<const void> object = nullptr, ValueMap userInfo = {});

  private:
    NotificationCenter();
    std::shared_ptr<NotificationObserver::Registry> registry_;
};

} // namespace kolvane
