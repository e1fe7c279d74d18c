/*
 * Sends JSON events to a ViewPresenter and checks which closures of the command are called, with
 * what payload and in what order, and how the event ends. RecordingCommand plays the command:
 * render() makes the state for setState(), sent() lists the calls, and answer() completes a
 * request that waits. The table tests share run(), which takes one EventCase through these steps.
 * The remaining tests call the presenter directly, to see what it does before a render and which
 * of the user's choices outlast the next one.
 */
#include "ViewTestSupport.hpp"

#include <gtest/gtest.h>

namespace kolvane::test {
namespace {

using Sent = RecordingCommand::Sent;

// Builds an expected call from JSON text. Without data the call carries no payload at all, which
// differs from a payload of JSON null.
Sent sent(std::string type, std::optional<std::string_view> data) {
    return {std::move(type), data ? std::optional(json(*data)) : std::nullopt};
}

std::string printed(const std::vector<Sent>& all) {
    std::string text;
    for (const auto& one : all)
        text += one.type + "(" + (one.data ? one.data->toJSON() : "-") + ") ";
    return text;
}

// Changes the first match only. A missing match is reported and leaves the text as it was, since
// replace() at npos would throw.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// One run of events on a fresh presenter, with the calls that the command should receive and how
// the last event should end. A case needs at least one event, because run() reads the outcome of
// the last one.
struct EventCase {
    std::string name;
    std::string model;
    // Handled in order; all but the last must succeed.
    std::vector<std::string> events;
    // Given in order to the requests that wait for the command.
    std::vector<Result<std::optional<Value>>> answers;
    // Calls expected from all the events together, in order; none may be missing or extra.
    std::vector<Sent> sent;
    std::string outcome; // of the last event
};

Result<std::optional<Value>> answer(std::string_view text) {
    return json(text);
}
Result<std::optional<Value>> failed(std::string message) {
    return std::unexpected(KolvaneError(std::move(message)));
}

// Renders the model, handles the events, answers the waiting requests and then compares the
// outcome and the recorded calls. The ASSERT inside leaves only this function, so the caller's
// loop goes on to the next case.
void run(const EventCase& c) {
    SCOPED_TRACE(c.name);
    RecordingCommand command;
    launcher::ViewPresenter presenter;
    presenter.setState(command.render(c.model));
    std::shared_ptr<EventOutcome> outcome;
    for (const auto& event : c.events) {
        // Checks the event before this one. Answers are handed out only after this loop, so an
        // event that needs one has to be the last of its case.
        if (outcome) {
            ASSERT_EQ(outcome->description(), "done") << "before " << event;
        }
        outcome = handle(presenter, event);
    }
    // An answer may lead to a further request: in the "Move" case the first answer names the
    // closure move-menu, which is then called and waits for the second answer. The outcome has to
    // stay open until the last one is given.
    for (const auto& given : c.answers) {
        EXPECT_EQ(outcome->calls, 0) << "completed before the command answered";
        command.answer(given);
    }
    EXPECT_EQ(command.waiting(), 0u);
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_EQ(outcome->description(), c.outcome);
    EXPECT_EQ(command.sent(), c.sent) << printed(command.sent());
}

// An action event looks first in the selected item's own actions, which it requests from the
// command, and then in the view's panel. The match is by title or by id, so the event with id
// "refresh" passes over the item's action that has only the title "Refresh" and runs the panel's
// one. The closure receives the id of the selected item, or an empty text if nothing is selected.
TEST(ViewPresenter, ListEventsCallTheListsClosures) {
    // Paris is selected from the start, so an action without an earlier select asks for the
    // actions of Paris.
    const auto list = commandTree(kList);
    // The payload of the paris-actions request: the whole item, with null for the fields that have
    // no value.
    const std::string paris = R"({"id": "paris", "title": "Paris", "subtitle": "France", "accessoryTitle": "12°",
                                  "icon": null, "accessoryIcon": null, "index": null})";
    // A failed request for the item's actions does not fail the event by itself: "Refresh" is
    // still found in the panel, and the failure is named only when nothing matches, as for "Nope".
    // An event with a missing field, an unknown id or an unknown tag calls no closure. A submenu
    // answer comes back in the outcome as plain data: the integer id 1 becomes "1" and the closure
    // x becomes true.
    const EventCase cases[] = {
        {"search", list, {R"({"event": "search", "text": "par"})"}, {}, {sent("search-changed", "\"par\"")}, "done"},
        {"select reports to the binding, then to onSelectItem",
         list,
         {R"({"event": "select", "id": "london"})"},
         {},
         {sent("selection-bound", "\"london\""), sent("item-selected", "\"london\"")},
         "done"},
        {"an integer id reads as its text",
         list,
         {R"({"event": "select", "id": 7})"},
         {},
         {sent("selection-bound", "\"7\""), sent("item-selected", "\"7\"")},
         "done"},
        {"clearing the selection sends no payload",
         list,
         {R"({"event": "select", "id": null})"},
         {},
         {sent("selection-bound", std::nullopt), sent("item-selected", std::nullopt)},
         "done"},
        {"action asks the selected item for its actions and runs the matching one with the item's id",
         list,
         {R"({"event": "action", "title": "Open"})"},
         {answer(R"({"sections": [{"items": [{"title": "Copy", "onAction": "copy"},
                                             {"title": "Open", "onAction": "open"}]}]})")},
         {sent("paris-actions", paris), sent("open", "\"paris\"")},
         "done"},
        {"action by id finds the view's panel when the item's actions lack it",
         list,
         {R"({"event": "select", "id": "paris"})", R"({"event": "action", "id": "refresh"})"},
         {answer(R"({"sections": [{"items": [{"title": "Refresh", "onAction": "wrong"}]}]})")},
         {sent("selection-bound", "\"paris\""), sent("item-selected", "\"paris\""), sent("paris-actions", paris),
          sent("refresh", "\"paris\"")},
         "done"},
        {"an item without actions goes straight to the view's panel",
         list,
         {R"({"event": "select", "id": "london"})", R"({"event": "action", "title": "Refresh"})"},
         {},
         {sent("selection-bound", "\"london\""), sent("item-selected", "\"london\""), sent("refresh", "\"london\"")},
         "done"},
        {"with nothing selected, onAction receives an empty text",
         list,
         {R"({"event": "select", "id": null})", R"({"event": "action", "title": "Refresh"})"},
         {},
         {sent("selection-bound", std::nullopt), sent("item-selected", std::nullopt), sent("refresh", "\"\"")},
         "done"},
        {"a failed item request still finds the view's actions",
         list,
         {R"({"event": "action", "title": "Refresh"})"},
         {failed("busy")},
         {sent("paris-actions", paris), sent("refresh", "\"paris\"")},
         "done"},
        {"a failed item request is named when nothing matches",
         list,
         {R"({"event": "action", "title": "Nope"})"},
         {failed("busy")},
         {sent("paris-actions", paris)},
         "error: No action 'Nope' (the selected item's actions failed: busy)"},
        {"submenu of an item's action answers with the command's panel",
         list,
         {R"({"event": "submenu", "title": "Move", "text": "fo"})"},
         {answer(R"({"sections": [{"items": [{"title": "Move", "submenu": "move-menu"}]}]})"),
          answer(R"({"title": "To", "sections": [{"items": [{"id": 1, "title": "Folder", "submenu": "x"}]}]})")},
         {sent("paris-actions", paris), sent("move-menu", "\"fo\"")},
         R"({"sections":[{"items":[{"id":"1","submenu":true,"title":"Folder"}]}],"title":"To"})"},
        {"an action without submenu",
         list,
         {R"({"event": "select", "id": "london"})", R"({"event": "submenu", "title": "Refresh"})"},
         {},
         {sent("selection-bound", "\"london\""), sent("item-selected", "\"london\"")},
         "error: Action 'Refresh' has no submenu"},
        {"select of an unknown item",
         list,
         {R"({"event": "select", "id": "rome"})"},
         {},
         {},
         "error: No list item with id 'rome'"},
        {"select without id",
         list,
         {R"({"event": "select"})"},
         {},
         {},
         "error: The select event needs \"id\": a list item's id, or null to clear the selection"},
        {"action without title or id",
         list,
         {R"({"event": "action", "title": 3})"},
         {},
         {},
         "error: The action event needs a text \"title\" or \"id\""},
        {"search without text",
         list,
         {R"({"event": "search"})"},
         {},
         {},
         "error: The search event needs a text \"text\""},
        {"a form event on a list",
         list,
         {R"({"event": "set", "id": "name", "value": 1})"},
         {},
         {},
         "error: The set event needs a form, but the shown view is a listView"},
        {"view", list, {R"({"event": "view", "tag": "other"})"}, {}, {sent("view-changed", "\"other\"")}, "done"},
        {"view with an unknown tag",
         list,
         {R"({"event": "view", "tag": "third"})"},
         {},
         {},
         "error: No view tagged 'third'"},
        {"status",
         list,
         {R"({"event": "status", "value": "background"})"},
         {},
         {sent("status-changed", "\"background\"")},
         "done"},
        {"status with an unknown value",
         list,
         {R"({"event": "status", "value": "asleep"})"},
         {},
         {},
         "error: The status event needs \"value\": \"active\" or \"background\""},
        {"unknown event", list, {R"({"event": "jump"})"}, {}, {}, "error: Unknown view event 'jump'"},
        {"no event name", list, {R"({"text": "a"})"}, {}, {}, "error: A view event needs a text \"event\""},
    };
    for (const auto& c : cases)
        run(c);
}

