#pragma once
#include "Platform/AppKit/MenuItem.hpp"

#include <functional>
#include <memory>
#include <string>

namespace kolvane {

using MenuItemActionHandler = std::function<void(MenuItem&)>;

// Makes the item call the handler when clicked: a target holding it becomes the
// item's associated object (so the item owns it) and the item's target, with the
// action "itemClicked:". A null handler clears the associated object, the target
// and the action.
void setActionHandler(MenuItem& item, MenuItemActionHandler handler);
// The handler set above; null when there is none.
MenuItemActionHandler actionHandler(const MenuItem& item);
// A new item with the title, the empty key equivalent and the handler.
std::shared_ptr<MenuItem> makeMenuItem(std::string title, MenuItemActionHandler handler);

} // namespace kolvane
