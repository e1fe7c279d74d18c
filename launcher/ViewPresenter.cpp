// How the headless launcher stands in for a window. Choices that a window would
// make on its own, fixed here:
// - The shown view is the command view's selected child (or the root itself when
//   the root is no command view).
// - A list selects the item named by its "selectedItemId" when the render changes
//   it (or the view is new), else keeps the user's choice while that item is still
//   listed, else its first item; {"event": "select", "id": null} clears it.
// - An action item's or a form button's onAction receives the selected list item's
//   id ("" when none); a submenu, a drop-down menu and token suggestions receive
//   the typed "text" ("" when none is given).
// - "action" first asks the selected item for its actions and runs the onAction of
//   the first item whose "id" (when the event names one) or "title" matches; else
//   the same among the view's own panel, then the form's buttons (by title).
// - "set" keeps the value's JSON type; a checkbox takes true or false and reports
//   it through its onChange; a date picker takes ISO 8601 text (or null) and keeps
//   it as ISO 8601 UTC text with milliseconds. Edited values survive renders of
//   the same form unless the render changes that item's "value".
// - "submit" sends the form's input without the items that have no value.
// - "view" calls onSelectedViewChange with a tag of one of the command view's
//   children; "status" calls onStatusChange with "active" or "background";
//   activate() sends "active" once, after the first render.
// - An event that does not fit the shown view fails with a message that says why.
#include "launcher/ViewPresenter.hpp"

#include "launcher/ViewDate.hpp"
#include "launcher/ViewEventAnswer.hpp"
#include "launcher/ViewOutline.hpp"

#include <fmt/format.h>

#include <utility>
#include <variant>
#include <vector>

namespace kolvane::launcher {
namespace {

std::unexpected<KolvaneError> failure(std::string message) {
    return std::unexpected(KolvaneError(std::move(message)));
}

const Value* field(const ValueMap& event, std::string_view key) {
    auto found = event.find(key);
    return found == event.end() ? nullptr : &found->second;
}

Result<std::string> requiredText(const ValueMap& event, std::string_view key, std::string_view name) {
    if (const auto* value = field(event, key))
        if (const auto* text = value->asString()) return *text;
    return failure(fmt::format("The {} event needs a text \"{}\"", name, key));
}

std::string typedText(const ValueMap& event) {
    const auto* value = field(event, "text");
    return value && value->asString() ? *value->asString() : std::string();
}

// An id as the list reads one: an integer becomes its decimal text.
std::optional<std::string> idText(const Value& value) {
    if (auto number = value.asInteger()) return std::to_string(*number);
    if (const auto* text = value.asString()) return *text;
    return std::nullopt;
}

// The action an event names, by "id" when it gives one, else by "title".
struct ActionTarget {
    std::optional<std::string> id;
    std::string title;

    static Result<ActionTarget> make(const ValueMap& event, std::string_view name) {
        if (const auto* value = field(event, "id"))
            if (auto id = idText(*value)) return ActionTarget{std::move(id), {}};
        if (const auto* value = field(event, "title"))
            if (const auto* title = value->asString()) return ActionTarget{std::nullopt, *title};
        return failure(fmt::format("The {} event needs a text \"title\" or \"id\"", name));
    }
    std::string name() const { return id ? fmt::format("with id '{}'", *id) : fmt::format("'{}'", title); }
    bool matches(const ActionItemViewModel& item) const { return id ? item.id == id : item.title == title; }
    bool matches(const FormItemButtonViewModel& button) const {
        return id ? button.id == *id : button.buttonTitle == title || button.title == title;
    }
};

using FoundAction = std::variant<ActionItemViewModel, FormItemButtonViewModel>;

std::optional<ActionItemViewModel> findAction(const ActionPanelViewModel& panel, const ActionTarget& target) {
    for (const auto& section : panel.sections)
        for (const auto& item : section.items)
            if (target.matches(item)) return item;
    return std::nullopt;
}

// What the shown view offers besides the selected item's actions, copied so that
// an answer arriving later on another thread needs nothing of the presenter.
struct ViewActions {
    std::optional<ActionPanelViewModel> panel;
    std::vector<FormItemButtonViewModel> buttons;