// Edits are kept in the presenter: setting the text field, token editor, drop-down or date picker
// calls nothing until submit, while the checkbox reports its change at once. Submit sends the
// current values by id and leaves out items that never had one; a value set to null is sent as
// null.
TEST(ViewPresenter, FormEventsCallTheFormsClosures) {
    const auto form = commandTree(kForm);
    // 10:30:05.25 at +01:00 is sent as 09:30:05.250Z. An answer of the wrong shape, such as a
    // token without a title, completes the event with null, while a failed request fails it with
    // the command's message. If the event has no text, the closure for a submenu or for
    // suggestions gets an empty one.
    const EventCase cases[] = {
        {"submit leaves out the items without a value",
         form,
         {R"({"event": "submit"})"},
         {},
         {sent("submitted", R"({"agree": false, "colour": "red"})")},
         "done"},
        {"set values keep their JSON types",
         form,
         {R"({"event": "set", "id": "name", "value": "Ann"})", R"({"event": "set", "id": "tags", "value": ["a", 2]})",
          R"({"event": "set", "id": "colour", "value": null})", R"({"event": "submit"})"},
         {},
         {sent("submitted", R"({"agree": false, "colour": null, "name": "Ann", "tags": ["a", 2]})")},
         "done"},
        {"a date picker's value becomes ISO 8601 UTC text with milliseconds",
         form,
         {R"({"event": "set", "id": "due", "value": "2026-12-17T10:30:05.25+01:00"})", R"({"event": "submit"})"},
         {},
         {sent("submitted", R"({"agree": false, "colour": "red", "due": "2026-12-17T09:30:05.250Z"})")},
         "done"},
        {"a checkbox reports its new value",
         form,
         {R"({"event": "set", "id": "agree", "value": true})", R"({"event": "submit"})"},
         {},
         {sent("agree-changed", "true"), sent("submitted", R"({"agree": true, "colour": "red"})")},
         "done"},
        {"a checkbox takes only booleans",
         form,
         {R"({"event": "set", "id": "agree", "value": "yes"})"},
         {},
         {},
         "error: The checkbox 'agree' takes true or false"},
        {"a date picker takes only dates",
         form,
         {R"({"event": "set", "id": "due", "value": "2026-02-30"})"},
         {},
         {},
         "error: The date picker 'due' takes an ISO 8601 date or null, not \"2026-02-30\""},
        {"set of an unknown item",
         form,
         {R"({"event": "set", "id": "age", "value": 3})"},
         {},
         {},
         "error: No form item with id 'age' takes a value"},
        {"set without value",
         form,
         {R"({"event": "set", "id": "name"})"},
         {},
         {},
         "error: The set event needs a \"value\""},
        {"a form button runs with an empty text",
         form,
         {R"({"event": "action", "title": "Send"})"},
         {},
         {sent("send", "\"\"")},
         "done"},
        {"the form's panel", form, {R"({"event": "action", "title": "Save"})"}, {}, {sent("save", "\"\"")}, "done"},
        {"an action that only opens a submenu",
         form,
         {R"({"event": "action", "title": "More"})"},
         {},
         {},
         "error: Action 'More' has nothing to run"},
        {"submenu of the form's panel",
         form,
         {R"({"event": "submenu", "title": "More", "text": "x"})"},
         {answer(R"({"sections": []})")},
         {sent("more", "\"x\"")},
         R"({"sections":[]})"},
        {"a submenu answer that is no panel answers null",
         form,
         {R"({"event": "submenu", "title": "More"})"},
         {answer(R"("nothing")")},
         {sent("more", "\"\"")},
         "null"},
        {"a failed submenu answer fails the event",
         form,
         {R"({"event": "submenu", "title": "More"})"},
         {failed("no menu today")},
         {sent("more", "\"\"")},
         "error: no menu today"},
        {"dropdown answers with the menu",
         form,
         {R"({"event": "dropdown", "id": "colour", "text": "re"})"},
         {answer(R"({"sections": [{"items": [{"id": "red", "title": "Red"}]}]})")},
         {sent("colour-menu", "\"re\"")},
         R"({"sections":[{"items":[{"id":"red","title":"Red"}]}]})"},
        {"dropdown of an unknown item",
         form,
         {R"({"event": "dropdown", "id": "name"})"},
         {},
         {},
         "error: No drop-down with id 'name' in the form"},
        {"suggestions answer with the tokens",
         form,
         {R"({"event": "suggestions", "id": "tags", "text": "a"})"},
         {answer(R"([{"id": "a", "title": "Alpha", "style": {"badgeColor": "red"}}, {"id": "b", "title": "Beta"}])")},
         {sent("tag-suggestions", "\"a\"")},
         R"([{"id":"a","style":{"badgeColor":"red"},"title":"Alpha"},{"id":"b","title":"Beta"}])"},
        {"suggestions that cannot be read answer null",
         form,
         {R"({"event": "suggestions", "id": "tags"})"},
         {answer(R"([{"id": "a"}])")},
         {sent("tag-suggestions", "\"\"")},
         "null"},
        {"a list event on a form",
         form,
         {R"({"event": "select", "id": "a"})"},
         {},
         {},
         "error: The select event needs a list, but the shown view is a formView"},
    };
    for (const auto& c : cases)
        run(c);
}

