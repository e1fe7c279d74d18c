/*
 * Builds view models from hand-written dictionaries and checks the resulting model, the exact
 * error text or the events that come back. Several tests go through build, which puts an asset
 * location on the tree and hands it to the factory; failure reduces that outcome to one string, so
 * that tables of cases can compare it. The view state tests start one step further out, at
 * KolvaneViewState::make, which takes the model and its patch together. An error text prints the
 * offending dictionary as the build left it, so expected texts for nodes go through withAssets
 * first.
 */
#include "KolvaneCommands/API/UI/KolvaneViewState.hpp"
#include "KolvaneCommands/API/UI/ViewModelFactory.hpp"
#include "KolvaneCommands/API/UI/ViewProperty.hpp"
#include "UITestSupport.hpp"

#include <gtest/gtest.h>

namespace kolvane::test {
namespace {

// Both the input and the expected values use this one location, so a node that kept another one
// fails the comparison. It has to be a URL value, since a text under assetURL is not read as a
// location.
const URL kAssets = URL::fileURL("/tmp/ext/assets", true);

// Takes the dictionary by value, so the asset location goes into a private copy and the caller's
// case data still prints as it was written. The recorder comes by reference because the tests read
// it after calling the model's callbacks.
Result<ViewModel> build(ValueMap data, RecordingViewCallback& events) {
    setViewAssetURL(data, kAssets);
    return ViewModelFactory::create(data, data, events.callback());
}

// A tree that builds gives the word "built", which no expected error text equals, so one string
// comparison covers success and failure.
std::string failure(ValueMap data) {
    RecordingViewCallback events;
    auto model = build(std::move(data), events);
    return model ? "built" : model.error().errorDescription();
}

// The node as the factory sees it: with the package's asset location.
ValueMap withAssets(ValueMap data) {
    // Assignment replaces a location that is already there, just as the build does with one that
    // the command sent.
    data["assetURL"] = Value(kAssets);
    return data;
}

// Each expected text names the property and prints the dictionary in which it was looked up, which
// can lie well below the root. A value of the wrong type is reported in the same words as an
// absent one.
TEST(ViewModelFactory, FailsWithTheFirstErrorAnywhereInTheTree) {
    // Written out by hand because the node helper supplies a nodeId, the very key that has to be
    // absent here.
    const auto itemWithoutNodeId =
        ValueMap{{"kind", Value("listViewItem")}, {"path", Value("/i")}, {"id", Value(1)}, {"title", Value("t")}};
    // The section has its own id and items, so the error can only come from the item inside it,
    // two levels below the list that is built.
    const auto section =
        node("listViewSection", "/s", {{"id", Value(1)}, {"items", Value(ValueList{Value(itemWithoutNodeId)})}});
    // The kind is present but is a number, which must read as missing and not as an unknown kind.
    const auto noKind = ValueMap{{"nodeId", Value("n")}, {"kind", Value(3)}};
    struct Case {
        ValueMap data;
        std::string error;
    };
    // Nested dictionaries that are not nodes print without an asset location: a selection without
    // an id prints just its value, and the empty actions of a detail view print as [:]. Id rules
    // differ by kind: the number 1 passes for a list item, whose error is then about its title,
    // while the number 3 already fails as the id of a text field.
    const Case cases[] = {
        {noKind, missing("kind", withAssets(noKind))},
        {node("CommandView", "/"), "Unknown view kind 'CommandView'"},
        {node("listView", "/l", {{"sections", Value(ValueList{Value(section)})}}),
         missing("nodeId", withAssets(itemWithoutNodeId))},
        // A child of a kind its parent does not keep is built all the same.
        {node("listView", "/l",
              {{"sections", Value(ValueList{Value(node("listViewItem", "/i", {{"id", Value(1)}}))})}}),
         missing("title", withAssets(node("listViewItem", "/i", {{"id", Value(1)}})))},
        {node("listViewItem", "/i", {{"id", Value(1)}}),
         missing("title", withAssets(node("listViewItem", "/i", {{"id", Value(1)}})))},
        {node("listViewSection", "/s", {{"id", Value(ValueMap{})}}),
         missing("id", withAssets(node("listViewSection", "/s", {{"id", Value(ValueMap{})}})))},
        {node("formViewTextField", "/t", {{"id", Value(3)}}),
         missing("id", withAssets(node("formViewTextField", "/t", {{"id", Value(3)}})))},
        {node("formViewCheckbox", "/c", {{"id", Value("c")}}),
         missing("checkboxTitle", withAssets(node("formViewCheckbox", "/c", {{"id", Value("c")}})))},
        {node("formViewButton", "/b"), missing("buttonTitle", withAssets(node("formViewButton", "/b")))},
        {node("formView", "/f"), missing("items", withAssets(node("formView", "/f")))},
        {node("formView", "/f", {{"items", Value(ValueList{})}, {"submitTitle", Value(5)}}),
         missing("submitTitle",
                 withAssets(node("formView", "/f", {{"items", Value(ValueList{})}, {"submitTitle", Value(5)}})))},
        {node("detailView", "/d", {{"markdown", Value(true)}}),
         missing("markdown", withAssets(node("detailView", "/d", {{"markdown", Value(true)}})))},
        {node("detailView", "/d", {{"actions", Value(ValueMap{})}}), "Missing property 'sections' in [:]"},
        {node("commandView", "/", {{"body", Value(ValueList{})}}),
         missing("selectedView", withAssets(node("commandView", "/", {{"body", Value(ValueList{})}})))},
        {node("commandView", "/",
              {{"body", Value(ValueList{})}, {"selectedView", Value(ValueMap{{"value", Value("a")}})}}),
         missing("id", ValueMap{{"value", Value("a")}})},
        {node("listView", "/l", {{"selectedItemId", Value(ValueMap{{"value", Value("a")}})}}),
         missing("id", ValueMap{{"value", Value("a")}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printed(c.data));
        EXPECT_EQ(failure(c.data), c.error);
    }
}

TEST(ViewModelFactory, ATreeDeeperThanTheLimitFails) {
    // The leaf counts as level 1, so the loop wraps it depth - 1 times: nested(3) is a form in a
    // form around a separator.
    auto nested = [](std::size_t depth) {
        ValueMap data = node("formViewSeparator", "/leaf");
        for (std::size_t level = 1; level < depth; ++level)
            data = node("formView", "/f", {{"items", Value(ValueList{Value(std::move(data))})}});
        return data;
    };
    // The limit is inclusive: a tree of exactly kMaximumDepth levels builds and one more level
    // fails. The expected text also ties the constant to 256.
    EXPECT_EQ(failure(nested(ViewModelFactory::kMaximumDepth)), "built");
    EXPECT_EQ(failure(nested(ViewModelFactory::kMaximumDepth + 1)), "View tree nested deeper than 256 levels");

    // Lists nested in list sections, where each keeps only children of one kind.
    auto nestedLists = [](std::size_t depth) {
        // Depth 4 gives section, list, section, item from the outside in. The outer section does
        // not keep the list inside it, so this shows that levels below a dropped child count
        // towards the limit as well.
        ValueMap data = node("listViewItem", "/leaf", {{"id", Value(1)}, {"title", Value("t")}});
        for (std::size_t level = 1; level < depth; ++level) {
            // Level 1 wraps the item, so odd levels must be sections and even levels lists; the
            // other way round, the item would sit directly in a list.
            data = level % 2 ? node("listViewSection", "/s", {{"id", Value(1)}, {"items", Value(ValueList{data})}})
                             : node("listView", "/l", {{"sections", Value(ValueList{Value(std::move(data))})}});
        }
        return data;
    };
    EXPECT_EQ(failure(nestedLists(ViewModelFactory::kMaximumDepth)), "built");
    EXPECT_EQ(failure(nestedLists(ViewModelFactory::kMaximumDepth + 1)), "View tree nested deeper than 256 levels");
}

TEST(ViewModelFactory, EveryNodeGetsThePackagesAssetLocation) {
    RecordingViewCallback events;
    // The input carries locations of its own, a text on the list and on its panel and a real file
    // URL on the section. The package's location must win over all three, or a command could point
    // its images elsewhere.
    auto list = build(
        node("listView", "/l",
             {{"assetURL", Value("/elsewhere")},
              {"actions",
               Value(ValueMap{{"assetURL", Value("/cmd")},
                              {"sections",
                               Value(ValueList{Value(
                                   ValueMap{{"items", Value(ValueList{Value(ValueMap{{"title", Value("a")}})})}})})}})},
              {"sections",
               Value(ValueList{Value(node(
                   "listViewSection", "/l/s",
                   {{"id", Value(7)},
                    {"assetURL", Value(URL::fileURL("/other"))},
                    {"items",
                     Value(ValueList{Value(node("listViewItem", "/l/s/i", {{"id", Value("x")}, {"title", Value("X")}})),
                                     Value(node("listViewSection", "/l/s/n", {{"id", Value("n")}}))})}}))})}}),
        events);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a model that was built. The assertion also ends the test before the dereference below.
    ASSERT_TRUE(list) << list.error().errorDescription();
    const auto& model = *list->as<ListViewModel>();
    EXPECT_EQ(model.node.assetURL, kAssets);
    // The panel is not a node, yet in a list its items carry the package's location too, in place
    // of the text that was sent.
    EXPECT_EQ(model.actions->sections[0].items[0].assetURL, kAssets);
    ASSERT_EQ(model.sections.size(), 1u);
    // The section's id was sent as the number 7 and is kept as text.
    EXPECT_EQ(model.sections[0].id, "7");
    EXPECT_EQ(model.sections[0].node.assetURL, kAssets);
    ASSERT_EQ(model.sections[0].items.size(), 1u); // the nested section is built, not kept
    EXPECT_EQ(model.sections[0].items[0].node.assetURL, kAssets);

    // A detail's panel keeps what the command sent: a text is no location.
    auto detail =
        build(node("detailView", "/d",
                   {{"actions",
                     Value(ValueMap{
                         {"assetURL", Value("/cmd")},
                         {"sections", Value(ValueList{Value(ValueMap{
                                          {"items", Value(ValueList{Value(ValueMap{{"title", Value("a")}})})}})})}})}}),
              events);
    EXPECT_EQ(detail->as<DetailViewModel>()->actions->sections[0].items[0].assetURL, std::nullopt);
}

// Covers three lists: one with values of the wrong type, one with both callbacks bound, and one
// whose selection has a binding but no handler.
TEST(ListViewModel, ReportsSearchAndSelectionThroughItsCallbacks) {
    RecordingViewCallback events;
    // Optional properties of the wrong type count as absent and do not fail the build: the text
    // "true" is not a boolean, a dictionary is not a list of sections, and a plain text is not a
    // selection.
    auto bare =
        build(node("listView", "/l",
                   {{"isLoading", Value("true")}, {"sections", Value(ValueMap{})}, {"selectedItemId", Value("x")}}),
              events);
    const auto& plain = *bare->as<ListViewModel>();
    EXPECT_FALSE(plain.isLoading || plain.searchBarHidden || plain.onSelectItem || plain.onSearchTextChange);
    EXPECT_TRUE(plain.sections.empty());
    EXPECT_EQ(plain.selectedItemId, std::nullopt);

    // The recorder is shared with the list above, whose callbacks were not called, so the count
    // further down starts from zero.
    auto bound = build(node("listView", "/l",
                            {{"onSearchTextChange", Value("search")},
                             {"onSelectItem", Value("select")},
                             {"selectedItemId", Value(ValueMap{{"value", Value("a")}, {"id", Value("binding")}})}}),
                       events);
    const auto& list = *bound->as<ListViewModel>();
    EXPECT_EQ(list.selectedItemId, "a");
    list.onSearchTextChange("abc");
    list.onSelectItem("b");
    list.onSelectItem(std::nullopt);
    auto sent = events.events();
    // One search event plus two events for each of the two selections makes five.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].id, "search");
    EXPECT_EQ(sent[0].data, Value("abc"));
    // A selection is reported twice, first to the binding and then to the handler. The index
    // checks fix that order.
    EXPECT_EQ((std::pair(sent[1].id, sent[1].data)), (std::pair(std::string("binding"), std::optional(Value("b")))));
    EXPECT_EQ((std::pair(sent[2].id, sent[2].data)), (std::pair(std::string("select"), std::optional(Value("b")))));
    // Clearing the selection still sends both events, but without data, which is different from
    // sending an empty text.
    EXPECT_EQ((std::pair(sent[3].id, sent[3].data)), (std::pair(std::string("binding"), std::optional<Value>())));
    EXPECT_EQ((std::pair(sent[4].id, sent[4].data)), (std::pair(std::string("select"), std::optional<Value>())));

    // A binding id alone creates no callback; without onSelectItem the list has nothing to call
    // when the selection changes.
    auto unreported =
        build(node("listView", "/l", {{"selectedItemId", Value(ValueMap{{"id", Value("binding")}})}}), events);
    EXPECT_FALSE(unreported->as<ListViewModel>()->onSelectItem);
}

TEST(CommandViewModel, ShowsTheFirstTaggedChildAndReportsStatus) {
    RecordingViewCallback events;
    // The tag is an optional Value and not a text, so that a case can also send a tag of the wrong
    // type.
    auto child = [](std::string path, std::optional<Value> tag) {
        auto data = node("detailView", path);
        if (tag) data["tag"] = *tag;
        return Value(std::move(data));
    };
    // Two children share the tag "x", to show which one is chosen. The first child's tag is a
    // number, which reads as no tag and does not fail the build.
    auto built =
        build(node("commandView", "/",
                   {{"body", Value(ValueList{child("/a", Value(1)), child("/b", Value("x")), child("/c", Value("x"))})},
                    {"selectedView", Value(ValueMap{{"value", Value("x")}, {"id", Value("pick")}})},
                    {"onStatusChange", Value("status")}}),
              events);
    ASSERT_TRUE(built) << built.error().errorDescription();
    const auto& container = *built->as<CommandViewModel>();
    ASSERT_EQ(container.body.size(), 3u);
    EXPECT_EQ(container.body[0].node().tag, std::nullopt);
    ASSERT_TRUE(container.currentModel());
    // The selection is "x", and both /b and /c match; the earlier one in body order is shown.
    EXPECT_EQ(container.currentModel()->path(), "/b");
    // The event goes to the id given inside selectedView, while the status goes to the id in
    // onStatusChange and is sent as the text "background".
    container.onSelectedViewChange("y");
    container.onStatusChange(CommandViewModel::Status::background);
    auto sent = events.events();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ((std::pair(sent[0].id, sent[0].data)), (std::pair(std::string("pick"), std::optional(Value("y")))));
    EXPECT_EQ((std::pair(sent[1].id, sent[1].data)),
              (std::pair(std::string("status"), std::optional(Value("background")))));

    // The number 3 is no callback id, so no status callback is made. The only child is tagged "y"
    // while the selection is "x"; then there is no current model, and the view does not fall back
    // to the first child.
    auto numberStatus = build(node("commandView", "/",
                                   {{"body", Value(ValueList{child("/a", Value("y"))})},
                                    {"selectedView", Value(ValueMap{{"value", Value("x")}, {"id", Value("p")}})},
                                    {"onStatusChange", Value(3)}}),
                              events);
    EXPECT_FALSE(numberStatus->as<CommandViewModel>()->onStatusChange);
    EXPECT_EQ(numberStatus->as<CommandViewModel>()->currentModel(), nullptr);
}

// No input makes this reader fail; a value that it cannot use only leaves its own field empty.
TEST(CommandImage, ReadsEveryKeyLeniently) {
    using Mask = CommandImage::Options::Mask;
    struct Case {
        ValueMap data;
        CommandImage image;
    };
    // An unknown mask such as "square" still gives options, with the mask undefined, whereas
    // options sent as a text give none at all. A numeric dark image is dropped without affecting
    // the light one.
    const Case cases[] = {
        {{}, {}},
        {{{"imageData", Value("a")}, {"darkImageData", Value(1)}}, {"a", std::nullopt, std::nullopt}},
        {{{"options", Value(ValueMap{{"mask", Value("circle")}})}},
         {std::nullopt, std::nullopt, CommandImage::Options{Mask::circle}}},
        {{{"options", Value(ValueMap{{"mask", Value("square")}})}},
         {std::nullopt, std::nullopt, CommandImage::Options{Mask::undefined}}},
        {{{"options", Value("circle")}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printed(c.data));
        EXPECT_EQ(CommandImage::make(c.data), c.image);
    }
}

// Both arguments are needed, and their shape is checked before the tree is built.
TEST(KolvaneViewState, NeedsAViewAndAPatch) {
    struct Case {
        ValueMap arguments;
        std::string error;
    };
    const auto detail = Value(node("detailView", "/d"));
    // The order shows in the fourth case: its model is an empty dictionary that could not build,
    // yet the answer is "Missing patch", because a patch list holding a number is refused first.
    // With an empty patch the same model gets as far as the missing kind, and by then it carries
    // the asset location.
    const Case cases[] = {
        {{}, "Missing view"},
        {{{"model", Value("x")}, {"patch", Value(ValueList{})}}, "Missing view"},
        {{{"model", detail}}, "Missing patch"},
        {{{"model", Value(ValueMap{})}, {"patch", Value(ValueList{Value(1)})}}, "Missing patch"},
        {{{"model", Value(ValueMap{})}, {"patch", Value(ValueList{})}},
         "Missing property 'kind' in [\"assetURL\": " + kAssets.absoluteString() + "]"},
        {{{"model", detail}, {"patch", Value(ValueList{Value(ValueMap{{"op", Value("test")}, {"path", Value("/")}})})}},
         "Unknown view patch operation 'test'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printed(c.arguments));
        auto state = KolvaneViewState::make(c.arguments, kAssets, [](auto) {});
        ASSERT_FALSE(state);
        EXPECT_EQ(state.error().errorDescription(), c.error);
    }
}

// The failing node lies above rows that are complete. Its error must print those rows with their
// texts intact, so building a row must not empty the dictionary that a later message prints.
TEST(KolvaneViewState, FailuresAfterBuiltRowsPrintTheRowsAsSent) {
    // The title and subtitle are too long for the usual in-place storage of a short string, so a
    // text that was moved away would show up as empty in the message.
    const auto row = [](std::string path) {
        return node("listViewItem", path,
                    {{"id", Value("row " + path)},
                     {"title", Value("A title long enough to live on the heap " + path)},
                     {"subtitle", Value("A subtitle long enough to live on the heap")},
                     {"actions", Value("actions of " + path)}});
    };
    const auto section = [&](std::optional<Value> id) {
        auto data = node("listViewSection", "/l/s", {{"items", Value(ValueList{Value(row("/l/s/0"))})}});
        if (id) data["id"] = *id;
        return data;
    };
    // Every node as printed: with the asset location that the build gave it.
    const auto sectionAsBuilt = [&](std::optional<Value> id) {
        // withAssets adds the location to the top level only, so the row below needs its own call
        // and is then put in place of the bare one.
        auto data = withAssets(section(id));
        data["items"] = Value(ValueList{Value(withAssets(row("/l/s/0")))});
        return data;
    };
    const auto list = [&](std::optional<Value> id) {
        return node("listView", "/l", {{"sections", Value(ValueList{Value(section(id))})}});
    };
    // The list and its section are complete here, with 0 as a valid id, so the missing selection
    // at the root is the only failure.
    auto commandView = node("commandView", "/", {{"body", Value(ValueList{Value(list(Value(0)))})}});
    auto commandViewAsBuilt = withAssets(commandView);
    auto listAsBuilt = withAssets(list(Value(0)));
    // The expected tree is put together from the inside out, section into list and list into
    // command view, because each assignment stores the child as it is at that moment.
    listAsBuilt["sections"] = Value(ValueList{Value(sectionAsBuilt(Value(0)))});
    commandViewAsBuilt["body"] = Value(ValueList{Value(listAsBuilt)});
    struct Case {
        std::string name;
        ValueMap model;
        std::string error;
    };
    const Case cases[] = {
        {"section without id", list(std::nullopt), missing("id", sectionAsBuilt(std::nullopt))},
        {"section with a list as id", list(Value(ValueList{})), missing("id", sectionAsBuilt(Value(ValueList{})))},
        {"command view without selection", commandView, missing("selectedView", commandViewAsBuilt)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state =
            KolvaneViewState::make({{"model", Value(c.model)}, {"patch", Value(ValueList{})}}, kAssets, [](auto) {});
        ASSERT_FALSE(state);
        EXPECT_EQ(state.error().errorDescription(), c.error);
    }
}

// Calling create with a dictionary that the caller keeps must only read it, so a second build from
// the same dictionary has to give the same texts.
TEST(ViewModelFactory, LeavesTheTextsOfATreeItDoesNotOwn) {
    auto item = node("listViewItem", "/i",
                     {{"id", Value("an identifier longer than a short text")},
                      {"title", Value("A title long enough to live on the heap")},
                      {"actions", Value("the actions of a row with a long name")}});
    // The view state gets its own Value of the item; the item itself must still be whole for the
    // builds that follow.
    ASSERT_TRUE(KolvaneViewState::make({{"model", Value(item)}, {"patch", Value(ValueList{})}}, kAssets, [](auto) {}));
    RecordingViewCallback events;
    setViewAssetURL(item, kAssets);
    // A text taken away in the first round would be missing in the second, which a single build
    // could not show.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto model = ViewModelFactory::create(item, item, events.callback());
        ASSERT_TRUE(model) << model.error().errorDescription();
        const auto* row = model->as<ListViewItemModel>();
        ASSERT_TRUE(row);
        // The node's id comes from the nodeId that the helper derives from the path; the row's own
        // id is a separate property.
        EXPECT_EQ(row->node.id, "n-/i");
        EXPECT_EQ(row->id, "an identifier longer than a short text");
        EXPECT_EQ(row->title, "A title long enough to live on the heap");
    }
    // Actions sent as a text are not a usable panel and do not fail the row. The model does not
    // show them, so the source dictionary is checked directly.
    EXPECT_EQ(item.at("actions"), Value("the actions of a row with a long name"));
}

// Follows one event from a list callback through the view state to the command's callback
// parameters.
TEST(KolvaneViewState, EventsBecomeKeepAliveCallbacks) {
    std::vector<std::pair<std::string, CallbackMode>> sent;
    auto state =
        KolvaneViewState::make({{"model", Value(node("listView", "/l", {{"onSearchTextChange", Value("search")}}))},
                                {"patch", Value(ValueList{})}},
                               std::nullopt, [&](Result<KolvaneAPI::CallbackParameters> parameters) {
                                   // An assertion inside the lambda leaves only the lambda, so the
                                   // count of sent events is checked again at the end.
                                   ASSERT_TRUE(parameters);
                                   sent.emplace_back(parameters->type, parameters->mode);
                                   EXPECT_EQ(parameters->data, Value("q"));
                               });
    ASSERT_TRUE(state) << state.error().errorDescription();
    // Without an asset location the model has none either, and the build still succeeds.
    EXPECT_EQ(state->model.assetURL(), std::nullopt);
    EXPECT_TRUE(state->patch.operations.empty());
    state->model.as<ListViewModel>()->onSearchTextChange("q");
    ASSERT_EQ(sent.size(), 1u);
    // A view can send an event more than once, so its callback has to stay registered after the
    // first call; the mode used for that is keepAlive.
    EXPECT_EQ(sent[0], std::pair(std::string("search"), CallbackMode::keepAlive));
}

} // namespace
} // namespace kolvane::test
