/*
 * Renders view trees from scripts and checks both what is sent to the launcher and what the
 * launcher's view models make of it. A render carries a whole model and a patch against the tree
 * before it; the tests compare these as JSON, replay the patch over the earlier model, or build a
 * view state and call its handlers, whose events travel back to the script. Scripts note what
 * happened in the global "log", which is read back as JSON. The last tests run whole commands and
 * check when their answer arrives relative to the first render.
 */
#include "KolvaneAPIScriptFixture.hpp"
#include "KolvaneCommands/API/UI/CommandViewModel.hpp"
#include "KolvaneCommands/API/UI/DetailViewModel.hpp"
#include "KolvaneCommands/API/UI/FormViewModel.hpp"
#include "KolvaneCommands/API/UI/KolvaneViewState.hpp"
#include "KolvaneCommands/API/UI/ListViewModel.hpp"
#include "KolvaneKit/Helpers/AnyCancellable.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace kolvane {
namespace {

using test::KolvaneAPIScriptTest;

// Text that does not parse is reported as a failure here and replaced by a default Value, so the
// caller's comparison still runs and the rest of the test goes on.
Value json(std::string_view text) {
    auto value = Value::fromJSON(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : Value();
}

// Applies add, remove and replace operations of a JSON patch, as RFC 6902 says,
// to check that a patch turns the previous document into the new one.
class PatchApplier {
  public:
    // Works on its own copy of the document and stops at the first operation that fails, so the
    // caller gets either the fully patched document or nothing. The patches' paths begin with
    // /root, so callers wrap the model in a map with that one member; otherwise the first segment
    // would find nothing.
    static std::optional<Value> apply(Value document, const ValueList& patch) {
        for (const auto& operation : patch) {
            const auto* op = operation.find("op") ? operation.find("op")->asString() : nullptr;
            const auto* path = operation.find("path") ? operation.find("path")->asString() : nullptr;
            // The value is passed on as a pointer that may be null, since a remove has none;
            // applyOne refuses the operations that need it.
            if (!op || !path || !applyOne(document, *op, *path, operation.find("value"))) return std::nullopt;
        }
        return document;
    }

  private:
    // Splits a JSON pointer into unescaped names: "/root/items/0" gives root, items and 0. An
    // empty pointer gives no segments, while a slash at the end gives an empty last one. Each
    // round drops the leading slash, which is why the substr at the end of the loop keeps the next
    // one.
    static std::vector<std::string> segments(std::string_view pointer) {
        std::vector<std::string> result;
        while (!pointer.empty()) {
            pointer.remove_prefix(1);
            auto end = pointer.find('/');
            std::string segment(pointer.substr(0, end));
            // "~1" stands for a slash and "~0" for a tilde. The search goes on behind the
            // character just written, so "~01" becomes "~1" and is not decoded a second time into
            // a slash.
            for (std::size_t at = 0; (at = segment.find('~', at)) != std::string::npos; ++at) {
                segment.replace(at, 2, segment[at + 1] == '1' ? "/" : "~");
            }
            result.push_back(segment);
            pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
        }
        return result;
    }
    // The whole segment must be a number that fits: "12" gives 12, while an empty segment, "-1",
    // "1x" or a number too large gives nothing. The check of the end position is what refuses
    // "1x", from which from_chars reads a 1 without an error.
    static std::optional<std::size_t> index(const std::string& segment) {
        std::size_t value = 0;
        auto [end, error] = std::from_chars(segment.data(), segment.data() + segment.size(), value);
        if (error != std::errc() || end != segment.data() + segment.size()) return std::nullopt;
        return value;
    }
    // Changes the document in place. It walks to the container that holds the last segment, then
    // handles maps and lists apart, since a list shifts its elements on add and remove while a map
    // only sets or erases a name. False means that the operation could not be carried out as
    // written, for example a replace of something absent.
    static bool applyOne(Value& document, const std::string& op, const std::string& path, const Value* value) {
        auto parts = segments(path);
        // An empty path names the whole document, which has no parent to change it through, so it
        // is refused.
        if (parts.empty()) return false;
        Value* parent = &document;
        // Stops before the last segment, which need not exist yet for an add. For
        // /root/items/0/title the walk goes through root, items and 0 and leaves the parent at the
        // item.
        for (std::size_t at = 0; at + 1 < parts.size(); ++at) {
            if (auto* map = parent->asMap()) {
                auto found = map->find(parts[at]);
                if (found == map->end()) return false;
                parent = &found->second;
            } else if (auto* list = parent->asList()) {
                auto position = index(parts[at]);
                if (!position || *position >= list->size()) return false;
                parent = &(*list)[*position];
            } else {
                return false;
            }
        }
        const auto& last = parts.back();
        if (auto* map = parent->asMap()) {
            // erase() returns how many members it removed, so removing an absent name fails
            // instead of passing unnoticed.
            if (op == "remove") return map->erase(last) == 1;
            // A replace needs the name to be there, while an add may overwrite it. This lets the
            // tests notice a patch that says replace where the member is new.
            if (!value || (op == "replace" && !map->contains(last))) return false;
            (*map)[last] = *value;
            // An unknown operation has set the value by now, but the false makes apply() drop the
            // document.
            return op == "add" || op == "replace";
        }
        auto* list = parent->asList();
        // A parent that is neither map nor list gives no position either, so both cases end at the
        // same check.
        auto position = list ? index(last) : std::nullopt;
        if (!position) return false;
        // An add may name the position just behind the last element, which appends: 2 in a list of
        // two elements gives a third. Remove and replace need an existing element and are checked
        // against the size further down.
        if (op == "add" && value && *position <= list->size()) {
            list->insert(list->begin() + static_cast<std::ptrdiff_t>(*position), *value);
            return true;
        }
        if (*position >= list->size()) return false;
        if (op == "remove") {
            list->erase(list->begin() + static_cast<std::ptrdiff_t>(*position));
            return true;
        }
        if (op == "replace" && value) {
            (*list)[*position] = *value;
            return true;
        }
        return false;
    }
};

// Gives each test an empty command script, the library as "K" and a fresh "log". Tests build their
// trees with K and let handlers push to the log, whose JSON text shows which handlers ran, in what
// order and with what values.
class KolvaneAPIViewsTest : public KolvaneAPIScriptTest {
  protected:
    void SetUp() override {
        KolvaneAPIScriptTest::SetUp();
        load("");
        evaluate("globalThis.log = [];"
                 "globalThis.K = require('kolvane-commands');");
    }

    // The newest render as the launcher reads it.
    KolvaneViewState viewState() {
        // Throws rather than asserts because GoogleTest's fatal assertions work only in functions
        // that return void; the framework reports the exception as a failure of the running test.
        auto made = newestRender();
        auto state = KolvaneViewState::make(made.arguments, std::nullopt, relay());
        if (!state) throw std::runtime_error("The launcher refused the render: " + state.error().errorDescription());
        return std::move(*state);
    }
    std::string log() { return text("JSON.stringify(log)"); }
};

TEST_F(KolvaneAPIViewsTest, RendersNodesWithIdentifiersPathsAndCallbackIdentifiers) {
    evaluate("const {List, ActionPanel, Action} = K;"
             "K.ui.render(List({"
             "  navigationTitle: 'Fruit', searchBarPlaceholder: 'Search', onSearchTextChange() {},"
             "  actions: ActionPanel({items: [Action({title: 'Refresh', shortcut: {modifiers: ['cmd'], key: 'r'},"
             "                                        onAction() {}})]}),"
             "  sections: [List.Section({title: 'A', items: [null,"
             "    List.Item({id: 'apple', title: 'Apple', icon: 'apple.png', index: 1,"
             "               actions: ActionPanel({items: [Action({title: 'Eat', onAction() {}})]})}),"
             "    List.Item({id: 2, title: 'Banana', subtitle: 'yellow'}), false]})],"
             "}));");
    auto made = newestRender();
    // Entries that are null or false are left out before positions are given, so the banana is
    // items/1 though it stands third in the script. A section without an id takes its path as node
    // identifier and its position, "0", as id; an item with an id gets "listViewItem:" and that
    // id. The list's own actions are sent in full, an item's only as an identifier to ask for them
    // by. The numbers given for id and index become texts.
    EXPECT_EQ(Value(made.arguments), json(R"({"patch": [], "model": {
        "kind": "listView", "nodeId": "/root", "path": "/root",
        "navigationTitle": "Fruit", "searchBarPlaceholder": "Search",
        "onSearchTextChange": "/root#onSearchTextChange",
        "actions": {"sections": [{"items": [{"title": "Refresh", "shortcut": {"modifiers": ["cmd"], "key": "r"},
                                             "onAction": "/root#actions/0/0#onAction"}]}]},
        "sections": [{"kind": "listViewSection", "nodeId": "/root/sections/0", "path": "/root/sections/0",
                      "id": "0", "title": "A", "items": [
            {"kind": "listViewItem", "nodeId": "listViewItem:apple", "path": "/root/sections/0/items/0",
             "id": "apple", "title": "Apple", "icon": {"imageData": "apple.png"}, "index": "1",
             "actions": "listViewItem:apple#actions"},
            {"kind": "listViewItem", "nodeId": "listViewItem:2", "path": "/root/sections/0/items/1",
             "id": "2", "title": "Banana", "subtitle": "yellow"}]}]}})"));
    // One keep-alive callback without callback information: the launcher files it
    // in the one slot of ui.render.
    EXPECT_TRUE(made.callback->hasFunction());
    EXPECT_EQ(made.callback->info(), ValueMap{});
}

// An item leaves out the members it has no value for; a change of each member is
// one operation, in the order of the item's members.
TEST_F(KolvaneAPIViewsTest, ListItemsCarryTheirMembersInOrder) {
    // item(1) has neither subtitle nor actions and item(2) has both, while the id and the mask
    // stay the same. One pair of renders thus covers members that appear, change and stay.
    evaluate(
        "const {List} = K;"
        "globalThis.item = n => List({items: [List.Item({id: 'a', title: 'T' + n, subtitle: n === 1 ? null : 's' + n,"
        "  icon: 'i' + n, accessoryTitle: n, accessoryIcon: {imageData: 'j' + n, mask: 'circle'}, index: 'x' + n,"
        "  actions: n === 1 ? undefined : {items: []}})]});"
        "K.ui.render(item(1));");
    EXPECT_EQ(newestRender().arguments.at("model").find("sections")->asList()->at(0).find("items")->asList()->at(0),
              json(R"({"kind": "listViewItem", "nodeId": "listViewItem:a", "path": "/root/sections/0/items/0",
                       "id": "a", "title": "T1", "icon": {"imageData": "i1"}, "accessoryTitle": "1",
                       "accessoryIcon": {"imageData": "j1", "options": {"mask": "circle"}}, "index": "x1"})"));
    evaluate("K.ui.render(item(2));");
    const std::string at = "/root/sections/0/items/0/";
    // Subtitle and actions are new and so are added; the rest are replaced. For the icons only
    // imageData is named, since the patch goes into nested maps and the unchanged mask gives no
    // operation. A panel without items still counts as actions and gets an identifier.
    EXPECT_EQ(Value(newestRender().arguments.at("patch")), json(R"([{"op": "replace", "path": ")" + at +
                                                                R"(title", "value": "T2"},
                       {"op": "add", "path": ")" + at + R"(subtitle", "value": "s2"},
                       {"op": "replace", "path": ")" + at + R"(icon/imageData", "value": "i2"},
                       {"op": "replace", "path": ")" + at + R"(accessoryTitle", "value": "2"},
                       {"op": "replace", "path": ")" + at + R"(accessoryIcon/imageData", "value": "j2"},
                       {"op": "replace", "path": ")" + at + R"(index", "value": "x2"},
                       {"op": "add", "path": ")" + at + R"(actions", "value": "listViewItem:a#actions"}])"));
}

