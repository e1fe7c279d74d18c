/*
 * Turns a built view state into text by walking its model and calling the closures it meets. The
 * state has to be built with callback() of the same object, since that callback and the walk share
 * one event list. Each closure's events are moved from the list into the text right after the call
 * or when its answer arrives, so they stand below the closure that sent them. Answered panels are
 * walked like the list's own, submenus included.
 */
#pragma once
#include "KolvaneCommands/API/UI/KolvaneViewState.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kolvane::test {

// Everything a view can see of a render's state, as text: every model's
// fields, and every event its closures send when each is called (a request is
// answered at once with a small panel, whose model is written out too). Two
// states built for the same callback read the same when their outlines are
// equal.
class ViewStateOutline {
  public:
    // The callback to build a state with: notes each event in the outline.
    KolvaneAPI::Callback callback() const {
        // Captures the shared list and not the object, so copies of the callback stay valid after
        // the outline is gone.
        return [events = events_](Result<KolvaneAPI::CallbackParameters> parameters) {
            if (!parameters) {
                events->push_back("failed event: " + parameters.error().errorDescription());
                return;
            }
            // Noted before the completion runs, so the request's line comes ahead of whatever its
            // answer leads to. A mode of value 1 without data ends in "1 (absent)".
            events->push_back("event " + parameters->type + " " + std::to_string(static_cast<int>(parameters->mode)) +
                              " " + (parameters->data ? parameters->data->description() : "(absent)"));
            if (parameters->completion) parameters->completion(std::optional<Value>(answer()));
        };
    }

    std::string of(const Result<KolvaneViewState>& state) {
        // An error is returned as the whole outline, and no closure is called.
        if (!state) return "error: " + state.error().errorDescription();
        out_.clear();
        // The count is written even when it is zero, and the operations follow in their own order,
        // so a different order gives a different outline.
        line("patch " + std::to_string(state->patch.operations.size()));
        for (const auto& operation : state->patch.operations)
            line(" " + operation.path + " " + (operation.value ? operation.value->description() : "(absent)"));
        model(state->model);
        return out_;
    }

  private:
    // What the command answers to each request for a panel.
    static Value answer() {
        // One section with one action and no submenu: enough to have an answered panel's closure
        // called, without asking for a further panel.
        return Value(ValueMap{
            {"title", Value("Answered")},
            {"sections",
             Value(ValueList{Value(ValueMap{
                 {"items", Value(ValueList{Value(ValueMap{{"title", Value("Go")}, {"onAction", Value("go")}})})}})})}});
    }

    void line(const std::string& text) {
        out_ += text;
        out_ += '\n';
    }
    // Text is quoted so that an absent value, (none), differs from the text "(none)" and from an
    // empty string. URLs stay unquoted. The choice is made at compile time because the quoting
    // branch needs a type that joins to a string.
    template <typename T> static std::string optional(const std::optional<T>& value) {
        if (!value) return "(none)";
        if constexpr (std::is_same_v<T, URL>)
            return value->absoluteString();
        else
            return "\"" + *value + "\"";
    }
    // The events sent since the last call.
    void events() {
        // A closure that sent nothing adds no lines here. The list is emptied in place, because
        // the callbacks hold the same vector.
        for (auto& event : *events_)
            line("  " + event);
        events_->clear();
    }

    void node(const ViewModelNode& node) {
        line(std::string(rawValue(node.kind)) + " id " + node.id + " path " + node.path + " tag " + optional(node.tag) +
             " assets " + optional(node.assetURL));
    }
    void image(std::string_view name, const std::optional<CommandImage>& image) {
        if (!image) return line(std::string(name) + " (none)");
        // Missing options get their own words, so they differ from options that are there with
        // some mask.
        line(std::string(name) + " " + optional(image->imageData) + " " + optional(image->darkImageData) + " " +
             (image->options ? std::string(rawValue(image->options->mask)) : "(no options)"));
    }

