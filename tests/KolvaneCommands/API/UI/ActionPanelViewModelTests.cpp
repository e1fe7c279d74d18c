/*
 * Checks how dictionaries sent by a command become action panels, and how the models talk back to
 * the command. ActionPanelViewModel::make reads sections and items and either returns a panel or
 * the error of a bad part. The closures on the items then send events through the callback given
 * to make, which RecordingViewCallback records and lets the test answer. Answers to a submenu or
 * to a list item's actions are read as new panels that take their asset location from the asking
 * item, as long as that item still exists.
 */
#include "KolvaneCommands/API/UI/ActionPanelViewModel.hpp"
#include "KolvaneCommands/API/UI/ListViewModel.hpp"
#include "UITestSupport.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace kolvane::test {
namespace {

ValueMap panelWith(ValueList items, std::optional<Value> assetURL = std::nullopt) {
    ValueMap panel{{"sections", Value(ValueList{Value(ValueMap{{"items", Value(std::move(items))}})})}};
    // Takes any value, not just a URL, so that tests can also put a text there. Without a value
    // the key is absent, not null.
    if (assetURL) panel["assetURL"] = *assetURL;
    return panel;
}

TEST(ActionPanelViewModel, FailsWithTheMessageOfTheFirstBadPart) {
    const ValueMap noItems{{"title", Value("s")}};
    const ValueMap noTitle{{"id", Value(1)}};
    const ValueMap shortcutWithoutModifiers{{"key", Value("k")}};
    const ValueMap shortcutWithoutKey{{"modifiers", Value(ValueList{Value("cmd")})}};
    const ValueMap shortcutWithNumber{{"modifiers", Value(ValueList{Value("cmd"), Value(1)})}, {"key", Value("k")}};
    // The title is valid, so that only the shortcut can make the item fail.
    auto item = [](ValueMap shortcut) {
        return Value(ValueMap{{"title", Value("t")}, {"shortcut", Value(std::move(shortcut))}});
    };
    struct Case {
        ValueMap panel;
        std::string error;
    };
    // The message names the missing key and the innermost dictionary that lacks it, not the whole
    // panel. A modifiers list with one number among its texts counts as missing altogether; the
    // valid "cmd" does not save it.
    const Case cases[] = {
        {{}, "Missing property 'sections' in [:]"},
        {{{"sections", Value(ValueList{Value(noItems)})}}, missing("items", noItems)},
        {panelWith({Value(noTitle)}), missing("title", noTitle)},
        {panelWith({item(shortcutWithoutModifiers)}), missing("modifiers", shortcutWithoutModifiers)},
        {panelWith({item(shortcutWithoutKey)}), missing("key", shortcutWithoutKey)},
        {panelWith({item(shortcutWithNumber)}), missing("modifiers", shortcutWithNumber)},
    };
    RecordingViewCallback events;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto panel = ActionPanelViewModel::make(c.panel, events.callback());
        ASSERT_FALSE(panel);
        EXPECT_EQ(panel.error().errorDescription(), c.error);
    }
}

