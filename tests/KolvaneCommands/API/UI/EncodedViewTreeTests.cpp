/*
 * Checks that a list view built straight from its CBOR bytes has the same state as one built from
 * the decoded tree. Small builders put node maps together, encoded() turns a tree into a value
 * that stays encoded, and outline() makes a state and flattens it to text, so the two ways of
 * building are compared as strings. The table tests also call EncodedViewTree::build directly,
 * because a build that gives up is left to the tree and equal outlines alone would not tell which
 * way was taken. The last test follows the same path from a whole XPC frame.
 */
#include "KolvaneCommands/API/UI/EncodedViewTree.hpp"
#include "KolvaneCommands/API/UI/KolvaneViewState.hpp"
#include "Platform/XPC/XPCArguments.hpp"
#include "Platform/XPC/XPCFrame.hpp"
#include "UITestSupport.hpp"
#include "support/ViewStateOutline.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kolvane::test {
namespace {

const URL kAssets = URL::fileURL("/tmp/ext/assets", true);

// The tree as a frame brings it when it is large: its CBOR, still encoded,
// with its counts as the frame's reader makes them.
Value encoded(const Value& tree) {
    // The tree travels as the one element of a list, so the reader opens the outer list and can
    // leave the element inside it encoded.
    const auto cbor = Value(ValueList{tree}).toCBOR();
    auto read =
        Value::fromCBOR(cbor.data(), cbor.size(), Value::kMaximumDepth, Value::kUnlimitedItems, Value::Laziness{1, 0});
    // A failed read gives an empty Value instead of the tree, so a caller that goes on to use
    // asEncoded() relies on the bytes having been read.
    return read && read->asList() ? read->asList()->front() : Value();
}
// Bytes that need not read, standing for a map.
Value encodedBytes(Bytes cbor) {
    // The kind is stated here and not taken from the bytes, so even an empty or cut buffer passes
    // for a map until something decodes it.
    return Value::fromEncoded({std::move(cbor), Value::Kind::map, 1, Value::kMaximumDepth});
}

// The patch defaults to an empty list and is always present, so a failure in these tests comes
// from the model and not from a missing patch.
ValueMap arguments(Value model, ValueList patch = {}) {
    return {{"model", std::move(model)}, {"patch", Value(std::move(patch))}};
}

// The state built from the arguments and everything a view could see of it.
std::string outline(ValueMap arguments, const std::optional<URL>& assets = kAssets) {
    // The callback handed to the state belongs to the same outline object that then reads the
    // state. Using two objects here would part the events from the text they should appear in.
    ViewStateOutline outline;
    return outline.of(KolvaneViewState::make(std::move(arguments), assets, outline.callback()));
}

ValueMap item(std::string path, ValueMap more = {}) {
    // The right side of an assignment is evaluated before the left one (since C++17), so
    // contains() looks before more["id"] on the left can insert an entry. Done the other way
    // round, the key would always be there and the default never used. The defaults differ by
    // path: "/l/s/1" gives the id "id /l/s/1".
    more["id"] = more.contains("id") ? more["id"] : Value("id " + path);
    more["title"] = more.contains("title") ? more["title"] : Value("A title long enough to live on the heap " + path);
    return node("listViewItem", path, std::move(more));
}

ValueMap section(std::string path, ValueList items, ValueMap more = {}) {
    // The id gets a default, but "items" is always overwritten by the parameter, and list() does
    // the same with "sections". A case that needs a missing id or something other than a list
    // there has to call node() itself.
    more["id"] = more.contains("id") ? more["id"] : Value(0);
    more["items"] = Value(std::move(items));
    return node("listViewSection", path, std::move(more));
}

ValueMap list(ValueList sections, ValueMap more = {}) {
    more["sections"] = Value(std::move(sections));
    return node("listView", "/l", std::move(more));
}

ValueMap panel(ValueList actions, ValueMap more = {}) {
    // The actions are wrapped in a single section. The result carries no kind, node id or path,
    // because a panel sits as a plain map under the "actions" key of its owner.
    more["sections"] =
        Value(ValueList{Value(ValueMap{{"title", Value("Section")}, {"items", Value(std::move(actions))}})});
    return more;
}

Value image(ValueMap data) {
    return Value(std::move(data));
}

// Lists the way commands write them: each is built from its bytes, with the
// state its tree gives, events included.
TEST(EncodedViewTree, BuildsAListAsItsTreeIsBuilt) {
    // Oddities ride along with the ordinary keys: a negative id, a mask name that does not exist,
    // an asset URL that points elsewhere and a nested value under an unknown key. None of them may
    // stop the build from the bytes.
    const ValueMap fullItem =
        item("/l/s/0", {{"id", Value(-42)},
                        {"subtitle", Value("Subtitle")},
                        {"accessoryTitle", Value("Accessory")},
                        {"index", Value("idx")},
                        {"tag", Value("tagged")},
                        {"icon", image({{"imageData", Value("icon.png")},
                                        {"darkImageData", Value("dark.png")},
                                        {"options", image({{"mask", Value("circle")}})}})},
                        {"accessoryIcon", image({{"options", image({{"mask", Value("no such mask")}})}})},
                        {"actions", Value("/l/s/0#actions")},
                        {"assetURL", Value("file:///elsewhere/")},
                        {"unknown", Value(ValueMap{{"deep", Value(ValueList{Value(1.5), Value(Bytes{1, 2})})}})}});
    // Looseness that must still build: ids that are a number, a bool or a text, a filter type that
    // is a number, and a shortcut that is a text. A shortcut that is a map but lacks its key is
    // different and is refused in the next test.
    const ValueMap fullPanel =
        panel({Value(ValueMap{{"id", Value(7)},
                              {"title", Value("Open")},
                              {"icon", image({{"imageData", Value("open.png")}})},
                              {"shortcut", Value(ValueMap{{"modifiers", Value(ValueList{Value("cmd"), Value("shift")})},
                                                          {"key", Value("o")}})},
                              {"onAction", Value("open")}}),
               Value(ValueMap{{"id", Value(true)},
                              {"title", Value("More")},
                              {"submenu", Value("more")},
                              {"submenuFilterType", Value("custom")},
                              {"shortcut", Value("not a shortcut")}}),
               Value(ValueMap{{"id", Value("copy")}, {"title", Value("Copy")}, {"submenuFilterType", Value(3)}})},
              {{"title", Value("Panel")}, {"assetURL", Value(URL::fileURL("/elsewhere", true))}});
    struct Case {
        std::string name;
        ValueMap model;
        // Rows that leave this out get the usual location. Only the row about a missing location
        // passes std::nullopt, which is why the member is optional.
        std::optional<URL> assets = kAssets;
    };
    const std::vector<Case> cases = {
        {"an empty list", list({})},
        {"a list without sections", node("listView", "/l")},
        {"a full list",
         list({Value(section("/l/s", {Value(fullItem), Value(item("/l/s/1", {{"id", Value(5)}}))},
                             {{"title", Value("Results")}, {"subtitle", Value("All")}, {"tag", Value("t")}}))},
              {{"navigationTitle", Value("Search")},
               {"isLoading", Value(true)},
               {"searchBarHidden", Value(false)},
               {"searchBarPlaceholder", Value("Type")},
               {"throttlingEnabled", Value(true)},
               {"onSearchTextChange", Value("search")},
               {"onSelectItem", Value("select")},
               {"selectedItemId", Value(ValueMap{{"value", Value("id /l/s/1")}, {"id", Value("binding")}})},
               {"actions", Value(fullPanel)},
               {"tag", Value("list tag")}})},
        {"without an asset location",
         list({Value(section("/l/s", {Value(fullItem)}))}, {{"actions", Value(fullPanel)}}), std::nullopt},
        {"a selection whose value is no text",
         list({}, {{"selectedItemId", Value(ValueMap{{"id", Value("binding")}, {"value", Value(3)}})}})},
        {"a handler without a binding", list({}, {{"onSelectItem", Value("select")}})},
        {"values of other types read as absent",
         list({Value(section("/l/s",
                             {Value(item("/l/s/0", {{"subtitle", Value(1)},
                                                    {"icon", Value("icon.png")},
                                                    {"accessoryTitle", Value()},
                                                    {"actions", Value(5)},
                                                    {"tag", Value(ValueList{})}}))},
                             {{"title", Value(2)}, {"id", Value("text id")}}))},
              {{"navigationTitle", Value(ValueMap{})},
               {"isLoading", Value(1)},
               {"searchBarHidden", Value("true")},
               {"selectedItemId", Value("not a binding")},
               {"actions", Value("not a panel")},
               {"onSearchTextChange", Value(Value())}})},
        {"sections or items that are no list are none",
         list({Value(node("listViewSection", "/l/s", {{"id", Value(1)}, {"items", Value(3)}}))})},
        {"sections given as something else", node("listView", "/l", {{"sections", Value("none")}})},
        {"texts beyond ASCII",
         list({Value(section("/l/s", {Value(item("/l/s/0", {{"title", Value("Grüße 日本 🙂")}}))}))})},
        {"an empty panel", list({}, {{"actions", Value(ValueMap{{"sections", Value(ValueList{})}})}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingViewCallback events;
        // What asEncoded() gives is used within this one statement, while the temporary it comes
        // from is still alive. Keeping it in a variable would need the encoded value to be kept as
        // well.
        ASSERT_TRUE(EncodedViewTree::build(*encoded(Value(c.model)).asEncoded(), c.assets, events.callback()))
            << "built from the tree instead";
        const auto fromTree = outline(arguments(Value(c.model)), c.assets);
        EXPECT_EQ(outline(arguments(encoded(Value(c.model))), c.assets), fromTree);
        // Two builds that fail alike would also have equal outlines, so the text is searched for
        // an error to make sure that a state was compared.
        EXPECT_EQ(fromTree.find("error"), std::string::npos) << fromTree;
    }
}

// Whatever is not a list that builds leaves the build to the tree: the same
// state, or the same failure with the same text.
TEST(EncodedViewTree, LeavesEverythingElseToTheTree) {
    // Puts the flawed item inside an otherwise good section and list, so the refusal has to come
    // from deep in the tree. withAction does the same for a panel.
    const auto withItem = [](ValueMap item) { return list({Value(section("/l/s", {Value(std::move(item))}))}); };
    const auto withAction = [](ValueMap action) {
        return list({}, {{"actions", Value(panel({Value(std::move(action))}))}});
    };
    struct Case {
        std::string name;
        ValueMap model;
    };
    // Rows that lack an id or a title use node() directly, since item() and section() would fill
    // the gap with a default. Where a row ends in a text or a number, a good item or section comes
    // first, so the build has already made something when it has to give up.
    const std::vector<Case> cases = {
        {"a detail view", node("detailView", "/d", {{"markdown", Value("# Hi")}})},
        {"a command view around a list",
         node("commandView", "/", {{"body", Value(ValueList{Value(list({}))})}, {"selectedView", Value(ValueMap{})}})},
        {"an unknown kind", node("listview", "/l")},
        {"a kind that is no text", ValueMap{{"kind", Value(1)}, {"nodeId", Value("n")}, {"path", Value("/")}}},
        {"no kind", ValueMap{{"nodeId", Value("n")}, {"path", Value("/")}}},
        {"a list without a node id", ValueMap{{"kind", Value("listView")}, {"path", Value("/l")}}},
        {"a list with a path that is no text",
         ValueMap{{"kind", Value("listView")}, {"nodeId", Value("n")}, {"path", Value(1)}}},
        {"an item without a title", withItem(node("listViewItem", "/i", {{"id", Value(1)}}))},
        {"an item without an id", withItem(node("listViewItem", "/i", {{"title", Value("t")}}))},
        {"an item with a double as id", withItem(item("/i", {{"id", Value(1.5)}}))},
        {"an item with a list as id", withItem(item("/i", {{"id", Value(ValueList{})}}))},
        {"an item without a node id",
         withItem(ValueMap{
             {"kind", Value("listViewItem")}, {"path", Value("/i")}, {"id", Value(1)}, {"title", Value("t")}})},
        {"a section among the items", withItem(section("/l/s/0", {}))},
        {"an item among the sections", list({Value(item("/l/s"))})},
        {"a section without an id",
         list({Value(node("listViewSection", "/l/s", {{"items", Value(ValueList{Value(item("/l/s/0"))})}}))})},
        {"a section with a map as id", list({Value(section("/l/s", {}, {{"id", Value(ValueMap{})}}))})},
        {"an item that is no map", list({Value(section("/l/s", {Value(item("/l/s/0")), Value("row")}))})},
        {"a section that is no map", list({Value(section("/l/s", {})), Value(1)})},
        {"a selection without a binding", list({}, {{"selectedItemId", Value(ValueMap{{"value", Value("x")}})}})},
        {"a selection with a binding that is no text",
         list({}, {{"selectedItemId", Value(ValueMap{{"id", Value(2)}})}})},
        {"a panel without sections", list({}, {{"actions", Value(ValueMap{{"title", Value("Panel")}})}})},
        {"a panel section that is no map",
         list({}, {{"actions", Value(ValueMap{{"sections", Value(ValueList{Value(1)})}})}})},
        {"a panel section without items",
         list({}, {{"actions", Value(ValueMap{{"sections", Value(ValueList{Value(ValueMap{})})}})}})},
        {"an action without a title", withAction({{"onAction", Value("a")}})},
        {"a shortcut without a key",
         withAction({{"title", Value("a")}, {"shortcut", Value(ValueMap{{"modifiers", Value(ValueList{})}})}})},
        {"a shortcut with a modifier that is no text",
         withAction({{"title", Value("a")},
                     {"shortcut", Value(ValueMap{{"modifiers", Value(ValueList{Value(1)})}, {"key", Value("k")}})}})},
        {"a shortcut whose modifiers are no list",
         withAction(
             {{"title", Value("a")}, {"shortcut", Value(ValueMap{{"modifiers", Value("cmd")}, {"key", Value("k")}})}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingViewCallback events;
        EXPECT_FALSE(EncodedViewTree::build(*encoded(Value(c.model)).asEncoded(), kAssets, events.callback()));
        // A build that gives up must not have sent anything on the way, or the build from the tree
        // that follows would come on top of those events.
        EXPECT_TRUE(events.events().empty());
        // The outline covers a failure as well as a state, so the detail view and the broken list
        // can be compared by the same line.
        EXPECT_EQ(outline(arguments(encoded(Value(c.model)))), outline(arguments(Value(c.model))));
    }
}

// Bytes that are not a tree as toCBOR writes it never build: the decoded value
// (which stands for an empty map when the bytes do not read) decides.
TEST(EncodedViewTree, BytesThatDoNotReadLeaveTheBuildToTheTree) {
    // The id 1000000 is above 65535, so CBOR needs several bytes for it and some of the prefixes
    // below end in the middle of a number. Others end inside a text or between a key and its
    // value.
    const Value tree(list({Value(section("/l/s", {Value(item("/l/s/0", {{"subtitle", Value("Sub")},
                                                                        {"icon", image({{"imageData", Value("i")}})}})),
                                                  Value(item("/l/s/1", {{"id", Value(1000000)}}))}))},
                          {{"actions", Value(panel({Value(ValueMap{{"title", Value("Open")}})}))}}));
    const auto cbor = tree.toCBOR();
    // Starts with no bytes at all and stops one byte short of the whole encoding, which would
    // build and has no place here.
    for (std::size_t size = 0; size < cbor.size(); ++size) {
        SCOPED_TRACE("the first " + std::to_string(size) + " bytes");
        // Each prefix is a buffer of its own, so the bytes that were cut off do not lie behind its
        // end.
        const Bytes prefix(cbor.begin(), cbor.begin() + static_cast<std::ptrdiff_t>(size));
        RecordingViewCallback events;
        EXPECT_FALSE(EncodedViewTree::build(*encodedBytes(prefix).asEncoded(), kAssets, events.callback()));
        EXPECT_EQ(outline(arguments(encodedBytes(prefix))), outline(arguments(Value(ValueMap{}))));
    }
    // A key out of order (a map as another writer might send it) or a text that is no UTF-8.
    const ValueMap listKeys{{"kind", Value("listView")}, {"nodeId", Value("n")}, {"path", Value("/l")}};
    // 0xa3 opens a CBOR map of three pairs, so it has to agree with the number of keys in the loop
    // below.
    Bytes unordered = {0xa3};
    for (const auto* key : {"path", "kind", "nodeId"}) {
        const auto entry = Value(ValueMap{{key, listKeys.at(key)}}).toCBOR();
        // Each entry is encoded as a map with one pair, whose header is a single byte. Skipping
        // that byte leaves the bare key and value, which are appended in the order of the loop,
        // with "path" ahead of "kind".
        unordered.insert(unordered.end(), entry.begin() + 1, entry.end());
    }
    Bytes invalidText =
        Value(ValueMap{{"kind", Value("listView")}, {"nodeId", Value("n\x01")}, {"path", Value("/l")}}).toCBOR();
    // 0x01 stands only where the node id put it, so just that byte changes. The text keeps its
    // length and the map its shape, and what makes it invalid is 0xff, which occurs nowhere in
    // UTF-8.
    std::replace(invalidText.begin(), invalidText.end(), std::uint8_t{0x01}, std::uint8_t{0xff});
    for (const auto& bytes : {unordered, invalidText}) {
        RecordingViewCallback events;
        EXPECT_FALSE(EncodedViewTree::build(*encodedBytes(bytes).asEncoded(), kAssets, events.callback()));
    }
    // The reader accepts keys in another order and decodes the same three entries, so the fallback
    // still yields the list. Only the direct build insists on the order.
    EXPECT_EQ(outline(arguments(encodedBytes(unordered))), outline(arguments(Value(listKeys))));
}

// The launcher's whole side: a large render frame decoded, its arguments taken
// out as the hub does, the state built from the tree that stayed encoded.
TEST(EncodedViewTree, ALargeRenderFromItsFrameGivesTheStateOfItsTree) {
    // The number of items matters: together they must bring the payload up to
    // XPCFrame::kLazyBytes, which is asserted below. With too few the model would not have to stay
    // encoded.
    ValueList items;
    for (int index = 0; index < 2000; ++index)
        items.emplace_back(
            item("/l/s/" + std::to_string(index), {{"subtitle", Value("Subtitle " + std::to_string(index))},
                                                   {"actions", Value("#actions " + std::to_string(index))}}));
    const ValueMap render = arguments(
        Value(list({Value(section("/l/s", std::move(items)))}, {{"onSearchTextChange", Value("search")}})),
        ValueList{Value(ValueMap{
            {"op", Value("replace")}, {"path", Value("/l/sections/0/items/7/title")}, {"value", Value("x")}})});
    const ValueMap call{
        {"commandId", Value("ext__cmd")}, {"arguments", Value(render)}, {"callbackId", Value("default")}};
    const auto payload = XPCFrame::encodeCallPayload(3, "dispatchMessage", call, true);
    ASSERT_TRUE(payload);
    ASSERT_GE(payload->size(), XPCFrame::kLazyBytes);
    auto frame = XPCFrame::decode(*payload);
    ASSERT_TRUE(frame) << frame.error();
    // The arguments are moved out of the frame, so from here on they are read through received and
    // no longer through frame.
    XPCArguments received(std::move(frame->arguments));
    auto taken = received.takeDictionary("arguments");
    // Shows that the frame did take the lazy path: the large model is still encoded, while the
    // small patch beside it has been decoded. Without this the comparison at the end could pass on
    // a tree that was decoded early.
    ASSERT_TRUE(taken.at("model").asEncoded());
    EXPECT_FALSE(taken.at("patch").asEncoded());

    ViewStateOutline fromFrame;
    const auto state = KolvaneViewState::fromArguments(taken, kAssets, fromFrame.callback());
    ASSERT_TRUE(state) << state.error().errorDescription();
    // The other side is built from the map the frame was made of, which never went through an
    // encoding. fromFrame has to be the object whose callback went into the state.
    EXPECT_EQ(fromFrame.of(state), outline(render));
}

} // namespace
} // namespace kolvane::test