TEST(ViewPresenter, EventsOutsideACommandView) {
    // The detail view is the root itself, without a command view around it. It has no list
    // selection, so its action receives an empty text.
    const std::string detail = R"({"kind": "detailView", "nodeId": "d", "path": "",
        "actions": {"sections": [{"items": [{"title": "Copy", "onAction": "copy"}]}]}})";
    // The status event is checked against the root view and the submit event against the shown
    // one, and the messages say which. A form without a submit callback and a list with a hidden
    // search bar refuse their events even though the kind of view is right.
    const EventCase cases[] = {
        {"the detail's panel", detail, {R"({"event": "action", "title": "Copy"})"}, {}, {sent("copy", "\"\"")}, "done"},
        {"status needs a command view",
         detail,
         {R"({"event": "status", "value": "active"})"},
         {},
         {},
         "error: The status event needs a command view, but the root view is a detailView"},
        {"submit needs a form",
         detail,
         {R"({"event": "submit"})"},
         {},
         {},
         "error: The submit event needs a form, but the shown view is a detailView"},
        {"a form without submit callback",
         R"({"kind": "formView", "nodeId": "f", "path": "", "items": []})",
         {R"({"event": "submit"})"},
         {},
         {},
         "error: The form has no submit action"},
        {"a list without search bar",
         R"({"kind": "listView", "nodeId": "l", "path": "", "searchBarHidden": true})",
         {R"({"event": "search", "text": "a"})"},
         {},
         {},
         "error: The list hides its search bar"},
    };
    for (const auto& c : cases)
        run(c);
}