TEST_F(KolvaneAPIViewsTest, TheLauncherReadsTheTreeAndItsEventsReachTheHandlers) {
    // The items give their actions as a function of the item, called when the panel is asked for.
    // The panel's titles come from the item's own members and so show that the function got the
    // right item.
    evaluate("const {List, ActionPanel, Action} = K;"
             "K.ui.render(List({"
             "  onSearchTextChange: text => log.push(['search', text]),"
             "  onSelectItem: id => log.push(['select', id === undefined ? null : id]), selectedItemId: 'b',"
             "  actions: ActionPanel({items: [Action({title: 'Refresh', onAction: () => log.push(['refresh'])})]}),"
             "  items: ['a', 'b'].map(id => List.Item({id, title: id.toUpperCase(),"
             "    actions: item => ActionPanel({title: item.title, items: [Action({title: 'Open ' + item.id,"
             "      onAction: () => log.push(['open', item.id])})]})})),"
             "}));");
    auto state = viewState();
    auto* list = state.model.as<ListViewModel>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->sections.size(), 1u);
    ASSERT_EQ(list->sections[0].items.size(), 2u);
    EXPECT_EQ(list->selectedItemId, "b");

    // These handlers have run in the script by the time the calls return, so the log is read
    // without waiting. Selecting nothing arrives as undefined, which the script logs as null.
    list->onSearchTextChange("ap");
    list->onSelectItem("a");
    list->onSelectItem(std::nullopt);
    list->actions->sections.at(0).items.at(0).onAction("");
    EXPECT_EQ(log(), R"([["search","ap"],["select","a"],["select",null],["refresh"]])");

    // The item's actions are asked for when needed; the answer is a panel whose own
    // actions reach their handlers too.
    auto panel = std::make_shared<std::optional<std::optional<ActionPanelViewModel>>>();
    const auto& item = list->sections[0].items[1];
    item.actions(item, [panel](Result<std::optional<ActionPanelViewModel>> result) {
        ASSERT_TRUE(result);
        *panel = std::move(*result);
    });
    ASSERT_TRUE(test::waitFor([&] { return panel->has_value(); }));
    ASSERT_TRUE(panel->value());
    EXPECT_EQ(panel->value()->title, "B");
    EXPECT_EQ(panel->value()->sections.at(0).items.at(0).title, "Open b");
    panel->value()->sections.at(0).items.at(0).onAction("");
    EXPECT_TRUE(waitForText("JSON.stringify(log[4])", R"(["open","b"])"));
}

