/*
 * Registers one block under each given name and folds the registrations into a single cancellable;
 * the one-name function is the list version with one entry.
 */
#include "KolvaneKit/Observation/NotificationCenter+Observation.hpp"

namespace kolvane {

std::shared_ptr<AnyCancellable> observeNotification(std::string named, std::shared_ptr<const void> object,
                                                    NotificationCenter::Block block) {
    return observeNotifications({std::move(named)}, std::move(object), block);
}

std::shared_ptr<AnyCancellable> observeNotifications(const std::vector<std::string>& named,
                                                     std::shared_ptr<const void> object,
                                                     const NotificationCenter::Block& block) {
    auto center = NotificationCenter::defaultCenter();
    std::vector<std::shared_ptr<NotificationObserver>> tokens;
    tokens.reserve(named.size());
    for (const auto& name : named)
        tokens.push_back(center->addObserver(name, object, block));
    // The closure holds the centre with its tokens, so removal reaches the centre that issued
    // them; a name listed twice has two tokens, and both are removed.
    return AnyCancellable::make([center, tokens = std::move(tokens)] {
        for (const auto& token : tokens)
            center->removeObserver(token);
    });
}

} // namespace kolvane
