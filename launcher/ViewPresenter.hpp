#pragma once

#include "KolvaneCommands/API/UI/KolvaneViewState.hpp"
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/Value.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace kolvane::launcher {

// What the headless launcher shows of a command's view, and the part of a
// window that a person would click and type into. It keeps the state of the
// last render and what the user chose in it (selected item, search text, form
// values). Used on the main thread only.
class ViewPresenter {
  public:
    // Replaces the shown state with the one a render produced. What the user chose
    // survives a render of the same view (same kind, node id and path) unless the
    // render changed it: the selection when the patch touches "selectedItemId", an
    // edited form value when the patch touches that item's "value".
    void setState(KolvaneViewState state);
    bool hasState() const { return state_.has_value(); }

    // The shown state: as one JSON object (the fields of a "render" line, without
    // "type"), and as a readable outline for people (lines without a final line break).
    Value renderValue() const;
    std::string renderText() const;

    // Runs one view input event (an object with "event": search, select, action,
    // submenu, set, submit, dropdown, suggestions, view or status) through the view
    // models' own closures. `done` is called exactly once: with the answer the
    // command gave when the event expects one, with no value when it expects none,
    // or with a failure for an event that does not fit the shown view; in every
    // case only once the command has answered each event that the handlers sent it
    // (ViewEventAnswer), so that what it did in reply has been sent before. Events
    // that wait for the command complete on the thread on which its answer
    // arrives; they use copies of what they need and never touch the presenter then.
    void handle(const ValueMap& event, Completion<std::optional<Value>> done);

    // Asks the command for the selected list item's actions, which a window shows
    // beside the item; empty when no selected item has actions. The request holds
    // a copy of the item: it may be made after later renders.
    std::function<void(ListViewItemModel::ActionsCompletion)> selectedItemActionsRequest() const;

    // Tells the command that its view is in front: sends "active" to the command
    // view's status callback, once over the presenter's life, the first time it is
    // called with a shown state (the launcher calls it after the first render).
    void activate();

  private:
    using Done = Completion<std::optional<Value>>;

    ViewModel* shownModel();
    const ViewModel* shownModel() const;
    Result<ListViewModel*> shownList(std::string_view event);
    Result<FormViewModel*> shownForm(std::string_view event);
    Result<CommandViewModel*> commandView(std::string_view event);
    const ListViewItemModel* selectedItem() const;
    void keepChoices(bool sameView);

    void search(const ValueMap& event, Done done);
    void select(const ValueMap& event, Done done);
    void action(const ValueMap& event, Done done);
    void submenu(const ValueMap& event, Done done);
    void set(const ValueMap& event, Done done);
    void submit(const ValueMap& event, Done done);
    void dropdown(const ValueMap& event, Done done);
    void suggestions(const ValueMap& event, Done done);
    void view(const ValueMap& event, Done done);
    void status(const ValueMap& event, Done done);

    std::optional<KolvaneViewState> state_;
    // What the user chose in the shown view; reset when another view is shown.
    std::string shownIdentity_;
    std::string searchText_;
    std::optional<std::string> selectedItemId_;
    bool selectionCleared_ = false;
    std::map<std::string, Value> editedValues_; // by form item id
    bool activated_ = false;
};

} // namespace kolvane::launcher
