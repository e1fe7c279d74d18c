#include "KolvaneKit/Keyboard/MenuItem+ActionHandler.hpp"

namespace kolvane {

namespace {

constexpr std::string_view kItemClicked = "itemClicked:";

// The target of items made with a closure.
class Action final : public MenuItem::Target {
  public:
    explicit Action(MenuItemActionHandler handler) : handler(std::move(handler)) {}

    void perform(std::string_view action, MenuItem& sender) override {
        if (action == kItemClicked && handler) handler(sender);
    }

    const MenuItemActionHandler handler;
};

// The key under which an item keeps its Action; nothing else stores there.
constexpr char kActionKey = 0;

} // namespace

void setActionHandler(MenuItem& item, MenuItemActionHandler handler) {
    if (!handler) {
        item.setAssociatedObject(&kActionKey, nullptr);
        item.setTarget(nullptr);
        item.setAction(std::nullopt);
        return;
    }
    auto action = std::make_shared<Action>(std::move(handler));
    item.setAssociatedObject(&kActionKey, action);
    item.setTarget(action);
    item.setAction(std::string(kItemClicked));
}

MenuItemActionHandler actionHandler(const MenuItem& item) {
    // The item's own Action, not its target: the item may have been pointed elsewhere since.
    if (auto action = std::static_pointer_cast<Action>(item.associatedObject(&kActionKey))) return action->handler;
    return nullptr;
}

std::shared_ptr<MenuItem> makeMenuItem(std::string title, MenuItemActionHandler handler) {
    auto item = MenuItem::make(std::move(title));
    setActionHandler(*item, std::move(handler));
    return item;
}

} // namespace kolvane
