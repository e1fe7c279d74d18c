#pragma once
#include "KolvaneKit/Helpers/AnyCancellable.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"

#include <memory>
#include <string>
#include <vector>

namespace kolvane {

// Observes the notifications of the name sent by the object (any sender when
// null) on the default centre. The block runs synchronously on the posting
// thread; cancelling (or releasing) the handle removes the observer.
[[nodiscard]] std::shared_ptr<AnyCancellable> observeNotification(std::string named, std::shared_ptr<const void> object,
                                                                  NotificationCenter::Block block);

// The same for several names, with one handle that removes every observer in
// the order of the names. An empty list gives a handle that removes nothing.
[[nodiscard]] std::shared_ptr<AnyCancellable> observeNotifications(const std::vector<std::string>& named,
                                                                   std::shared_ptr<const void> object,
                                                                   const NotificationCenter::Block& block);

} // namespace kolvane
