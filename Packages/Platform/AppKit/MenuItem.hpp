#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

// One entry of a menu that the launcher shows. A click sends the item's action
// to its target; the item refers to its target without owning it, and owns the
// object it holds for others (see associatedObject).
class MenuItem : public std::enable_shared_from_this<MenuItem> {
  public:
    // Answers the actions of the items it is the target of.
    class Target {
      public:
        virtual ~Target() = default;
        virtual void perform(std::string_view action, MenuItem& sender) = 0;
    };

    // The empty key equivalent, and no target.
    static std::shared_ptr<MenuItem> make(std::string title, std::optional<std::string> action = std::nullopt);

    const std::string& title() const { return title_; }
    const std::string& keyEquivalent() const { return keyEquivalent_; }
    const std::optional<std::string>& action() const { return action_; }
    void setAction(std::optional<std::string> action) { action_ = std::move(action); }
    std::shared_ptr<Target> target() const { return target_.lock(); }
    void setTarget(const std::shared_ptr<Target>& target) { target_ = target; }

    // Objects that others keep on the item, for the item's life, each under a
    // key of its owner's (the address of something of its own); null when none.
    std::shared_ptr<void> associatedObject(const void* key) const;
    // Null removes the object of the key.
    void setAssociatedObject(const void* key, std::shared_ptr<void> object);

    // What a click does: the action goes to the target, when there are both.
    void performClick();

  private:
    MenuItem(std::string title, std::optional<std::string> action)
        : title_(std::move(title)), action_(std::move(action)) {}

    // Used on the main thread, like every menu.
    std::string title_;
    std::string keyEquivalent_;
    std::optional<std::string> action_;
    std::weak_ptr<Target> target_;
    std::map<const void*, std::shared_ptr<void>> associatedObjects_;
};

} // namespace kolvane