// Node identifiers of items come from their ids, the path standing in for one
// already taken; each item's actions are asked for by its identifier and reach
// that item's own panel, whatever its id holds.
TEST_F(KolvaneAPIViewsTest, EachItemsActionsReachItsOwnPanel) {
    // The ids are chosen to collide or to hold separators. The second 'x' must fall back to its
    // path. A request for the actions of 'c' is "listViewItem:c#actions", which is also the node
    // identifier of the item whose id is 'c#actions', so a lookup has to keep requests and node
    // identifiers apart.
    evaluate("const {List, ActionPanel, Action} = K;"
             "const panel = name => ActionPanel({title: name, items: [Action({title: 'Run',"
             "  onAction: () => log.push(name)})]});"
             "K.ui.render(List({sections: [List.Section({id: 'x', items: ["
             "  List.Item({id: 'x', title: 'X', actions: panel('first x')}),"
             "  List.Item({id: 'x', title: 'X again', actions: panel('second x')}),"
             "  List.Item({id: 'a/b', title: 'Slash', actions: panel('slash')}),"
             "  List.Item({id: 'c#actions', title: 'Hash', actions: panel('hash')}),"
             "  List.Item({id: 'c', title: 'C', actions: panel('c')}),"
             "  List.Item({id: 'none', title: 'No actions'}),"
             "]})]}));");
    auto state = viewState();
    auto* list = state.model.as<ListViewModel>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->sections.size(), 1u);
    EXPECT_EQ(list->sections[0].node.id, "listViewSection:x");
    const auto& items = list->sections[0].items;
    ASSERT_EQ(items.size(), 6u);
    // An item without actions has an empty function here, so a caller must test it before calling
    // it.
    EXPECT_FALSE(items[5].actions);

    struct Case {
        std::size_t index;
        std::string nodeId;
        std::string panel;
    };
    const std::vector<Case> cases{
        {0, "listViewItem:x", "first x"}, {1, "/root/sections/0/items/1", "second x"},
        {2, "listViewItem:a/b", "slash"}, {3, "listViewItem:c#actions", "hash"},
        {4, "listViewItem:c", "c"},
    };
    for (const auto& [index, nodeId, name] : cases) {
        SCOPED_TRACE(name);
        const auto& item = items.at(index);
        EXPECT_EQ(item.node.id, nodeId);
        auto panel = std::make_shared<std::optional<std::optional<ActionPanelViewModel>>>();
        ASSERT_TRUE(item.actions);
        item.actions(item, [panel](Result<std::optional<ActionPanelViewModel>> result) {
            ASSERT_TRUE(result);
            *panel = std::move(*result);
        });
        ASSERT_TRUE(test::waitFor([&] { return panel->has_value(); }));
        ASSERT_TRUE(panel->value());
        EXPECT_EQ(panel->value()->title, name);
        // Emptied for each case so that the expected log holds one name; a handler reached by
        // mistake would show its own.
        evaluate("log = [];");
        panel->value()->sections.at(0).items.at(0).onAction("");
        EXPECT_TRUE(waitForText("JSON.stringify(log)", "[\"" + name + "\"]"));
    }
}

// An item's actions are looked up by its identifier in the newest render, whatever
// became of the item since the render before: removed, added back, moved, or
// sharing its id with another.
TEST_F(KolvaneAPIViewsTest, ItemActionsFollowTheNewestRender) {
    // A label is made of round, section and id, as in "3:1:a", and appears both as the panel's
    // title and in the log, so an answer from an older render or the wrong section can be told
    // apart.
    evaluate("const {List, ActionPanel, Action} = K;"
             "globalThis.show = (round, sections) => K.ui.render(List({sections: sections.map((ids, s) =>"
             "  List.Section({id: 's' + s, items: ids.map(id => List.Item({id, title: id, actions: ActionPanel({"
             "    title: round + ':' + s + ':' + id, items: [Action({title: 'Run',"
             "      onAction: () => log.push(round + ':' + s + ':' + id)})]})}))}))}));");
    struct Request {
        std::string type;
        // The panel's title, or nothing when the identifier names no panel any more.
        std::optional<std::string> panel;
    };
    struct Case {
        std::string render;
        std::vector<Request> requests;
        // The item actions run afterwards, some without their panels asked for first.
        std::vector<std::string> actions;
        // What they logged, sorted: an action whose panel is built first runs later.
        std::string log;
    };
    // In round 2 the action of the removed 'a' leaves no entry in the log. In round 3 the id 'a'
    // occurs twice: the one in section 0 gets listViewItem:a and the other its path,
    // /root/sections/1/items/1. Round 4 has no such path, so the same identifier names nothing
    // there. Its first id also shows that a slash and a tilde stand unescaped in identifiers.
    const std::vector<Case> cases{
        {"show(1, [['a', 'b']])",
         {{"listViewItem:a#actions", "1:0:a"}, {"listViewItem:b#actions", "1:0:b"}},
         {"listViewItem:b#actions/0/0#onAction"},
         R"(["1:0:b"])"},
        {"show(2, [['b']])",
         {{"listViewItem:a#actions", std::nullopt}, {"listViewItem:b#actions", "2:0:b"}},
         {"listViewItem:a#actions/0/0#onAction", "listViewItem:b#actions/0/0#onAction"},
         R"(["2:0:b"])"},
        {"show(3, [['a'], ['b', 'a']])",
         {{"listViewItem:a#actions", "3:0:a"},
          {"/root/sections/1/items/1#actions", "3:1:a"},
          {"listViewItem:b#actions", "3:1:b"}},
         {"/root/sections/1/items/1#actions/0/0#onAction", "listViewItem:a#actions/0/0#onAction"},
         R"(["3:0:a","3:1:a"])"},
        {"show(4, [['~x/y', 'c']])",
         {{"/root/sections/1/items/1#actions", std::nullopt}, {"listViewItem:~x/y#actions", "4:0:~x/y"}},
         {"listViewItem:c#actions/0/0#onAction", "listViewItem:~x/y#actions/0/0#onAction"},
         R"(["4:0:c","4:0:~x/y"])"},
    };
    std::shared_ptr<JSCallback> callback;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.render);
        // Waiting for one render more than before keeps the requests below from being sent while
        // the previous case's tree is still the newest.
        const auto count = renders().size();
        evaluate("log = []; " + c.render + ";");
        ASSERT_TRUE(test::waitFor([&] { return renders().size() == count + 1; }));
        // Every render's events arrive through the first render's callback as well.
        if (!callback) callback = newestRender().callback;
        // A new collector for each case, so that the answer at a position belongs to the request
        // at the same position.
        Replies replies;
        for (const auto& request : c.requests)
            callback->call(JSCallback::Event{request.type, std::nullopt}, replies.block());
        auto answers = replies.wait(c.requests.size());
        ASSERT_EQ(answers.size(), c.requests.size());
        for (std::size_t at = 0; at < answers.size(); ++at) {
            SCOPED_TRACE(c.requests[at].type);
            const auto& [value, error] = answers[at];
            EXPECT_FALSE(error);
            // A request that names no panel is answered without value and without error; each step
            // passes the missing value on, which leaves the title absent.
            const auto* title = value ? value->find("title") : nullptr;
            const auto* text = title ? title->asString() : nullptr;
            EXPECT_EQ(text ? std::optional<std::string>(*text) : std::nullopt, c.requests[at].panel);
        }
        for (const auto& action : c.actions)
            callback->call(JSCallback::Event{action, Value("")}, nullptr);
        EXPECT_TRUE(waitForText("JSON.stringify(log.slice().sort())", c.log));
    }
}