    void model(const ViewModel& model) {
        // The local variable hides the method of the same name, hence the this-> in the call.
        if (const auto* list = model.as<ListViewModel>()) return this->list(*list);
        // Other kinds are built by the tree's builders alone: their header is enough.
        node(model.node());
    }

    void list(const ListViewModel& list) {
        node(list.node);
        // updatesInfo counts only as present (1) or absent (0); its contents are not written.
        line("title " + optional(list.navigationTitle) + " loading " + std::to_string(list.isLoading) + " hidden " +
             std::to_string(list.searchBarHidden) + " placeholder " + optional(list.searchBarPlaceholder) +
             " throttling " + std::to_string(list.throttlingEnabled) + " selected " + optional(list.selectedItemId) +
             " updates " + std::to_string(list.updatesInfo.has_value()));
        // The heading is written only for a closure that exists, so an absent closure and one that
        // sends nothing read differently.
        if (list.onSearchTextChange) {
            line("search");
            list.onSearchTextChange("typed");
            events();
        }
        if (list.onSelectItem) {
            line("select");
            // Tries both a selection and its clearing; one drain then writes the events of both,
            // in call order, under the same heading.
            list.onSelectItem("picked");
            list.onSelectItem(std::nullopt);
            events();
        }
        // The list's own panel is already in the model, while an item's panel has to be asked for
        // through its closure.
        if (list.actions) panel(*list.actions);
        for (const auto& section : list.sections) {
            node(section.node);
            line("section " + section.id + " " + optional(section.title) + " " + optional(section.subtitle));
            for (const auto& item : section.items)
                this->item(item);
        }
    }

    void item(const ListViewItemModel& item) {
        node(item.node);
        line("item " + item.id + " " + item.title + " " + optional(item.subtitle) + " " +
             optional(item.accessoryTitle) + " " + optional(item.index));
        image("icon", item.icon);
        image("accessory", item.accessoryIcon);
        if (!item.actions) return;
        line("actions");
        // The events are left to answered() to write; if the closure does not call back, they wait
        // for the next drain. The lambda holds this, so the outline must still exist when the
        // answer comes.
        item.actions(item, [this](Result<std::optional<ActionPanelViewModel>> panel) { answered(std::move(panel)); });
    }

    void answered(Result<std::optional<ActionPanelViewModel>> answer) {
        // Drained first, so the request's event stands above the panel it brought.
        events();
        if (!answer) return line("answer failed: " + answer.error().errorDescription());
        // The first dereference opens the result, the second the optional inside it: success
        // without a panel is a case of its own, apart from failure.
        if (!*answer) return line("answer without a panel");
        panel(**answer);
    }

    void panel(const ActionPanelViewModel& panel) {
        line("panel " + optional(panel.title));
        for (const auto& section : panel.sections) {
            line(" section " + optional(section.title));
            for (const auto& action : section.items) {
                line(" action " + optional(action.id) + " " + action.title + " assets " + optional(action.assetURL) +
                     " filter " + std::string(rawValue(action.submenuFilterBehaviour)));
                image(" icon", action.icon);
                if (action.shortcut) line(" shortcut " + action.shortcut->encoded().description());
                if (action.onAction) {
                    // Drained per action, before the submenu is opened, so its events do not mix
                    // with the submenu's request.
                    action.onAction("acted");
                    events();
                }
                if (action.submenu) {
                    line(" submenu");
                    auto cancellable =
                        action.submenu("sub", [this](Result<std::optional<ActionPanelViewModel>> submenu) {
                            answered(std::move(submenu));
                        });
                    (void)cancellable;
                }
            }
        }
    }

    // Made once and never replaced, so each callback handed out writes to the list that the walk
    // drains.
    std::shared_ptr<std::vector<std::string>> events_ = std::make_shared<std::vector<std::string>>();
    std::string out_;
};

} // namespace kolvane::test
