/*
 * Renders view trees and compares the two forms a ViewPresenter gives of them: renderValue() as
 * JSON data and renderText() as a plain outline. A model goes through RecordingCommand::render()
 * into setState(), and user events applied with handle() then change what both forms show. One
 * test calls ViewOutline::text() directly with a hand-built value to check the escaping.
 */
#include "ViewTestSupport.hpp"
#include "launcher/ViewOutline.hpp"

#include <gtest/gtest.h>

namespace kolvane::test {
namespace {

// One model with both of its expected renderings; name only labels a failure.
struct OutlineCase {
    std::string name;
    // JSON text of the whole view tree, with or without a command view at its root.
    std::string model;
    std::string value; // JSON
    // Lines are joined by newlines, with none after the last.
    std::string text;
};

TEST(ViewOutline, ShowsListDetailAndForm) {
    // In the list, "> " marks the selected item and two spaces keep the others in line; Paris is
    // selected without an event because a list starts on its first item. A section without a title
    // still prints a bare "##", which keeps its items apart from the section before. An action
    // without an id, such as "Copy", prints no brackets, and a trailing ">" stands for a submenu.
    // A form without a submit callback falls back to the title "Submit".
    const OutlineCase cases[] = {
        {"list", commandTree(kList),
         R"({"view": "listView", "selectedView": "main", "views": ["main", "other"],
             "navigationTitle": "Cities", "isLoading": false,
             "searchBar": {"text": "", "placeholder": "Find a city"},
             "sections": [
                 {"id": "1", "title": "Europe", "subtitle": "Old world", "items": [
                     {"id": "paris", "title": "Paris", "subtitle": "France", "accessoryTitle": "12°", "hasActions": true},
                     {"id": "london", "title": "London"}]},
                 {"id": "asia", "items": [{"id": "7", "title": "Tokyo", "accessoryIcon": {"imageData": "T"}}]}],
             "selectedItemId": "paris",
             "actions": {"title": "Cities", "sections": [{"title": "General", "items": [
                 {"id": "refresh", "title": "Refresh", "shortcut": {"modifiers": ["cmd"], "key": "r"}}]}]}})",
         "Views: [main] other\n"
         "== Cities ==\n"
         "Search: \"\" (Find a city)\n"
         "## Europe - Old world\n"
         "> Paris - France | 12° [paris]\n"
         "  London [london]\n"
         "##\n"
         "  Tokyo [7]\n"
         "Actions \"Cities\":\n"
         "  General:\n"
         "    Refresh [refresh] (cmd+r)"},
        {"detail", commandTree(kDetail),
         R"({"view": "detailView", "selectedView": "main", "views": ["main", "other"],
             "navigationTitle": "Readme", "isLoading": true, "markdown": "# Hello\n\nWorld",
             "actions": {"sections": [{"items": [{"title": "Copy"}]}]}})",
         "Views: [main] other\n"
         "== Readme ==\n"
         "(loading)\n"
         "# Hello\n"
         "\n"
         "World\n"
         "Actions:\n"
         "  Copy"},
        {"form", commandTree(kForm),
         R"({"view": "formView", "selectedView": "main", "views": ["main", "other"],
             "navigationTitle": "Profile", "isLoading": false, "submitTitle": "Save profile", "canSubmit": true,
             "items": [
                 {"kind": "formViewTextField", "id": "name", "title": "Name", "placeholder": "Your name"},
                 {"kind": "formViewCheckbox", "id": "agree", "checkboxTitle": "I agree", "value": false},
                 {"kind": "formViewDropdown", "id": "colour", "title": "Colour", "value": "red", "hasMenu": true},
                 {"kind": "formViewSeparator"},
                 {"kind": "formViewTokenEditor", "id": "tags", "title": "Tags", "hasSuggestions": true},
                 {"kind": "formViewDatePicker", "id": "due", "title": "Due", "dateFormat": "date"},
                 {"kind": "formViewButton", "buttonTitle": "Send", "description": "Sends it"}],
             "actions": {"sections": [{"items": [{"title": "Save"}, {"title": "More", "submenu": true}]}]}})",
         "Views: [main] other\n"
         "== Profile ==\n"
         "- text field [name] \"Name\" (no value) (placeholder: Your name)\n"
         "- checkbox [agree]: I agree = false\n"
         "- drop-down [colour] \"Colour\" = \"red\" (menu)\n"
         "- separator\n"
         "- token editor [tags] \"Tags\" (no value) (suggestions)\n"
         "- date picker [due] \"Due\" (no value) (format: date)\n"
         "- button: (Send) Sends it\n"
         "[Save profile]\n"
         "Actions:\n"
         "  Save\n"
         "  More >"},
        {"a bare list without a command view, search bar or items",
         R"({"kind": "listView", "nodeId": "l", "path": "", "searchBarHidden": true, "isLoading": true})",
         R"({"view": "listView", "isLoading": true, "sections": [], "selectedItemId": null})", "(loading)\n(no items)"},
        {"a command view that shows no child",
         R"({"kind": "commandView", "nodeId": "root", "path": "", "body": [],
             "selectedView": {"value": "gone", "id": "v"}})",
         R"({"view": null, "selectedView": "gone", "views": []})", "Views:\n(no view shown)"},
        {"a form without submit callback", R"({"kind": "formView", "nodeId": "f", "path": "", "items": []})",
         R"({"view": "formView", "isLoading": false, "items": [], "submitTitle": "Submit", "canSubmit": false})",
         "[Submit] (no submit action)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingCommand command;
        launcher::ViewPresenter presenter;
        presenter.setState(command.render(c.model));
        // The expected text is parsed first, so its spacing and line breaks do not matter.
        EXPECT_EQ(presenter.renderValue(), json(c.value)) << presenter.renderValue().toJSON();
        EXPECT_EQ(presenter.renderText(), c.text);
        // Rendering alone must call none of the command's closures.
        EXPECT_TRUE(command.sent().empty());
    }
}

