/*
 * Describes a view in two steps: as a tree of Values, then as plain text for a terminal. value()
 * picks the view on show and fills a map through addNavigation() and addList() or addForm().
 * text() makes an escaped copy of that tree and reads it back with the append functions. The keys
 * are the only link between the two halves, so a key renamed on one side silently drops out of the
 * text. In between, setSelectedItemActions() can put a panel into the selected item, which text()
 * prints when asked to.
 */
#include "launcher/ViewOutline.hpp"

#include "launcher/TerminalText.hpp"

#include <fmt/format.h>

#include <utility>

namespace kolvane::launcher {
namespace {

// Absent text leaves the key out instead of storing an empty Value, so a missing key means
// "nothing to show" to the readers below. Text that is present but empty is still stored.
void setIfPresent(ValueMap& map, std::string_view key, const std::optional<std::string>& text) {
    if (text) map.emplace(key, Value(*text));
}

Value imageValue(const CommandImage& image) {
    ValueMap map;
    setIfPresent(map, "imageData", image.imageData);
    setIfPresent(map, "darkImageData", image.darkImageData);
    if (image.options) map.emplace("mask", Value(rawValue(image.options->mask)));
    return Value(std::move(map));
}

Value itemValue(const ListViewItemModel& item) {
    ValueMap map{{"id", Value(item.id)}, {"title", Value(item.title)}};
    setIfPresent(map, "subtitle", item.subtitle);
    setIfPresent(map, "accessoryTitle", item.accessoryTitle);
    if (item.icon) map.emplace("icon", imageValue(*item.icon));
    if (item.accessoryIcon) map.emplace("accessoryIcon", imageValue(*item.accessoryIcon));
    setIfPresent(map, "index", item.index);
    // Records only that the item has actions; the panel itself comes later, under "actions",
    // through setSelectedItemActions().
    if (item.actions) map.emplace("hasActions", Value(true));
    return Value(std::move(map));
}

void addList(ValueMap& outline, const ListViewModel& list, const ViewOutline::Choices& choices) {
    // For a hidden search bar the key is missing, and appendList() prints no "Search:" line even
    // if `choices` holds a search text.
    if (!list.searchBarHidden) {
        ValueMap searchBar{{"text", Value(choices.searchText)}};
        setIfPresent(searchBar, "placeholder", list.searchBarPlaceholder);
        outline.emplace("searchBar", Value(std::move(searchBar)));
    }
    ValueList sections;
    sections.reserve(list.sections.size());
    for (const auto& section : list.sections) {
        ValueMap map{{"id", Value(section.id)}};
        setIfPresent(map, "title", section.title);
        setIfPresent(map, "subtitle", section.subtitle);
        ValueList items;
        items.reserve(section.items.size());
        for (const auto& item : section.items)
            items.push_back(itemValue(item));
        map.emplace("items", Value(std::move(items)));
        sections.emplace_back(std::move(map));
    }
    outline.emplace("sections", Value(std::move(sections)));
    // Written even without a selection, unlike the optional texts. The empty Value is no string,
    // so appendList() marks no item and setSelectedItemActions() returns false.
    outline.emplace("selectedItemId", choices.selectedItemId ? Value(*choices.selectedItemId) : Value());
}

Value formItemValue(const FormItemViewModel& item) {
    ValueMap map{{"kind", Value(rawValue(item.kind()))}};
    // The compile-time tests choose the keys for each model type: a separator adds nothing to its
    // kind, a button adds its texts, and the others add an id and, if they have one, a value. A
    // new item type falls into that last group and needs `id`, `title` and `value` to compile.
    std::visit(
        [&map](const auto& model) {
            using Item = std::decay_t<decltype(model)>;
            if constexpr (!std::is_same_v<Item, FormItemSeparatorViewModel>) setIfPresent(map, "title", model.title);
            if constexpr (std::is_same_v<Item, FormItemButtonViewModel>) {
                // Its identifier is made afresh on every render: it names nothing.
                map.emplace("buttonTitle", Value(model.buttonTitle));
                setIfPresent(map, "description", model.text);
            } else if constexpr (!std::is_same_v<Item, FormItemSeparatorViewModel>) {
                map.emplace("id", Value(model.id));
                // Without a value the key is left out, which appendForm() shows as "(no value)".
                if (model.value) map.emplace("value", *model.value);
            }
            if constexpr (std::is_same_v<Item, FormItemTextFieldViewModel> ||
                          std::is_same_v<Item, FormItemTextAreaViewModel> ||
                          std::is_same_v<Item, FormItemTokenEditorViewModel>)
                setIfPresent(map, "placeholder", model.placeholder);
            if constexpr (std::is_same_v<Item, FormItemCheckboxViewModel>)
                map.emplace("checkboxTitle", Value(model.checkboxTitle));
            if constexpr (std::is_same_v<Item, FormItemDatePickerViewModel>)
                setIfPresent(map, "dateFormat", model.dateFormat);
            if constexpr (std::is_same_v<Item, FormItemDropDownViewModel>) {
                if (model.menu) map.emplace("hasMenu", Value(true));
            }
            if constexpr (std::is_same_v<Item, FormItemTokenEditorViewModel>) {
                if (model.suggestions) map.emplace("hasSuggestions", Value(true));
            }
        },
        item.storage());
    return Value(std::move(map));
}

void addForm(ValueMap& outline, const FormViewModel& form) {
    ValueList items;
    items.reserve(form.items.size());
    for (const auto& item : form.items)
        items.push_back(formItemValue(item));
    outline.emplace("items", Value(std::move(items)));
    outline.emplace("submitTitle", Value(form.submitTitle));
    outline.emplace("canSubmit", Value(static_cast<bool>(form.onSubmit)));
}

// Serves the list, detail and form models alike. The loading flag is written in both states, the
// title and the panel only if the view has them.
template <typename Navigation> void addNavigation(ValueMap& outline, const Navigation& view) {
    setIfPresent(outline, "navigationTitle", view.navigationTitle);
    outline.emplace("isLoading", Value(view.isLoading));
    if (view.actions) outline.emplace("actions", ViewOutline::panelValue(*view.actions));
}

// Reading the outline back for the text form.
const std::string* textOf(const ValueMap& map, std::string_view key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : found->second.asString();
}
// A missing key and a value that is not a boolean both read as false, so flags such as "hasMenu"
// need to be written only when true.
bool flagOf(const ValueMap& map, std::string_view key) {
    const auto found = map.find(key);
    return found != map.end() && found->second.asBool().value_or(false);
}
// Returns a reference into the map or to a shared empty list, so callers can loop without a check.
// It must not be used after the map is gone.
const ValueList& listOf(const ValueMap& map, std::string_view key) {
    static const ValueList empty;
    const auto found = map.find(key);
    const auto* list = found == map.end() ? nullptr : found->second.asList();
    return list ? *list : empty;
}
const ValueMap& mapOf(const Value& value) {
    static const ValueMap empty;
    const auto* map = value.asMap();
    return map ? *map : empty;
}

// Puts a "+" after each modifier: modifiers "cmd" and "shift" with the key "k" give "cmd+shift+k".
std::string shortcutText(const ValueMap& shortcut) {
    std::string text;
    for (const auto& modifier : listOf(shortcut, "modifiers"))
        if (const auto* name = modifier.asString()) text += *name + "+";
    if (const auto* key = textOf(shortcut, "key")) text += *key;
    return text;
}

// Writes one line per action, such as `  Open [open] (cmd+o) >`, where the last sign stands for a
// submenu. Actions are indented by two spaces, or by four under a section title. Every line ends
// with a break, which appendList() needs when it splits the panel again.
void appendPanel(std::string& out, const ValueMap& panel) {
    out += "Actions";
    if (const auto* title = textOf(panel, "title")) out += fmt::format(" \"{}\"", *title);
    out += ":\n";
    for (const auto& sectionValue : listOf(panel, "sections")) {
        const auto& section = mapOf(sectionValue);
        std::string indent = "  ";
        if (const auto* title = textOf(section, "title")) {
            out += fmt::format("  {}:\n", *title);
            indent = "    ";
        }
        for (const auto& itemValue : listOf(section, "items")) {
            const auto& item = mapOf(itemValue);
            out += indent + (textOf(item, "title") ? *textOf(item, "title") : std::string());
            if (const auto* id = textOf(item, "id")) out += fmt::format(" [{}]", *id);
            if (auto found = item.find("shortcut"); found != item.end())
                out += fmt::format(" ({})", shortcutText(mapOf(found->second)));
            if (flagOf(item, "submenu")) out += " >";
            out += "\n";
        }
    }
}

void appendList(std::string& out, const ValueMap& outline, bool itemActions) {
    if (auto found = outline.find("searchBar"); found != outline.end()) {
        const auto& searchBar = mapOf(found->second);
        out += fmt::format("Search: \"{}\"", textOf(searchBar, "text") ? *textOf(searchBar, "text") : "");
        if (const auto* placeholder = textOf(searchBar, "placeholder")) out += fmt::format(" ({})", *placeholder);
        out += "\n";
    }
    const auto* selected = textOf(outline, "selectedItemId");
    const auto& sections = listOf(outline, "sections");
    bool anyItem = false;
    for (const auto& sectionValue : sections) {
        const auto& section = mapOf(sectionValue);
        const auto* title = textOf(section, "title");
        // The loop variable is a reference into the list, so comparing its address with that of
        // the front element tells whether this is the first section; a copy here would break that
        // test.
        const auto* subtitle = textOf(section, "subtitle");
        // An untitled first section needs no header; a later one is set apart.
        if (title || subtitle || &sectionValue != &sections.front()) {
            // Title "A" and subtitle "B" give "## A - B", a subtitle alone gives "## B", and a
            // later section with neither gives a bare "##".
            out += "##";
            if (title) out += " " + *title;
            if (subtitle) out += (title ? " - " : " ") + *subtitle;
            out += "\n";
        }
        for (const auto& itemValue : listOf(section, "items")) {
            const auto& item = mapOf(itemValue);
            const auto* id = textOf(item, "id");
            anyItem = true;
            // Both markers are two characters wide, which keeps the titles aligned. Each item
            // whose id equals the selection is marked, whereas setSelectedItemActions() fills only
            // the first one.
            out += (selected && id && *selected == *id) ? "> " : "  ";
            out += textOf(item, "title") ? *textOf(item, "title") : "";
            if (const auto* text = textOf(item, "subtitle")) out += " - " + *text;
            if (const auto* text = textOf(item, "accessoryTitle")) out += " | " + *text;
            if (id) out += fmt::format(" [{}]", *id);
            out += "\n";
            if (auto found = item.find("actions"); itemActions && found != item.end()) {
                // The panel is built in a string of its own so that each of its lines can be moved
                // four spaces further in, beneath its item.
                std::string panel;
                appendPanel(panel, mapOf(found->second));
                for (std::size_t start = 0; start < panel.size();) {
                    const auto end = panel.find('\n', start);
                    // The + 1 takes the line break along. As the panel ends with a break, the last
                    // round sets `start` to panel.size() and the loop stops.
                    out += "    " + panel.substr(start, end - start + 1);
                    start = end == std::string::npos ? panel.size() : end + 1;
                }
            }
        }
    }
    // Also printed when there are sections but none of them holds an item.
    if (!anyItem) out += "(no items)\n";
}

std::string_view formItemLabel(std::string_view kind) {
    static constexpr std::pair<std::string_view, std::string_view> labels[] = {
        {"formViewTextField", "text field"},
        {"formViewTextArea", "text area"},
        {"formViewCheckbox", "checkbox"},
        {"formViewDropdown", "drop-down"},
        {"formViewButton", "button"},
        {"formViewSeparator", "separator"},
        {"formViewTokenEditor", "token editor"},
        {"formViewDatePicker", "date picker"},
    };
    for (const auto& [raw, label] : labels)
        if (raw == kind) return label;
    // An unlisted kind appears under its raw name. The returned view then points into the caller's
    // string, so appendForm() copies it within the same expression.
    return kind;
}

// Writes one line per form item, with the parts in a fixed order: `- text field [name] "Name" =
// "Ann" (placeholder: Your name)`. The submit title follows in brackets as the last line.
void appendForm(std::string& out, const ValueMap& outline) {
    for (const auto& itemValue : listOf(outline, "items")) {
        const auto& item = mapOf(itemValue);
        const auto* kind = textOf(item, "kind");
        out += "- " + std::string(formItemLabel(kind ? *kind : ""));
        if (const auto* id = textOf(item, "id")) out += fmt::format(" [{}]", *id);
        if (const auto* title = textOf(item, "title")) out += fmt::format(" \"{}\"", *title);
        if (const auto* buttonTitle = textOf(item, "buttonTitle")) out += fmt::format(": ({})", *buttonTitle);
        if (const auto* description = textOf(item, "description")) out += " " + *description;
        if (const auto* checkboxTitle = textOf(item, "checkboxTitle")) out += ": " + *checkboxTitle;
        // JSON keeps an empty text apart from a missing one: the first reads ` = ""`, the second
        // "(no value)". Buttons and separators get neither, since formItemValue() gives them no
        // value.
        if (auto found = item.find("value"); found != item.end())
            out += " = " + found->second.toJSON();
        else if (kind && *kind != "formViewButton" && *kind != "formViewSeparator")
            out += " (no value)";
        if (const auto* placeholder = textOf(item, "placeholder"))
            out += fmt::format(" (placeholder: {})", *placeholder);
        if (const auto* format = textOf(item, "dateFormat")) out += fmt::format(" (format: {})", *format);
        if (flagOf(item, "hasMenu")) out += " (menu)";
        if (flagOf(item, "hasSuggestions")) out += " (suggestions)";
        out += "\n";
    }
    out += fmt::format("[{}]{}\n", textOf(outline, "submitTitle") ? *textOf(outline, "submitTitle") : "",
                       flagOf(outline, "canSubmit") ? "" : " (no submit action)");
}

} // namespace

// Keeps the order of sections and items. "sections" and "items" are written even when empty, while
// titles, ids, icons and shortcuts appear only if set.
Value ViewOutline::panelValue(const ActionPanelViewModel& panel) {
    ValueMap map;
    setIfPresent(map, "title", panel.title);
    ValueList sections;
    for (const auto& section : panel.sections) {
        ValueMap sectionMap;
        setIfPresent(sectionMap, "title", section.title);
        ValueList items;
        for (const auto& item : section.items) {
            ValueMap itemMap{{"title", Value(item.title)}};
            setIfPresent(itemMap, "id", item.id);
            if (item.icon) itemMap.emplace("icon", imageValue(*item.icon));
            // shortcutText() looks for "modifiers" and "key" in this encoded form; with neither of
            // them the text would show "()".
            if (item.shortcut) itemMap.emplace("shortcut", item.shortcut->encoded());
            // Only the presence of a submenu is noted, not its entries.
            if (item.submenu) itemMap.emplace("submenu", Value(true));
            items.emplace_back(std::move(itemMap));
        }
        sectionMap.emplace("items", Value(std::move(items)));
        sections.emplace_back(std::move(sectionMap));
    }
    map.emplace("sections", Value(std::move(sections)));
    return Value(std::move(map));
}

Value ViewOutline::tokensValue(const std::vector<FormItemTokenEditorViewModel::Value>& tokens) {
    ValueList list;
    for (const auto& token : tokens) {
        ValueMap map{{"id", Value(token.id)}, {"title", Value(token.title)}};
        // A token with a style gets a "style" map even if neither colour nor icon is set, which
        // keeps it apart from a token without one.
        if (token.style) {
            ValueMap style;
            setIfPresent(style, "badgeColor", token.style->badgeColor);
            if (token.style->icon) style.emplace("icon", imageValue(*token.style->icon));
            map.emplace("style", Value(std::move(style)));
        }
        list.emplace_back(std::move(map));
    }
    return Value(std::move(list));
}

Value ViewOutline::value(const ViewModel& root, const Choices& choices) {
    ValueMap outline;
    const ViewModel* shown = &root;
    // A command holds several views: the outline names their tags and goes on with the one from
    // currentModel(). Any other root is itself the view on show and gets no "selectedView", so
    // text() prints no "Views:" line for it.
    if (const auto* command = root.as<CommandViewModel>()) {
        outline.emplace("selectedView", Value(command->selectedView));
        ValueList tags;
        // Children without a tag are skipped, so "views" can be shorter than the command's body.
        for (const auto& child : command->body)
            if (child.node().tag) tags.push_back(Value(*child.node().tag));
        outline.emplace("views", Value(std::move(tags)));
        shown = command->currentModel();
    }
    // With no current model, "view" is an empty Value and the outline ends here; text() then
    // answers "(no view shown)".
    outline.emplace("view", shown ? Value(rawValue(shown->kind())) : Value());
    if (!shown) return Value(std::move(outline));
    // A model of another kind keeps just its "view" name, and text() says that it is not shown on
    // its own.
    if (const auto* list = shown->as<ListViewModel>()) {
        addNavigation(outline, *list);
        addList(outline, *list, choices);
    } else if (const auto* detail = shown->as<DetailViewModel>()) {
        addNavigation(outline, *detail);
        setIfPresent(outline, "markdown", detail->markdown);
    } else if (const auto* form = shown->as<FormViewModel>()) {
        addNavigation(outline, *form);
        addForm(outline, *form);
    }
    return Value(std::move(outline));
}

// Changes the outline in place and tells whether an item took the panel. When nothing is selected,
// or no section holds the selected id, it returns false and leaves the outline as it was.
bool ViewOutline::setSelectedItemActions(Value& outline, Value panel) {
    auto* map = outline.asMap();
    if (!map) return false;
    const auto selected = map->find("selectedItemId");
    const auto sections = map->find("sections");
    if (selected == map->end() || !selected->second.asString() || sections == map->end()) return false;
    auto* sectionList = sections->second.asList();
    if (!sectionList) return false;
    for (auto& section : *sectionList) {
        auto* sectionMap = section.asMap();
        if (!sectionMap) continue;
        auto items = sectionMap->find("items");
        auto* itemList = items != sectionMap->end() ? items->second.asList() : nullptr;
        if (!itemList) continue;
        // The loop must go by reference: the panel has to land in the outline's own item, not in a
        // copy.
        for (auto& item : *itemList) {
            auto* itemMap = item.asMap();
            if (!itemMap) continue;
            auto id = itemMap->find("id");
            if (id == itemMap->end() || id->second != selected->second) continue;
            // insert_or_assign replaces the panel of an earlier call, where emplace would keep the
            // old one. The return has to follow at once, because `panel` has been moved from and
            // cannot serve a second item with the same id.
            itemMap->insert_or_assign("actions", std::move(panel));
            return true;
        }
    }
    return false;
}

namespace {

// The command's texts as a terminal may show them: control characters escaped,
// line breaks too except in Markdown, whose lines the render's block indents.
// Form values stay as they are: they are shown as JSON, which escapes them.
Value terminalSafe(const Value& value, std::string_view key) {
    if (const auto* text = value.asString())
        return Value(key == "markdown" ? TerminalText::lines(*text) : TerminalText::line(*text));
    // Elements take over the key of their list, so a tag in "views" is treated as text under
    // "views".
    if (const auto* list = value.asList()) {
        ValueList safe;
        safe.reserve(list->size());
        for (const auto& item : *list)
            safe.push_back(terminalSafe(item, key));
        return Value(std::move(safe));
    }
    if (const auto* map = value.asMap()) {
        ValueMap safe;
        for (const auto& [name, item] : *map)
            safe.emplace(name, name == "value" ? item : terminalSafe(item, name));
        return Value(std::move(safe));
    }
    // What remains, such as numbers, booleans and the empty Value, holds no text to escape.
    return value;
}

} // namespace

std::string ViewOutline::text(const Value& unsafeOutline, bool itemActions) {
    // All reads below must go to this escaped copy, since the append functions escape nothing
    // themselves. It also has to live until the end, because mapOf() and textOf() hand out
    // references and pointers into it.
    const Value outlineValue = terminalSafe(unsafeOutline, {});
    const auto& outline = mapOf(outlineValue);
    std::string out;
    if (const auto* selected = textOf(outline, "selectedView")) {
        out += "Views:";
        // With the tags "list" and "form" and "form" selected, the line reads "Views: list
        // [form]".
        for (const auto& tag : listOf(outline, "views"))
            if (const auto* text = tag.asString()) out += *text == *selected ? " [" + *text + "]" : " " + *text;
        out += "\n";
    }
    const auto* view = textOf(outline, "view");
    // This return skips the pop_back() at the end, which would cut off the closing parenthesis.
    if (!view) return out + "(no view shown)";
    if (const auto* title = textOf(outline, "navigationTitle")) out += "== " + *title + " ==\n";
    if (flagOf(outline, "isLoading")) out += "(loading)\n";
    if (*view == "listView") {
        appendList(out, outline, itemActions);
    } else if (*view == "detailView") {
        if (const auto* markdown = textOf(outline, "markdown")) {
            out += *markdown;
            // Completes the last line so that "Actions:" starts on a new one and the final
            // pop_back() removes a break, not a character of the text.
            if (!markdown->empty() && markdown->back() != '\n') out += "\n";
        }
    } else if (*view == "formView") {
        appendForm(out, outline);
    } else {
        out += fmt::format("(a {} is not shown on its own)\n", *view);
    }
    if (auto found = outline.find("actions"); found != outline.end()) appendPanel(out, mapOf(found->second));
    // A detail view with no title, text or panel that is not loading leaves `out` empty, and
    // pop_back() on an empty string is undefined.
    if (!out.empty()) out.pop_back(); // the final line break
    return out;
}

} // namespace kolvane::launcher