TEST_F(KolvaneAPIViewsTest, EventsOfAnOlderTreeReachTheNewestHandlers) {
    // The state is changed once the first render has been answered, so the second render waits for
    // the completion called below.
    evaluate("const view = K.ui.createView((state) => K.List({items: [K.List.Item({id: 'a', title: 'A' + state.n,"
             "  actions: K.ActionPanel({items: [K.Action({title: 'Count', onAction: () => log.push(state.n)})]})})]}),"
             "  {n: 1});"
             "view.render().then(() => view.setState({n: 2}));");
    auto first = newestRender();
    first.completion->completion(std::optional<Value>(true));
    ASSERT_TRUE(test::waitFor([&] { return renders().size() == 2; }));
    auto second = newestRender();
    // The callback identifiers stay: only the title changed.
    EXPECT_EQ(Value(second.arguments.at("patch")),
              json(R"([{"op": "replace", "path": "/root/sections/0/items/0/title", "value": "A2"}])"));

    // The first render's callback still routes by identifier to the newest handler.
    auto state = viewState();
    auto* list = state.model.as<ListViewModel>();
    ASSERT_NE(list, nullptr);
    // Asking for the panel first has the script build it, so the action after it runs at once and
    // the log can be read without a wait. After the third render no panel is asked for, and there
    // the test waits.
    first.callback->call(JSCallback::Event{"listViewItem:a#actions", std::nullopt},
                         [](std::optional<Value>, std::optional<Value>) {});
    first.callback->call(JSCallback::Event{"listViewItem:a#actions/0/0#onAction", Value("")}, nullptr);
    EXPECT_EQ(log(), "[2]");
    EXPECT_TRUE(second.callback->info().empty());

    // A panel asked for before the newest render: its action runs the newest handler.
    evaluate("view.setState({n: 3});");
    ASSERT_TRUE(test::waitFor([&] { return renders().size() == 3; }));
    first.callback->call(JSCallback::Event{"listViewItem:a#actions/0/0#onAction", Value("")}, nullptr);
    EXPECT_TRUE(waitForText("JSON.stringify(log)", "[2,3]"));
    // An identifier that names nothing is answered with nothing.
    Replies replies;
    first.callback->call(JSCallback::Event{"listViewItem:gone#actions/0/0#onAction", std::nullopt}, replies.block());
    EXPECT_EQ(replies.wait(1), (std::vector<Reply>{{std::nullopt, std::nullopt}}));
}

TEST_F(KolvaneAPIViewsTest, EqualTreesAreNotSentAgainButTheirHandlersAreTaken) {
    // The two trees differ in their handlers alone, and handlers are sent as identifiers, so both
    // trees look the same to the launcher. The second promise resolves although the test completes
    // neither render.
    evaluate("globalThis.make = n => K.Detail({markdown: '# Hi', actions: K.ActionPanel({items: [K.Action({"
             "  title: 'Go', onAction: () => log.push(n)})]})});"
             "K.ui.render(make(1)); globalThis.second = 'pending'; K.ui.render(make(2)).then(() => second = 'done');");
    EXPECT_EQ(renders().size(), 1u);
    EXPECT_TRUE(waitForText("second", "done"));
    // The state is built from the first render, the one that was sent, yet its action logs 2: the
    // identifier now leads to the second tree's handler.
    auto state = viewState();
    state.model.as<DetailViewModel>()->actions->sections.at(0).items.at(0).onAction("");
    EXPECT_EQ(log(), "[2]");
}