TEST(ActionPanelViewModel, ReadsItemsLeniently) {
    RecordingViewCallback events;
    auto assetURL = URL::fileURL("/tmp/ext/assets", true);
    auto panel = ActionPanelViewModel::make(
        panelWith({Value(ValueMap{{"title", Value("plain")}}),
                   Value(ValueMap{{"title", Value("full")},
                                  {"id", Value(12)},
                                  {"icon", Value(ValueMap{{"imageData", Value("img")}})},
                                  {"shortcut",
                                   Value(ValueMap{{"modifiers", Value(ValueList{Value("cmd")})}, {"key", Value("k")}})},
                                  {"onAction", Value("act")},
                                  {"submenu", Value("sub")},
                                  {"submenuFilterType", Value("custom")}}),
                   Value(ValueMap{{"title", Value("odd")},
                                  {"id", Value(ValueMap{})},
                                  {"shortcut", Value("cmd-k")},
                                  {"submenuFilterType", Value("Custom")}})},
                  Value(assetURL)),
        events.callback());
    ASSERT_TRUE(panel) << panel.error().errorDescription();
    const auto& items = panel->sections.at(0).items;
    ASSERT_EQ(items.size(), 3u);

    EXPECT_EQ(items[0].id, std::nullopt);
    // Optional parts that are absent leave empty members, and an absent filter type means
    // standard.
    EXPECT_FALSE(items[0].icon || items[0].shortcut || items[0].onAction || items[0].submenu);
    EXPECT_EQ(items[0].submenuFilterBehaviour, MenuFilterBehaviour::standard);
    // The location stands on the panel, beside its sections, and is handed down to the items.
    EXPECT_EQ(items[0].assetURL, assetURL);

    // A number is accepted as an identifier and becomes text, while the map given to the third
    // item is dropped without an error.
    EXPECT_EQ(items[1].id, "12");
    EXPECT_EQ(items[1].icon->imageData, "img");
    EXPECT_EQ(items[1].shortcut, KeyboardShortcut({"cmd"}, "k"));
    EXPECT_EQ(items[1].submenuFilterBehaviour, MenuFilterBehaviour::custom);
    // The event goes out under the text the command sent as "onAction", with the argument as its
    // data. It expects no reply, unlike a submenu request.
    items[1].onAction("go");
    ASSERT_EQ(events.events().size(), 1u);
    EXPECT_EQ(events.events()[0].id, "act");
    EXPECT_EQ(events.events()[0].data, Value("go"));
    EXPECT_FALSE(events.events()[0].expectsReply);

    EXPECT_EQ(items[2].id, std::nullopt);
    // A shortcut that is no dictionary is ignored, but a dictionary without its key or modifiers
    // fails the whole panel, as the test above shows. The filter type is matched by exact case, so
    // "Custom" counts as standard.
    EXPECT_FALSE(items[2].shortcut);
    EXPECT_EQ(items[2].submenuFilterBehaviour, MenuFilterBehaviour::standard);

    // A text under "assetURL" is no asset location.
    auto textURL = ActionPanelViewModel::make(panelWith({Value(ValueMap{{"title", Value("t")}})}, Value("/etc")),
                                              events.callback());
    EXPECT_EQ(textURL->sections[0].items[0].assetURL, std::nullopt);
}

class Submenu : public testing::Test {
  protected:
    // A panel of one item with a submenu, built with the recorder's callback.
    ActionItemViewModel item(std::optional<URL> assetURL) {
        auto panel =
            ActionPanelViewModel::make(panelWith({Value(ValueMap{{"title", Value("t")}, {"submenu", Value("sub")}})},
                                                 assetURL ? std::optional<Value>(Value(*assetURL)) : std::nullopt),
                                       events.callback());
        // Returns a copy, and the panel goes away with this call. From then on the caller's item
        // is what keeps the render's callback alive, which the last Submenu test depends on.
        return panel->sections[0].items[0];
    }

    // Asks for the submenu and returns what its completion received.
    std::shared_ptr<std::vector<Result<std::optional<ActionPanelViewModel>>>> request(const ActionItemViewModel& item) {
        // Shared with the completion, so the list is still there when an answer arrives after this
        // method has returned. Its size tells how often the completion ran.
        auto received = std::make_shared<std::vector<Result<std::optional<ActionPanelViewModel>>>>();
        auto cancellable = item.submenu("query", [received](auto result) { received->push_back(std::move(result)); });
        cancellable->cancel(); // withdraws nothing
        return received;
    }

    RecordingViewCallback events;
    const URL assetURL = URL::fileURL("/tmp/ext/assets", true);
    // Carries an asset location of its own, as text, which must not end up in the finished panel.
    const ValueMap answerPanel = panelWith({Value(ValueMap{{"title", Value("inner")}})}, Value("/cmd/sent"));
};

TEST_F(Submenu, AnswersBecomePanelsWithTheItemsAssetLocation) {
    auto shown = item(assetURL); // the view keeps the item while the request runs
    auto withURL = request(shown);
    ASSERT_EQ(events.events().size(), 1u);
    EXPECT_EQ(events.events()[0].id, "sub");
    EXPECT_EQ(events.events()[0].data, Value("query"));
    EXPECT_TRUE(events.events()[0].expectsReply);
    events.answer(std::optional<Value>(Value(answerPanel)));
    ASSERT_EQ(withURL->size(), 1u);
    ASSERT_TRUE(withURL->at(0) && *withURL->at(0));
    // The inner item gets the location of the item that asked, not the "/cmd/sent" inside the
    // answer. Without a location on the asking item, as below, the result has none either.
    EXPECT_EQ((*withURL->at(0))->sections[0].items[0].assetURL, assetURL);

    auto shownWithoutURL = item(std::nullopt);
    auto withoutURL = request(shownWithoutURL);
    events.answer(std::optional<Value>(Value(answerPanel)));
    EXPECT_EQ((*withoutURL->at(0))->sections[0].items[0].assetURL, std::nullopt);
}

