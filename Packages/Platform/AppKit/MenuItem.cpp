/*
 * Builds menu items, keeps shared objects on them under the address of a key, and turns a click
 * into a call on a target that is only weakly held.
 */
#include "Platform/AppKit/MenuItem.hpp"

namespace kolvane {

std::shared_ptr<MenuItem> MenuItem::make(std::string title, std::optional<std::string> action) {
    // The constructor is private, so std::make_shared cannot reach it; owning the item by
    // shared_ptr from the start lets performClick call shared_from_this.
    return std::shared_ptr<MenuItem>(new MenuItem(std::move(title), std::move(action)));
}

std::shared_ptr<void> MenuItem::associatedObject(const void* key) const {
    auto found = associatedObjects_.find(key);
    return found == associatedObjects_.end() ? nullptr : found->second;
}

void MenuItem::setAssociatedObject(const void* key, std::shared_ptr<void> object) {
    if (object)
        associatedObjects_.insert_or_assign(key, std::move(object));
    else
        associatedObjects_.erase(key);
}

void MenuItem::performClick() {
    auto target = target_.lock();
    if (!target || !action_) return;
    // The item stays alive while its target runs, even if the target drops it.
    auto self = shared_from_this();
    target->perform(*action_, *self);
}

} // namespace kolvane