TEST_F(KolvaneAPIViewsTest, RequestsThatExpectAnAnswerAreAnswered) {
    expectNoExceptions = false;
    evaluate("const {Form, ActionPanel, Action} = K;"
             "K.ui.render(Form({"
             "  onSubmit: values => log.push(values),"
             "  actions: ActionPanel({items: [Action({title: 'More', submenu: async text => {"
             "    await null; return ActionPanel({items: [Action({title: 'Found ' + text,"
             "                                                   onAction: () => log.push('found')})]});"
             "  }}), Action({title: 'Broken', submenu: () => { throw new Error('no submenu'); }})]}),"
             "  items: ["
             "    Form.TextField({id: 'name', title: 'Name', value: 'Ann'}),"
             "    Form.Checkbox({id: 'ok', label: 'Agree', value: false, onChange: v => log.push(['ok', v])}),"
             "    Form.Dropdown({id: 'size', options: [{title: 'Small', value: 's'}, {title: 'Large', value: 'l'}],"
             "                   onChange: v => log.push(['size', v])}),"
             "    Form.TokenEditor({id: 'tags', suggestions: [{id: 't1', title: 'Red', badgeColor: '#f00'},"
             "                                                  {id: 't2', title: 'Blue'}]}),"
             "    Form.Separator(),"
             "    Form.Button({title: 'Ping', onAction: () => log.push('ping')}),"
             "    Form.DatePicker({id: 'when', dateFormat: 'yyyy'}),"
             "    Form.TextArea({id: 'notes'}),"
             "  ],"
             "}));");
    auto state = viewState();
    auto* form = state.model.as<FormViewModel>();
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->items.size(), 8u);

    form->items[1].as<FormItemCheckboxViewModel>()->onChange(true);
    form->items[5].as<FormItemButtonViewModel>()->onAction("");
    form->onSubmit(form->input());
    EXPECT_TRUE(waitForText("JSON.stringify(log.slice(0, 2))", R"([["ok",true],"ping"])"));
    // The submitted checkbox is still false: onChange above told the script of a value without
    // setting the model's own. The dropdown was given no value and shows as null. Eight keys are
    // submitted, as many as the form has items, though the separator and the button were given no
    // id.
    EXPECT_EQ(text("JSON.stringify([log[2].name, log[2].ok, log[2].size, Object.keys(log[2]).length])"),
              R"(["Ann",false,null,8])");

    // Waits for the answer and hands back three layers, to be taken off in this order: whether it
    // came, whether it succeeded, and whether it holds a panel. It suits requests that the script
    // can answer by itself; one that depends on a timer needs the test to act in between.
    auto ask = [](const auto& request, std::string textValue) {
        auto answer = std::make_shared<std::optional<Result<std::optional<ActionPanelViewModel>>>>();
        request(textValue,
                [answer](Result<std::optional<ActionPanelViewModel>> result) { *answer = std::move(result); });
        EXPECT_TRUE(test::waitFor([&] { return answer->has_value(); }));
        return answer;
    };
    auto submenu = ask(form->actions->sections.at(0).items.at(0).submenu, "berry");
    ASSERT_TRUE(submenu->value());
    ASSERT_TRUE(submenu->value()->has_value());
    auto& found = submenu->value()->value().sections.at(0).items.at(0);
    EXPECT_EQ(found.title, "Found berry");
    found.onAction("");

    // The command's fault is reported first, as a rejection that nothing handles;
    // the failed answer follows from a timer of the script.
    auto broken = std::make_shared<std::optional<Result<std::optional<ActionPanelViewModel>>>>();
    // Not sent through ask(), which would wait for an answer that comes only after the test has
    // fired the timer.
    form->actions->sections.at(0).items.at(1).submenu(
        "", [broken](Result<std::optional<ActionPanelViewModel>> result) { *broken = std::move(result); });
    ASSERT_TRUE(test::waitFor([&] { return lastCall().method == "setTimeout"; }));
    auto exceptions = takeExceptions();
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptions[0].message, "no submenu");
    EXPECT_FALSE(broken->has_value());
    lastCall().callback->call(JSCallback::Event{"timeout", std::nullopt}, nullptr);
    ASSERT_TRUE(test::waitFor([&] { return broken->has_value(); }));
    ASSERT_FALSE(broken->value());
    EXPECT_EQ(broken->value().error().errorDescription(), "no submenu");

    // A dropdown's options are offered as a panel of actions: the option's value becomes the
    // action's id, and running the action calls onChange with that value, here 'l'.
    auto menu = ask(form->items[2].as<FormItemDropDownViewModel>()->menu, "");
    ASSERT_TRUE(menu->value() && menu->value()->has_value());
    auto& large = menu->value()->value().sections.at(0).items.at(1);
    EXPECT_EQ(large.id, "l");
    EXPECT_EQ(large.title, "Large");
    large.onAction("");
    // The first three entries are the checkbox, the button and the submitted values; 'found' comes
    // from the submenu's action run earlier.
    EXPECT_TRUE(waitForText("JSON.stringify(log.slice(3))", R"(["found",["size","l"]])"));

    // A list of tokens is filtered by the typed text.
    auto tokens = std::make_shared<std::optional<std::vector<std::string>>>();
    // "re" keeps Red and drops Blue, so the filter does not depend on upper or lower case.
    form->items[3].as<FormItemTokenEditorViewModel>()->suggestions("re", [tokens](auto result) {
        std::vector<std::string> titles;
        // A failed or absent answer leaves the titles empty, so the test fails on the comparison
        // below instead of reading a value that is not there.
        if (result && *result) {
            for (const auto& token : **result)
                titles.push_back(token.title + "|" + token.style->badgeColor.value_or(""));
        }
        *tokens = std::move(titles);
    });
    ASSERT_TRUE(test::waitFor([&] { return tokens->has_value(); }));
    EXPECT_EQ(tokens->value(), (std::vector<std::string>{"Red|#f00"}));
}

TEST_F(KolvaneAPIViewsTest, ACommandViewSwitchesBetweenTaggedViews) {
    // The selected view is named by its tag and stands second in the body, so a current model
    // taken from the first position would be the detail instead of the list.
    evaluate("K.ui.render(K.CommandView({"
             "  body: [K.Detail({tag: 'about', markdown: 'About'}), K.List({tag: 'list'})],"
             "  selectedView: 'list', onSelectedViewChange: tag => log.push(tag),"
             "  onStatusChange: status => log.push(status),"
             "}));");
    auto state = viewState();
    auto* command = state.model.as<CommandViewModel>();
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->selectedView, "list");
    ASSERT_NE(command->currentModel(), nullptr);
    EXPECT_NE(command->currentModel()->as<ListViewModel>(), nullptr);
    command->onSelectedViewChange("about");
    command->onStatusChange(CommandViewModel::Status::background);
    EXPECT_EQ(log(), R"(["about","background"])");
    EXPECT_EQ(*Value(newestRender().arguments.at("model")).find("body")->asList()->at(1).find("path"),
              Value("/root/body/1"));
}