    Result<FoundAction> find(const ActionTarget& target, const std::optional<KolvaneError>& itemFailure) const {
        if (panel)
            if (auto item = findAction(*panel, target)) return FoundAction(std::move(*item));
        for (const auto& button : buttons)
            if (target.matches(button)) return FoundAction(button);
        if (itemFailure)
            return failure(fmt::format("No action {} (the selected item's actions failed: {})", target.name(),
                                       itemFailure->errorDescription()));
        return failure(fmt::format("No action {}", target.name()));
    }
};

ViewActions viewActions(const ViewModel* shown) {
    ViewActions actions;
    if (!shown) return actions;
    std::visit(
        [&actions](const auto& model) {
            using Model = std::decay_t<decltype(model)>;
            if constexpr (std::is_same_v<Model, ListViewModel> || std::is_same_v<Model, DetailViewModel> ||
                          std::is_same_v<Model, FormViewModel>)
                actions.panel = model.actions;
            if constexpr (std::is_same_v<Model, FormViewModel>) {
                for (const auto& item : model.items)
                    if (const auto* button = item.template as<FormItemButtonViewModel>())
                        actions.buttons.push_back(*button);
            }
        },
        shown->storage());
    return actions;
}

// The action `target` names: among the selected item's actions (asked of the
// command), else among the view's own.
void resolveAction(ViewActions actions, const ListViewItemModel* selected, ActionTarget target,
                   Completion<FoundAction> found) {
    if (!selected || !selected->actions) return found(actions.find(target, std::nullopt));
    ListViewItemModel item = *selected;
    item.actions(item, [target = std::move(target), actions = std::move(actions),
                        found = std::move(found)](Result<std::optional<ActionPanelViewModel>> panel) mutable {
        if (panel && *panel)
            if (auto action = findAction(**panel, target)) return found(FoundAction(std::move(*action)));
        found(actions.find(target, panel ? std::nullopt : std::optional(panel.error())));
    });
}

// Answers a request for a panel (submenu, drop-down menu): the panel, or null when the command gave none.
Completion<std::optional<ActionPanelViewModel>> panelAnswer(Completion<std::optional<Value>> done) {
    return [done = std::move(done)](Result<std::optional<ActionPanelViewModel>> panel) mutable {
        if (!panel) return done(std::unexpected(std::move(panel).error()));
        done(*panel ? ViewOutline::panelValue(**panel) : Value());
    };
}

bool storesValue(const FormItemViewModel& item) {
    return !item.as<FormItemButtonViewModel>() && !item.as<FormItemSeparatorViewModel>();
}

FormItemViewModel* editableItem(FormViewModel& form, const std::string& id) {
    for (auto& item : form.items)
        if (storesValue(item) && item.id() == id) return &item;
    return nullptr;
}

const ListViewItemModel* findItem(const ListViewModel& list, const std::string& id) {
    for (const auto& section : list.sections)
        for (const auto& item : section.items)
            if (item.id == id) return &item;
    return nullptr;
}

const ListViewItemModel* firstItem(const ListViewModel& list) {
    for (const auto& section : list.sections)
        if (!section.items.empty()) return &section.items.front();
    return nullptr;
}

std::string identity(const ViewModel* model) {
    if (!model) return {};
    return fmt::format("{}\n{}\n{}", rawValue(model->kind()), model->nodeId(), model->path());
}

} // namespace

ViewModel* ViewPresenter::shownModel() {
    return const_cast<ViewModel*>(std::as_const(*this).shownModel());
}

const ViewModel* ViewPresenter::shownModel() const {
    if (!state_) return nullptr;
    if (const auto* command = state_->model.as<CommandViewModel>()) return command->currentModel();
    return &state_->model;
}

void ViewPresenter::setState(KolvaneViewState state) {
    const bool hadState = state_.has_value();
    state_ = std::move(state);
    auto shown = identity(shownModel());
    keepChoices(hadState && shown == shownIdentity_);
    shownIdentity_ = std::move(shown);
}

void ViewPresenter::keepChoices(bool sameView) {
    if (!sameView) {
        searchText_.clear();
        selectedItemId_.reset();
        selectionCleared_ = false;
        editedValues_.clear();
    }
    auto* shown = shownModel();
    if (!shown) return;
    const auto& patch = state_->patch;
    if (auto* list = shown->as<ListViewModel>()) {
        list->applyPatch(patch);
        if ((!sameView || list->updatesInfo->newSelectedItem) && list->selectedItemId &&
            findItem(*list, *list->selectedItemId)) {
            selectedItemId_ = list->selectedItemId;
            selectionCleared_ = false;
        }
        if (selectedItemId_ && !findItem(*list, *selectedItemId_)) selectedItemId_.reset();
        if (!selectedItemId_ && !selectionCleared_)
            if (const auto* first = firstItem(*list)) selectedItemId_ = first->id;
    } else if (auto* form = shown->as<FormViewModel>()) {
        form->applyPatch(patch);
        for (auto edited = editedValues_.begin(); edited != editedValues_.end();) {
            auto* item = editableItem(*form, edited->first);
            if (!item || patch.contains(item->node().path, "value", ViewPatchKind::any())) {
                edited = editedValues_.erase(edited);
                continue;
            }
            item->setValue(edited->second);
            ++edited;
        }
    } else if (auto* detail = shown->as<DetailViewModel>()) {
        detail->applyPatch(patch);
    }
}

Value ViewPresenter::renderValue() const {
    if (!state_) return Value(ValueMap{{"view", Value()}});
    return ViewOutline::value(state_->model, {searchText_, selectedItemId_});
}

std::string ViewPresenter::renderText() const {
    return ViewOutline::text(renderValue());
}

std::function<void(ListViewItemModel::ActionsCompletion)> ViewPresenter::selectedItemActionsRequest() const {
    const auto* item = selectedItem();
    if (!item || !item->actions) return nullptr;
    return
        [item = *item](ListViewItemModel::ActionsCompletion completion) { item.actions(item, std::move(completion)); };
}

void ViewPresenter::activate() {
    if (activated_ || !state_) return;
    activated_ = true;
    if (const auto* command = state_->model.as<CommandViewModel>())
        if (auto onStatusChange = command->onStatusChange) onStatusChange(CommandViewModel::Status::active);
}

void ViewPresenter::handle(const ValueMap& event, Done done) {
    using Handler = void (ViewPresenter::*)(const ValueMap&, Done);
    static constexpr std::pair<std::string_view, Handler> handlers[] = {
        {"search", &ViewPresenter::search},     {"select", &ViewPresenter::select},
        {"action", &ViewPresenter::action},     {"submenu", &ViewPresenter::submenu},
        {"set", &ViewPresenter::set},           {"submit", &ViewPresenter::submit},
        {"dropdown", &ViewPresenter::dropdown}, {"suggestions", &ViewPresenter::suggestions},
        {"view", &ViewPresenter::view},         {"status", &ViewPresenter::status},
    };
    auto name = requiredText(event, "event", "view");
    if (!name) return done(std::unexpected(KolvaneError("A view event needs a text \"event\"")));
    for (const auto& [known, handler] : handlers) {
        if (known != *name) continue;
        if (!state_) return done(failure(fmt::format("The {} event needs a view, but none is shown yet", *name)));
        // The answer waits for the command's answers to what the handlers send.
        auto answer = ViewEventAnswer::make(std::move(done));
        ViewCallback::ReplyScope replies([answer] { return answer->expectReply(); });
        return (this->*handler)(event, answer->outcome());
    }
    done(failure(fmt::format("Unknown view event '{}'", *name)));
}

namespace {

std::string shownDescription(const ViewModel* shown) {
    return shown ? fmt::format("the shown view is a {}", rawValue(shown->kind())) : "no view is shown";
}

} // namespace

Result<ListViewModel*> ViewPresenter::shownList(std::string_view event) {
    auto* shown = shownModel();
    if (shown)
        if (auto* list = shown->as<ListViewModel>()) return list;
    return failure(fmt::format("The {} event needs a list, but {}", event, shownDescription(shown)));
}

Result<FormViewModel*> ViewPresenter::shownForm(std::string_view event) {
    auto* shown = shownModel();
    if (shown)
        if (auto* form = shown->as<FormViewModel>()) return form;
    return failure(fmt::format("The {} event needs a form, but {}", event, shownDescription(shown)));
}

Result<CommandViewModel*> ViewPresenter::commandView(std::string_view event) {
    if (auto* command = state_->model.as<CommandViewModel>()) return command;
    return failure(fmt::format("The {} event needs a command view, but the root view is a {}", event,
                               rawValue(state_->model.kind())));
}

const ListViewItemModel* ViewPresenter::selectedItem() const {
    const auto* shown = shownModel();
    const auto* list = shown ? shown->as<ListViewModel>() : nullptr;
    return list && selectedItemId_ ? findItem(*list, *selectedItemId_) : nullptr;
}

void ViewPresenter::search(const ValueMap& event, Done done) {
    auto list = shownList("search");
    if (!list) return done(std::unexpected(list.error()));
    auto text = requiredText(event, "text", "search");
    if (!text) return done(std::unexpected(text.error()));
    if ((*list)->searchBarHidden) return done(failure("The list hides its search bar"));
    searchText_ = *text;
    if (auto onSearchTextChange = (*list)->onSearchTextChange) onSearchTextChange(*text);
    done(std::nullopt);
}

void ViewPresenter::select(const ValueMap& event, Done done) {
    auto list = shownList("select");
    if (!list) return done(std::unexpected(list.error()));
    const auto* value = field(event, "id");
    std::optional<std::string> id;
    if (value && !value->isNull()) id = idText(*value);
    if (!value || (!value->isNull() && !id))
        return done(failure("The select event needs \"id\": a list item's id, or null to clear the selection"));
    if (id && !findItem(**list, *id)) return done(failure(fmt::format("No list item with id '{}'", *id)));
    selectedItemId_ = id;
    selectionCleared_ = !id;
    if (auto onSelectItem = (*list)->onSelectItem) onSelectItem(id);
    done(std::nullopt);
}

void ViewPresenter::action(const ValueMap& event, Done done) {
    auto target = ActionTarget::make(event, "action");
    if (!target) return done(std::unexpected(target.error()));
    // Runs on the thread of the command's answer when the selected item's actions
    // had to be asked for: the event's replies are collected there too.
    auto run = [target = *target, argument = selectedItemId_.value_or(""), replies = ViewCallback::ReplyScope::active(),
                done = std::move(done)](Result<FoundAction> found) mutable {
        if (!found) return done(std::unexpected(found.error()));
        auto onAction = std::visit([](const auto& action) { return action.onAction; }, *found);
        if (!onAction) return done(failure(fmt::format("Action {} has nothing to run", target.name())));
        ViewCallback::ReplyScope scope(std::move(replies));
        onAction(argument);
        done(std::nullopt);
    };
    resolveAction(viewActions(shownModel()), selectedItem(), *target, std::move(run));
}

void ViewPresenter::submenu(const ValueMap& event, Done done) {
    auto target = ActionTarget::make(event, "submenu");
    if (!target) return done(std::unexpected(target.error()));
    auto open = [target = *target, text = typedText(event), done = std::move(done)](Result<FoundAction> found) mutable {
        if (!found) return done(std::unexpected(found.error()));
        const auto* item = std::get_if<ActionItemViewModel>(&*found);
        if (!item || !item->submenu) return done(failure(fmt::format("Action {} has no submenu", target.name())));
        // The returned handle withdraws nothing; the answer comes either way.
        item->submenu(text, panelAnswer(std::move(done)));
    };
    resolveAction(viewActions(shownModel()), selectedItem(), *target, std::move(open));
}

void ViewPresenter::set(const ValueMap& event, Done done) {
    auto form = shownForm("set");
    if (!form) return done(std::unexpected(form.error()));
    auto id = requiredText(event, "id", "set");
    if (!id) return done(std::unexpected(id.error()));
    const auto* given = field(event, "value");
    if (!given) return done(failure("The set event needs a \"value\""));
    auto* item = editableItem(**form, *id);
    if (!item) return done(failure(fmt::format("No form item with id '{}' takes a value", *id)));
    Value value = *given;
    std::function<void(bool)> onChange;
    if (const auto* checkbox = item->as<FormItemCheckboxViewModel>()) {
        if (!value.isBool()) return done(failure(fmt::format("The checkbox '{}' takes true or false", *id)));
        onChange = checkbox->onChange;
    } else if (item->as<FormItemDatePickerViewModel>() && !value.isNull()) {
        auto date = value.asString() ? ViewDate::normalized(*value.asString()) : std::nullopt;
        if (!date)
            return done(failure(
                fmt::format("The date picker '{}' takes an ISO 8601 date or null, not {}", *id, value.toJSON())));
        value = Value(std::move(*date));
    }
    item->setValue(value);
    editedValues_.insert_or_assign(*id, value);
    if (onChange) onChange(*value.asBool());
    done(std::nullopt);
}

void ViewPresenter::submit(const ValueMap&, Done done) {
    auto form = shownForm("submit");
    if (!form) return done(std::unexpected(form.error()));
    auto onSubmit = (*form)->onSubmit;
    if (!onSubmit) return done(failure("The form has no submit action"));
    auto input = (*form)->input();
    std::erase_if(input, [](const auto& entry) { return !entry.second.has_value(); });
    onSubmit(input);
    done(std::nullopt);
}

void ViewPresenter::dropdown(const ValueMap& event, Done done) {
    auto form = shownForm("dropdown");
    if (!form) return done(std::unexpected(form.error()));
    auto id = requiredText(event, "id", "dropdown");
    if (!id) return done(std::unexpected(id.error()));
    for (const auto& item : (*form)->items) {
        const auto* dropDown = item.as<FormItemDropDownViewModel>();
        if (!dropDown || dropDown->id != *id) continue;
        auto menu = dropDown->menu;
        if (!menu) return done(failure(fmt::format("The drop-down '{}' has no menu", *id)));
        menu(typedText(event), panelAnswer(std::move(done)));
        return;
    }
    done(failure(fmt::format("No drop-down with id '{}' in the form", *id)));
}

void ViewPresenter::suggestions(const ValueMap& event, Done done) {
    auto form = shownForm("suggestions");
    if (!form) return done(std::unexpected(form.error()));
    auto id = requiredText(event, "id", "suggestions");
    if (!id) return done(std::unexpected(id.error()));
    for (const auto& item : (*form)->items) {
        const auto* tokenEditor = item.as<FormItemTokenEditorViewModel>();
        if (!tokenEditor || tokenEditor->id != *id) continue;
        auto suggestions = tokenEditor->suggestions;
        if (!suggestions) return done(failure(fmt::format("The token editor '{}' has no suggestions", *id)));
        suggestions(typedText(event),
                    [done = std::move(done)](
                        Result<std::optional<std::vector<FormItemTokenEditorViewModel::Value>>> tokens) mutable {
                        if (!tokens) return done(std::unexpected(std::move(tokens).error()));
                        done(*tokens ? ViewOutline::tokensValue(**tokens) : Value());
                    });
        return;
    }
    done(failure(fmt::format("No token editor with id '{}' in the form", *id)));
}

void ViewPresenter::view(const ValueMap& event, Done done) {
    auto command = commandView("view");
    if (!command) return done(std::unexpected(command.error()));
    auto tag = requiredText(event, "tag", "view");
    if (!tag) return done(std::unexpected(tag.error()));
    bool known = false;
    for (const auto& child : (*command)->body)
        known = known || child.node().tag == *tag;
    if (!known) return done(failure(fmt::format("No view tagged '{}'", *tag)));
    if (auto onSelectedViewChange = (*command)->onSelectedViewChange) onSelectedViewChange(*tag);
    done(std::nullopt);
}

void ViewPresenter::status(const ValueMap& event, Done done) {
    auto command = commandView("status");
    if (!command) return done(std::unexpected(command.error()));
    const auto* value = field(event, "value");
    auto status = value && value->asString() ? commandViewStatusFromRawValue(*value->asString()) : std::nullopt;
    if (!status) return done(failure("The status event needs \"value\": \"active\" or \"background\""));
    if (auto onStatusChange = (*command)->onStatusChange) onStatusChange(*status);
    done(std::nullopt);
}

} // namespace kolvane::launcher