TEST_F(Submenu, UnreadableAnswersGiveNoPanelAndFailuresPassOn) {
    // No value, a value that is no dictionary, and a dictionary without sections. Where make would
    // report an error for the last one, a submenu completes successfully with an empty optional.
    const std::vector<std::optional<Value>> unreadable = {std::nullopt, Value("text"), Value(ValueMap{})};
    auto shown = item(assetURL);
    for (const auto& answer : unreadable) {
        auto received = request(shown);
        events.answer(answer);
        ASSERT_EQ(received->size(), 1u);
        ASSERT_TRUE(received->at(0));
        EXPECT_FALSE(*received->at(0));
    }
    // An error from the command stays an error, so a failed request can be told apart from an
    // answer that holds no panel.
    auto failed = request(shown);
    events.answer(std::unexpected(KolvaneError("no menu")));
    ASSERT_EQ(failed->size(), 1u);
    ASSERT_FALSE(failed->at(0));
    EXPECT_EQ(failed->at(0).error().errorDescription(), "no menu");
}

TEST_F(Submenu, AnAnswerAfterTheViewIsGoneStillCompletesOnceOnItsThread) {
    std::shared_ptr<std::vector<Result<std::optional<ActionPanelViewModel>>>> received;
    {
        // The request is made inside this block and answered after it, when the item has been
        // destroyed but the completion is still waiting.
        auto callbackHolder = item(assetURL); // the only model holding the render's callback
        received = request(callbackHolder);
    }
    std::thread relay([&] { events.answer(std::optional<Value>(Value(answerPanel))); });
    // Joining first means the answer has been handled in full before the list is read, so the two
    // threads do not touch it at once.
    relay.join();
    ASSERT_EQ(received->size(), 1u);
    ASSERT_TRUE(received->at(0));
    EXPECT_FALSE(*received->at(0)); // no render left to build a panel for
}

TEST(ListItemActions, AskWithTheItemDictionaryAndAnswerOnce) {
    RecordingViewCallback events;
    auto assetURL = URL::fileURL("/tmp/ext/assets", true);
    auto data = node("listViewItem", "/i",
                     {{"id", Value(3)},
                      {"title", Value("Item")},
                      {"icon", Value(ValueMap{{"darkImageData", Value("d")}})},
                      {"actions", Value("acts")},
                      {"assetURL", Value(assetURL)}});
    auto received = std::make_shared<std::vector<Result<std::optional<ActionPanelViewModel>>>>();
    {
        auto item = ListViewItemModel::make(data, events.callback());
        ASSERT_TRUE(item) << item.error().errorDescription();
        item->actions(*item, [received](auto result) { received->push_back(std::move(result)); });
        // What the command gets back is built from the model, not copied from its own dictionary:
        // the identifier 3 has become the text "3", the dark image is left out, and fields without
        // a value are sent as null instead of being omitted.
        ValueMap sent{
            {"id", Value("3")},    {"title", Value("Item")},    {"icon", Value(ValueMap{{"imageData", Value()}})},
            {"subtitle", Value()}, {"accessoryTitle", Value()}, {"accessoryIcon", Value()},
            {"index", Value()}};
        ASSERT_EQ(events.events().size(), 1u);
        EXPECT_EQ(events.events()[0].id, "acts");
        EXPECT_EQ(events.events()[0].data, Value(sent));

        events.answer(std::optional<Value>(Value(panelWith({Value(ValueMap{{"title", Value("a")}})}))));
        ASSERT_EQ(received->size(), 1u);
        // The answer holds no asset location, so this one can only come from the list item.
        EXPECT_EQ((*received->at(0))->sections[0].items[0].assetURL, assetURL);
        // Asked while the item exists and left unanswered until the block has ended.
        item->actions(*item, [received](auto result) { received->push_back(std::move(result)); });
    }
    // The item is gone: a late answer still completes, without a panel.
    events.answer(std::optional<Value>(Value(panelWith({Value(ValueMap{{"title", Value("a")}})}))));
    // One from the answer inside the block and one from the late answer.
    ASSERT_EQ(received->size(), 2u);
    EXPECT_FALSE(*received->at(1));
}

} // namespace
} // namespace kolvane::test