// Each case renders `before`, then `after`: the second render's patch must turn the
// first document into the second, name the paths the launcher's view models read,
// and set their update flags accordingly.
TEST_F(KolvaneAPIViewsTest, PatchesSayWhatChanged) {
    // An entry that is a text serves as id and, in capitals, as title; a pair gives both, so ['b',
    // 'Blueberry'] changes b's title alone. Members of "more" are assigned last and therefore win
    // over the defaults, including the whole sections array.
    evaluate(
        "const {List, ActionPanel, Action} = K;"
        "globalThis.list = (items, more) => List(Object.assign({"
        "  navigationTitle: 'Fruit',"
        "  actions: ActionPanel({items: [Action({title: 'Refresh', onAction() {}})]}),"
        "  sections: [List.Section({id: 'fruit', title: 'Fruit', items: items.map(entry => {"
        "    const [id, title] = Array.isArray(entry) ? entry : [entry, entry.toUpperCase()];"
        "    return List.Item({id, title, actions: ActionPanel({items: [Action({title: 'Eat', onAction() {}})]})});"
        "  })})],"
        "}, more));");
    // The flags are given by position. In the cases below the first goes with the selection, the
    // second with sections and items, and the third with the list's own actions; a change of
    // navigationTitle or isLoading sets none.
    struct Case {
        std::string name;
        std::string before;
        std::string after;
        std::string patch;
        ListViewModel::UpdatesInfo flags;
    };
    const std::string item = R"({"kind": "listViewItem", "nodeId": "listViewItem:%ID%",
        "path": "/root/sections/0/items/%AT%", "id": "%ID%", "title": "%TITLE%",
        "actions": "listViewItem:%ID%#actions"})";
    // Builds an item as a patch is expected to add it. Each placeholder is searched for from the
    // start until none is left, so a value that contained its own placeholder would keep the loop
    // running.
    auto itemAt = [&](std::string id, std::string title, int at) {
        auto result = item;
        for (auto [key, value] : {std::pair{"%ID%", id}, {"%TITLE%", title}, {"%AT%", std::to_string(at)}}) {
            for (std::size_t pos; (pos = result.find(key)) != std::string::npos;)
                result.replace(pos, std::strlen(key), value);
        }
        return result;
    };
    // Operations apply one after another, so each path counts from the list as the earlier ones
    // left it. Removing b from a, b, c takes out index 1; c then stands at 1 with its old path,
    // which is replaced. Removals at the end go backwards, 2 before 1, so that the second index
    // still fits. A swap moves nothing: it replaces the members that differ at both positions and
    // leaves kind and path alone.
    const std::vector<Case> cases = {
        {"an item's title",
         "list(['a', 'b'])",
         "list(['a', ['b', 'Blueberry']])",
         R"([{"op": "replace", "path": "/root/sections/0/items/1/title", "value": "Blueberry"}])",
         {false, true, false, false}},
        {"an item removed from the middle",
         "list(['a', 'b', 'c'])",
         "list(['a', 'c'])",
         R"([{"op": "remove", "path": "/root/sections/0/items/1"},
             {"op": "replace", "path": "/root/sections/0/items/1/path", "value": "/root/sections/0/items/1"}])",
         {false, true, false, false}},
        {"items removed at the end",
         "list(['a', 'b', 'c'])",
         "list(['a'])",
         R"([{"op": "remove", "path": "/root/sections/0/items/2"}, {"op": "remove", "path": "/root/sections/0/items/1"}])",
         {false, true, false, false}},
        {"an item inserted first",
         "list(['b'])",
         "list(['a', 'b'])",
         "[{\"op\": \"add\", \"path\": \"/root/sections/0/items/0\", \"value\": " + itemAt("a", "A", 0) +
             R"(}, {"op": "replace", "path": "/root/sections/0/items/1/path", "value": "/root/sections/0/items/1"}])",
         {false, true, false, false}},
        {"an item appended",
         "list(['a'])",
         "list(['a', 'b'])",
         "[{\"op\": \"add\", \"path\": \"/root/sections/0/items/1\", \"value\": " + itemAt("b", "B", 1) + "}]",
         {false, true, false, false}},
        {"an item replaced by another",
         "list(['a', 'b'])",
         "list(['a', 'c'])",
         R"([{"op": "remove", "path": "/root/sections/0/items/1"}, {"op": "add", "path": "/root/sections/0/items/1",
             "value": )" +
             itemAt("c", "C", 1) + "}]",
         {false, true, false, false}},
        {"items swapped",
         "list(['a', 'b'])",
         "list(['b', 'a'])",
         "[" +
             std::string(
                 R"({"op": "replace", "path": "/root/sections/0/items/0/nodeId", "value": "listViewItem:b"},)") +
             R"({"op": "replace", "path": "/root/sections/0/items/0/id", "value": "b"},)"
             R"({"op": "replace", "path": "/root/sections/0/items/0/title", "value": "B"},)"
             R"({"op": "replace", "path": "/root/sections/0/items/0/actions", "value": "listViewItem:b#actions"},)"
             R"({"op": "replace", "path": "/root/sections/0/items/1/nodeId", "value": "listViewItem:a"},)"
             R"({"op": "replace", "path": "/root/sections/0/items/1/id", "value": "a"},)"
             R"({"op": "replace", "path": "/root/sections/0/items/1/title", "value": "A"},)"
             R"({"op": "replace", "path": "/root/sections/0/items/1/actions", "value": "listViewItem:a#actions"}])",
         {false, true, false, false}},
        {"a section added",
         "list(['a'])",
         "list(['a'], {sections: [...list(['a']).props.sections, List.Section({id: 'more', title: 'More'})]})",
         R"([{"op": "add", "path": "/root/sections/1", "value": {"kind": "listViewSection", "nodeId":
             "listViewSection:more", "path": "/root/sections/1", "id": "more", "title": "More", "items": []}}])",
         {false, true, false, false}},
        {"a section removed",
         "list(['a'], {sections: [List.Section({id: 'x', items: []}), ...list([]).props.sections]})",
         "list([])",
         R"([{"op": "remove", "path": "/root/sections/0"},
             {"op": "replace", "path": "/root/sections/0/path", "value": "/root/sections/0"}])",
         {false, true, false, false}},
        {"the title",
         "list(['a'])",
         "list(['a'], {navigationTitle: 'Fruits'})",
         R"([{"op": "replace", "path": "/root/navigationTitle", "value": "Fruits"}])",
         {false, false, false, false}},
        {"loading",
         "list(['a'])",
         "list(['a'], {isLoading: true})",
         R"([{"op": "add", "path": "/root/isLoading", "value": true}])",
         {false, false, false, false}},
        {"an action of the list",
         "list(['a'])",
         "list(['a'], {actions: ActionPanel({items: [Action({title: 'Reload', onAction() {}})]})})",
         R"([{"op": "replace", "path": "/root/actions/sections/0/items/0/title", "value": "Reload"}])",
         {false, false, true, false}},
        {"the selection",
         "list(['a', 'b'], {selectedItemId: 'a', onSelectItem() {}})",
         "list(['a', 'b'], {selectedItemId: 'b', onSelectItem() {}})",
         R"([{"op": "replace", "path": "/root/selectedItemId/value", "value": "b"}])",
         {true, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        evaluate("K.ui.render(" + c.before + ");");
        auto before = newestRender();
        evaluate("K.ui.render(" + c.after + ");");
        auto after = newestRender();
        // An equal tree would not be sent, and newestRender() would return the same render twice;
        // different completions show that a second one was sent.
        ASSERT_NE(before.completion, after.completion);
        EXPECT_EQ(Value(after.arguments.at("patch")), json(c.patch));

        auto* patch = after.arguments.at("patch").asList();
        ASSERT_NE(patch, nullptr);
        // Replaying the patch checks the table as well: an expected patch passes only if it also
        // leads from the first model to the second.
        auto applied = PatchApplier::apply(Value(ValueMap{{"root", before.arguments.at("model")}}), *patch);
        ASSERT_TRUE(applied);
        EXPECT_EQ(*applied, Value(ValueMap{{"root", after.arguments.at("model")}}));

        // The state is built from the second render, so its model is already the new one; applying
        // the patch to it is what sets the flags compared here.
        auto state = viewState();
        auto* list = state.model.as<ListViewModel>();
        ASSERT_NE(list, nullptr);
        list->applyPatch(state.patch);
        EXPECT_EQ(list->updatesInfo, c.flags);
    }
}