TEST(ViewPresenter, EventsBeforeAnyRenderFail) {
    // setState() is not called, so the event has to fail at once instead of waiting for a view.
    launcher::ViewPresenter presenter;
    auto outcome = handle(presenter, R"({"event": "search", "text": "a"})");
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_EQ(outcome->description(), "error: The search event needs a view, but none is shown yet");
}

TEST(ViewPresenter, ActivateSendsActiveOnce) {
    RecordingCommand command;
    launcher::ViewPresenter presenter;
    presenter.activate(); // nothing shown yet: nothing to tell
    // The call above must not use up the one report, which is still due once a view is shown.
    presenter.setState(command.render(commandTree(kDetail)));
    presenter.activate();
    presenter.activate();
    // Rendering the same tree again does not make the report due anew.
    presenter.setState(command.render(commandTree(kDetail)));
    presenter.activate();
    EXPECT_EQ(command.sent(), (std::vector<Sent>{sent("status-changed", "\"active\"")})) << printed(command.sent());
}

// What the user chose survives a render of the same view unless the render changes it.
TEST(ViewPresenter, KeepsChoicesAcrossRendersOfTheSameView) {
    RecordingCommand command;
    launcher::ViewPresenter presenter;
    presenter.setState(command.render(commandTree(kList)));
    handle(presenter, R"({"event": "search", "text": "lon"})");
    handle(presenter, R"({"event": "select", "id": "london"})");
    // The second argument lists the changed paths. Only isLoading is named here, so the search
    // text and the selection stay as the user left them.
    presenter.setState(command.render(commandTree(kList), R"([{"op": "replace", "path": "/body/0/isLoading"}])"));
    EXPECT_EQ(*presenter.renderValue().find("selectedItemId"), Value("london"));
    EXPECT_EQ(*presenter.renderValue().find("searchBar")->find("text"), Value("lon"));

    // The command moves the selection.
    auto moved = replaced(commandTree(kList), R"("id": "selection-bound")", R"("id": "selection-bound", "value": "7")");
    // The patch names the value of the selection binding, so the command's "7" replaces the user's
    // "london".
    presenter.setState(command.render(moved, R"([{"op": "add", "path": "/body/0/selectedItemId/value"}])"));
    EXPECT_EQ(*presenter.renderValue().find("selectedItemId"), Value("7"));

    // Another view: the search and the selection start afresh, on the first item.
    auto other = replaced(commandTree(kList), R"("nodeId": "list")", R"("nodeId": "list2")");
    // The nodeId tells the views apart: the new list has an item london too, yet the user's choice
    // does not carry over.
    presenter.setState(command.render(other));
    EXPECT_EQ(*presenter.renderValue().find("selectedItemId"), Value("paris"));
    EXPECT_EQ(*presenter.renderValue().find("searchBar")->find("text"), Value(""));
}

TEST(ViewPresenter, KeepsEditedFormValuesUnlessTheRenderChangesThem) {
    RecordingCommand command;
    launcher::ViewPresenter presenter;
    presenter.setState(command.render(commandTree(kForm)));
    handle(presenter, R"({"event": "set", "id": "name", "value": "Ann"})");
    handle(presenter, R"({"event": "set", "id": "colour", "value": "blue"})");
    // Counted from 0, item 2 is the drop-down colour. Its value in the tree is still "red", but
    // the patch names it, so the edit to "blue" is dropped; name is item 0 and keeps "Ann".
    presenter.setState(command.render(commandTree(kForm), R"([{"op": "replace", "path": "/body/0/items/2/value"}])"));
    handle(presenter, R"({"event": "submit"})");
    // The items tags and due never had a value and are left out; agree keeps its initial false.
    EXPECT_EQ(command.sent().back(), sent("submitted", R"({"agree": false, "colour": "red", "name": "Ann"})"));
}

} // namespace
} // namespace kolvane::test
