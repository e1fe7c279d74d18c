#pragma once
#include "KolvaneCommands/API/UI/KolvaneViewState.hpp"
#include "launcher/ViewPresenter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

inline void PrintTo(const Value& value, std::ostream* out) {
    *out << value.toJSON();
}

} // namespace kolvane

namespace kolvane::test {

inline Value json(std::string_view text) {
    auto value = Value::fromJSON(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : Value();
}

// A command view that shows `main` (tagged "main") and has a second child tagged "other".
inline std::string commandTree(std::string_view main) {
    return R"({"kind": "commandView", "nodeId": "root", "path": "",
        "selectedView": {"value": "main", "id": "view-changed"}, "onStatusChange": "status-changed",
        "body": [)" +
           std::string(main) + R"(,
            {"kind": "detailView", "nodeId": "other", "path": "/body/1", "tag": "other", "markdown": "Other"}]})";
}

inline constexpr std::string_view kList = R"({"kind": "listView", "nodeId": "list", "path": "/body/0", "tag": "main",
    "navigationTitle": "Cities", "searchBarPlaceholder": "Find a city",
    "onSearchTextChange": "search-changed", "onSelectItem": "item-selected", "selectedItemId": {"id": "selection-bound"},
    "actions": {"title": "Cities", "sections": [{"title": "General", "items": [
        {"id": "refresh", "title": "Refresh", "onAction": "refresh", "shortcut": {"modifiers": ["cmd"], "key": "r"}}]}]},
    "sections": [
        {"kind": "listViewSection", "nodeId": "s1", "path": "/body/0/sections/0", "id": 1, "title": "Europe",
         "subtitle": "Old world", "items": [
            {"kind": "listViewItem", "nodeId": "i1", "path": "/body/0/sections/0/items/0", "id": "paris",
             "title": "Paris", "subtitle": "France", "accessoryTitle": "12°", "actions": "paris-actions"},
            {"kind": "listViewItem", "nodeId": "i2", "path": "/body/0/sections/0/items/1", "id": "london",
             "title": "London"}]},
        {"kind": "listViewSection", "nodeId": "s2", "path": "/body/0/sections/1", "id": "asia", "items": [
            {"kind": "listViewItem", "nodeId": "i3", "path": "/body/0/sections/1/items/0", "id": 7, "title": "Tokyo",
             "accessoryIcon": {"imageData": "T"}}]}]})";

inline constexpr std::string_view kDetail = R"({"kind": "detailView", "nodeId": "detail", "path": "/body/0",
    "tag": "main", "navigationTitle": "Readme", "isLoading": true, "markdown": "# Hello\n\nWorld",
    "actions": {"sections": [{"items": [{"title": "Copy", "onAction": "copy"}]}]}})";

inline constexpr std::string_view kForm = R"({"kind": "formView", "nodeId": "form", "path": "/body/0", "tag": "main",
    "navigationTitle": "Profile", "submitTitle": "Save profile", "onSubmit": "submitted",
    "actions": {"sections": [{"items": [{"title": "Save", "onAction": "save"}, {"title": "More", "submenu": "more"}]}]},
    "items": [
        {"kind": "formViewTextField", "nodeId": "f1", "path": "/body/0/items/0", "id": "name", "title": "Name",
         "placeholder": "Your name"},
        {"kind": "formViewCheckbox", "nodeId": "f2", "path": "/body/0/items/1", "id": "agree",
         "checkboxTitle": "I agree", "value": false, "onChange": "agree-changed"},
        {"kind": "formViewDropdown", "nodeId": "f3", "path": "/body/0/items/2", "id": "colour", "title": "Colour",
         "value": "red", "menu": "colour-menu"},
        {"kind": "formViewSeparator", "nodeId": "f4", "path": "/body/0/items/3"},
        {"kind": "formViewTokenEditor", "nodeId": "f5", "path": "/body/0/items/4", "id": "tags", "title": "Tags",
         "suggestions": "tag-suggestions"},
        {"kind": "formViewDatePicker", "nodeId": "f6", "path": "/body/0/items/5", "id": "due", "title": "Due",
         "dateFormat": "date"},
        {"kind": "formViewButton", "nodeId": "f7", "path": "/body/0/items/6", "buttonTitle": "Send",
         "description": "Sends it", "onAction": "send"}]})";

// Stands in for the command behind a render: records every callback that the
// view models send and keeps the completions of those that wait for an answer
// (an item's actions, a submenu, a drop-down menu, token suggestions). Every
// other event is answered at once, as the command's API script answers one
// once its handler has returned.
class RecordingCommand {
  public:
    struct Sent {
        std::string type;
        std::optional<Value> data;
        bool operator==(const Sent&) const = default;
    };

    KolvaneAPI::Callback callback() const {
        return [state = state_](Result<KolvaneAPI::CallbackParameters> parameters) {
            ASSERT_TRUE(parameters);
            EXPECT_EQ(parameters->mode, CallbackMode::keepAlive) << parameters->type;
            state->sent.push_back({parameters->type, parameters->data});
            if (!parameters->completion) return;
            if (isRequest(parameters->type))
                state->waiting.push_back(std::move(parameters->completion));
            else
                parameters->completion(std::optional<Value>());
        };
    }
    const std::vector<Sent>& sent() const { return state_->sent; }
    std::size_t waiting() const { return state_->waiting.size(); }
    // Answers the oldest request that waits.
    void answer(Result<std::optional<Value>> answer) {
        ASSERT_FALSE(state_->waiting.empty());
        auto completion = std::move(state_->waiting.front());
        state_->waiting.erase(state_->waiting.begin());
        completion(std::move(answer));
    }

    // A render of the model with the patch, built as the render handler builds it.
    KolvaneViewState render(std::string_view model, std::string_view patch = "[]") const {
        ValueMap arguments{{"model", json(model)}, {"patch", json(patch)}};
        auto state = KolvaneViewState::make(std::move(arguments), std::nullopt, callback());
        EXPECT_TRUE(state) << (state ? "" : state.error().errorDescription());
        return std::move(*state);
    }

  private:
    // The events of the trees above that ask for an answer.
    static bool isRequest(std::string_view type) {
        constexpr std::string_view requests[] = {"paris-actions", "colour-menu", "more",
                                                 "move-menu",     "x",           "tag-suggestions"};
        return std::ranges::find(requests, type) != std::end(requests);
    }

    struct State {
        std::vector<Sent> sent;
        std::vector<KolvaneAPI::MessageCompletion> waiting;
    };
    // The tests run on one thread.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The outcome of one event: how often `done` was called and with what.
struct EventOutcome {
    int calls = 0;
    std::optional<Result<std::optional<Value>>> result;

    // "done" for success without a value, the answer's JSON, or "error: " and the message.
    std::string description() const {
        if (!result) return "(not completed)";
        if (!*result) return "error: " + result->error().errorDescription();
        return **result ? (**result)->toJSON() : "done";
    }
};

inline std::shared_ptr<EventOutcome> handle(launcher::ViewPresenter& presenter, std::string_view event) {
    auto outcome = std::make_shared<EventOutcome>();
    const auto value = json(event);
    presenter.handle(value.asMap() ? *value.asMap() : ValueMap{}, [outcome](Result<std::optional<Value>> result) {
        ++outcome->calls;
        outcome->result = std::move(result);
    });
    return outcome;
}

} // namespace kolvane::test