// A command's value may hold members named like those every object inherits; the
// patch adds, removes and replaces them as any other, so that it turns the tree
// before into the tree after.
TEST_F(KolvaneAPIViewsTest, PatchesOfMembersNamedLikeInheritedOnes) {
    evaluate("globalThis.field = value => K.Form({items: [K.Form.TextField({id: 'f', value})]});");
    struct Case {
        std::string before;
        std::string after;
        std::string patch;
    };
    const std::string at = "/root/items/0/value/";
    // An object such as {a: 1} inherits a toString, so a lookup that counted inherited members
    // would find the name and turn the add into a replace. PatchApplier refuses to replace an
    // absent name, so such a patch would not apply either.
    const std::vector<Case> cases{
        {"{a: 1}", "{a: 1, toString: 'x'}", R"([{"op": "add", "path": ")" + at + R"(toString", "value": "x"}])"},
        {"{constructor: 1, a: 1}", "{a: 1}", R"([{"op": "remove", "path": ")" + at + R"(constructor"}])"},
        {"{valueOf: 1}", "{valueOf: 2}", R"([{"op": "replace", "path": ")" + at + R"(valueOf", "value": 2}])"},
        {"{a: {hasOwnProperty: 1}}", "{a: {}}", R"([{"op": "remove", "path": ")" + at + R"(a/hasOwnProperty"}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before + " to " + c.after);
        evaluate("K.ui.render(field(" + c.before + "));");
        auto before = newestRender();
        evaluate("K.ui.render(field(" + c.after + "));");
        auto after = newestRender();
        EXPECT_EQ(Value(after.arguments.at("patch")), json(c.patch));
        auto* patch = after.arguments.at("patch").asList();
        ASSERT_NE(patch, nullptr);
        auto applied = PatchApplier::apply(Value(ValueMap{{"root", before.arguments.at("model")}}), *patch);
        ASSERT_TRUE(applied);
        EXPECT_EQ(*applied, Value(ValueMap{{"root", after.arguments.at("model")}}));
    }
}

TEST_F(KolvaneAPIViewsTest, DetailAndFormPatchesSetTheirFlags) {
    // Both renders run in one go, so the state read afterwards comes from the second, whose patch
    // holds the change of markdown.
    evaluate("K.ui.render(K.Detail({markdown: 'one'})); K.ui.render(K.Detail({markdown: 'two'}));");
    auto detailState = viewState();
    auto* detail = detailState.model.as<DetailViewModel>();
    ASSERT_NE(detail, nullptr);
    detail->applyPatch(detailState.patch);
    EXPECT_EQ(detail->updatesInfo, (DetailViewModel::UpdatesInfo{true, false}));

    evaluate("K.ui.render(K.Form({items: [K.Form.TextField({id: 'a', value: 1})]}));"
             "K.ui.render(K.Form({items: [K.Form.TextField({id: 'a', value: 2})]}));");
    // The text field's value is a number and is sent as one, not turned into a text as an item's
    // id or index is.
    EXPECT_EQ(Value(newestRender().arguments.at("patch")),
              json(R"([{"op": "replace", "path": "/root/items/0/value", "value": 2}])"));
    auto formState = viewState();
    auto* form = formState.model.as<FormViewModel>();
    ASSERT_NE(form, nullptr);
    form->applyPatch(formState.patch);
    EXPECT_EQ(form->updatesInfo, (FormViewModel::UpdatesInfo{true, false}));
}

// A tree is read from its JSON text only while that text says what the tree
// holds: values that JSON would write otherwise reach the launcher as they are,
// and a command's toJSON is never called.
TEST_F(KolvaneAPIViewsTest, TreesReachTheLauncherAsTheyAreWhateverTheirValues) {
    // Ordinary objects and arrays now inherit a toJSON, the tree's included. It is deleted before
    // the log is read, since log() itself uses JSON.stringify and would get 'forged' back and add
    // an entry of its own.
    evaluate("Object.prototype.toJSON = function () { log.push('toJSON'); return 'forged'; };"
             "K.ui.render(K.List({items: [K.List.Item({id: 'a', title: 'A'})]}));"
             "delete Object.prototype.toJSON;");
    EXPECT_EQ(log(), "[]");
    EXPECT_EQ(newestRender().arguments.at("model").find("sections")->asList()->at(0).find("items")->asList()->at(0),
              json(R"({"kind": "listViewItem", "nodeId": "listViewItem:a", "path": "/root/sections/0/items/0",
                       "id": "a", "title": "A"})"));

    // Here the toJSON belongs to an array subclass inside the tree. It returns an empty array, so
    // using it would lose both modifiers.
    evaluate("class Modifiers extends Array { toJSON() { log.push('toJSON'); return []; } }"
             "K.ui.render(K.List({actions: K.ActionPanel({items: [K.Action({title: 'Copy', onAction() {},"
             "  shortcut: {modifiers: Modifiers.of('cmd', 'shift'), key: 'c'}})]})}));");
    EXPECT_EQ(log(), "[]");
    EXPECT_EQ(*newestRender().arguments.at("model").find("actions"),
              json(R"({"sections": [{"items": [{"title": "Copy", "shortcut": {"modifiers": ["cmd", "shift"],
                       "key": "c"}, "onAction": "/root#actions/0/0#onAction"}]}]})"));

    // JSON would write an invalid date's time as null.
    evaluate("K.ui.render(K.Form({items: [K.Form.DatePicker({id: 'd', value: new Date(NaN)})]}));");
    auto form = newestRender();
    const auto* value = form.arguments.at("model").find("items")->asList()->at(0).find("value");
    // NaN equals nothing, itself included, and JSON has no way to write it, so the type and
    // isnan() are checked in place of a comparison with json().
    ASSERT_TRUE(value && value->isDouble());
    EXPECT_TRUE(std::isnan(*value->asDouble()));
}