TEST(ViewOutline, ShowsWhatTheUserChose) {
    RecordingCommand command;
    launcher::ViewPresenter presenter;
    // Before the first setState() there is a value to render, but its view is null.
    EXPECT_EQ(presenter.renderValue(), json(R"({"view": null})"));
    presenter.setState(command.render(commandTree(kList)));
    EXPECT_EQ(handle(presenter, R"({"event": "search", "text": "lon"})")->description(), "done");
    EXPECT_EQ(handle(presenter, R"({"event": "select", "id": "london"})")->description(), "done");
    auto value = presenter.renderValue();
    EXPECT_EQ(*value.find("searchBar"), json(R"({"text": "lon", "placeholder": "Find a city"})"));
    EXPECT_EQ(*value.find("selectedItemId"), Value("london"));
    // The search text is shown but does not filter here: after "lon" Paris is still listed, only
    // without the mark.
    EXPECT_NE(presenter.renderText().find("Search: \"lon\" (Find a city)\n"
                                          "## Europe - Old world\n"
                                          "  Paris - France | 12° [paris]\n"
                                          "> London [london]\n"),
              std::string::npos)
        << presenter.renderText();

    // A null id clears the selection; the key stays in the value as null, and no line of the
    // outline keeps the mark.
    EXPECT_EQ(handle(presenter, R"({"event": "select", "id": null})")->description(), "done");
    EXPECT_EQ(*presenter.renderValue().find("selectedItemId"), Value());
    EXPECT_EQ(presenter.renderText().find("> "), std::string::npos);
}

TEST(ViewOutline, EscapesTheCommandsControlCharacters) {
    // A title cannot break the outline's lines; Markdown keeps its line breaks only.
    ValueMap outline{{"view", "detailView"}, {"navigationTitle", "T\n== fake =="}, {"markdown", "# a\n\x1b[2Jb\r"}};
    // The title's newline becomes a backslash and an n on the same line. In the Markdown the
    // newline after "# a" stays, while the escape byte and the carriage return are written out as
    // \x1b and \r.
    EXPECT_EQ(launcher::ViewOutline::text(Value(outline)), "== T\\n== fake == ==\n# a\n\\x1b[2Jb\\r");
}

TEST(ViewOutline, PrintsValuesOfEditedFormItems) {
    RecordingCommand command;
    launcher::ViewPresenter presenter;
    presenter.setState(command.render(commandTree(kForm)));
    // The JSON value is Ann "A", with quotes inside; the outline prints it as a JSON string again,
    // so these quotes come out escaped.
    EXPECT_EQ(handle(presenter, R"({"event": "set", "id": "name", "value": "Ann \"A\""})")->description(), "done");
    EXPECT_EQ(handle(presenter, R"({"event": "set", "id": "tags", "value": ["a", 2]})")->description(), "done");
    const auto text = presenter.renderText();
    EXPECT_NE(text.find("- text field [name] \"Name\" = \"Ann \\\"A\\\"\" (placeholder: Your name)\n"),
              std::string::npos)
        << text;
    // An array prints as compact JSON, with the text and the number keeping their types.
    EXPECT_NE(text.find("- token editor [tags] \"Tags\" = [\"a\",2] (suggestions)\n"), std::string::npos) << text;
}

} // namespace
} // namespace kolvane::test