TEST_F(KolvaneAPIViewsTest, BuildersRefuseWhatTheLauncherWouldReject) {
    struct Case {
        std::string expression;
        std::string message;
    };
    // The last case hands over a plain object that has an item's members but was not made by
    // List.Item; the message names its place in the tree and shows it as JSON.
    const std::vector<Case> cases = {
        {"K.List.Item({title: 'A'})", "A list item's id must be a text"},
        {"K.List.Item({id: 'a', title: {}})", "A list item's title must be a text"},
        {"K.Form.TextField({title: 'Name'})", "A text field's id must be a text"},
        {"K.Form.Checkbox({id: 'c'})", "A checkbox's checkboxTitle must be a text"},
        {"K.Form.Button({})", "A button's buttonTitle must be a text"},
        {"K.Action({onAction() {}})", "An action's title must be a text"},
        {"K.ui.render(K.List({items: [{id: 'a', title: 'A'}]})).catch(e => { throw e; })",
         R"(Expected a view at /root/sections/0/items/0, found {"id":"a","title":"A"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        // Starting from a resolved promise turns a builder's immediate throw into a rejection, so
        // it ends in the same handler as the failed render of the last case. If nothing is
        // refused, the outcome reads 'built' and the comparison fails.
        evaluate("globalThis.outcome = 'pending';"
                 "Promise.resolve().then(() => " +
                 c.expression + ").then(() => outcome = 'built', e => outcome = e.name + ': ' + e.message);");
        EXPECT_EQ(settled("outcome"), "TypeError: " + c.message);
    }
    // This holds for the case that calls ui.render too: a tree with a refused node is not sent at
    // all.
    EXPECT_TRUE(renders().empty());
}

// Runs whole commands: each test loads its own entry over the empty one from SetUp, starts it with
// startInit and answers its calls. Setting up makes no calls, so call(0) is the command's first.
class KolvaneAPICommandTest : public KolvaneAPIViewsTest {};

TEST_F(KolvaneAPICommandTest, AViewCommandIsAnsweredAfterItsFirstRender) {
    // The second promise is never resolved, so the command itself never finishes; its answer has
    // to come from the completed first render.
    load("const {List} = require('kolvane-commands');"
         "exports.default = async ({preferences}) => {"
         "  await Kolvane.ui.render(List({navigationTitle: preferences.greeting}));"
         "  await new Promise(() => {});"
         "};");
    // A preference carries a value and a default; the value is null here, so the script sees "Hi"
    // in its place.
    auto outcomes = startInit(
        {{"extensionName", "ext"}, {"preferences", json(R"({"greeting": {"value": null, "default": "Hi"}})")}});
    auto made = call(0);
    EXPECT_EQ(*made.arguments.at("model").find("navigationTitle"), Value("Hi"));
    EXPECT_EQ(outcomes->count(), 0u);
    made.completion->completion(std::optional<Value>(true));
    ASSERT_TRUE(test::waitFor([&] { return outcomes->count() == 1; }));
    std::lock_guard lock(outcomes->mutex);
    EXPECT_TRUE(outcomes->outcomes[0]);
}

TEST_F(KolvaneAPICommandTest, AViewReturnedByTheCommandIsRendered) {
    // The command returns the view instead of rendering it, so the render's failure becomes the
    // command's own answer, with the localized text as its description.
    load("exports.default = () => Kolvane.Detail({markdown: Kolvane.environment.commandName});");
    auto outcomes = startInit({{"commandName", "about"}});
    auto made = call(0);
    EXPECT_EQ(*made.arguments.at("model").find("markdown"), Value("about"));
    made.completion->completion(std::unexpected(JSError(json(R"({"localized": "Render error", "debug": "D"})"))));
    ASSERT_TRUE(test::waitFor([&] { return outcomes->count() == 1; }));
    std::lock_guard lock(outcomes->mutex);
    ASSERT_FALSE(outcomes->outcomes[0]);
    EXPECT_EQ(outcomes->outcomes[0].error().errorDescription(), "Render error");
}

TEST_F(KolvaneAPICommandTest, AStatefulViewReturnedByTheCommandIsRendered) {
    // A view made by createView is rendered with its initial state, and the command's answer waits
    // until the host has confirmed that render.
    load("exports.default = () => Kolvane.createView(state => Kolvane.Detail({markdown: state.text}), {text: 'hi'});");
    auto outcomes = startInit();
    auto made = call(0);
    EXPECT_EQ(*made.arguments.at("model").find("markdown"), Value("hi"));
    EXPECT_EQ(outcomes->count(), 0u);
    made.completion->completion(std::optional<Value>(true));
    EXPECT_TRUE(test::waitFor([&] { return outcomes->count() == 1; }));
}

TEST_F(KolvaneAPICommandTest, AFailureAfterTheAnswerReachesTheHostAsUncaught) {
    expectNoExceptions = false;
    // The confirmed first render has already answered for the command by the time of the throw, so
    // the error needs another way to the host.
    load("exports.default = async () => {"
         "  await Kolvane.ui.render(Kolvane.Detail({markdown: 'x'}));"
         "  throw new SyntaxError('after the first render');"
         "};");
    auto outcomes = startInit();
    call(0).completion->completion(std::optional<Value>(true));
    ASSERT_TRUE(test::waitFor([&] { return outcomes->count() == 1; }));
    // Reported through a launcher timer, from which it is thrown as an uncaught exception.
    auto timer = call(1);
    EXPECT_EQ(timer.method, "setTimeout");
    timer.completion->completion(std::optional<Value>("T-1"));
    // The error is thrown when the timer fires, so the exceptions are taken after this event. The
    // count of outcomes stays at one: a late failure brings no second answer.
    timer.callback->call(JSCallback::Event{"timeout", std::nullopt}, nullptr);
    auto exceptions = takeExceptions();
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_NE(exceptions[0].debugDescription().find("after the first render"), std::string::npos);
    EXPECT_EQ(outcomes->count(), 1u);
}

TEST_F(KolvaneAPICommandTest, ALoadAgainStartsTheViewsAfresh) {
    load("exports.default = () => Kolvane.Detail({markdown: 'same'});");
    startInit();
    call(0).completion->completion(std::optional<Value>(true));
    // The same tree is rendered again on purpose. Within one run an equal tree is not sent, so a
    // call(1) that arrives at all shows that the earlier tree was forgotten.
    load("exports.default = () => Kolvane.Detail({markdown: 'same'});");
    startInit();
    // Without a tree before it, the second run's first render is sent in full.
    auto again = call(1);
    EXPECT_EQ(Value(again.arguments.at("patch")), json("[]"));
}

} // namespace
} // namespace kolvane
