/*
 * Builds forms from node maps through ViewModelFactory and checks what their items read, submit
 * and send. A RecordingViewCallback stands in for the command: handlers called on a form show up
 * as events, and requests that expect a reply wait there until the test answers them, oldest
 * first. buildForm() and field() supply the maps, so a test states only the keys it is about.
 * Replies may arrive after the form has been destroyed, which the last test relies on.
 */
#include "KolvaneCommands/API/UI/ViewModel.hpp"
#include "KolvaneCommands/API/UI/ViewModelFactory.hpp"
#include "KolvaneCommands/API/UI/ViewProperty.hpp"
#include "UITestSupport.hpp"

#include <gtest/gtest.h>

namespace kolvane::test {
namespace {

const URL kAssets = URL::fileURL("/tmp/ext/assets", true);

Result<FormViewModel> buildForm(ValueList items, RecordingViewCallback& events, ValueMap more = {}) {
    more["items"] = Value(std::move(items));
    auto data = node("formView", "/f", std::move(more));
    // The asset location has to be in the data before the factory reads it. The menu and the token
    // styles further down are expected to carry this location.
    setViewAssetURL(data, kAssets);
    auto model = ViewModelFactory::create(data, data, events.callback());
    if (!model) return std::unexpected(model.error());
    // Returns a copy of the form, because the model it is taken from ends with this function.
    return *model->as<FormViewModel>();
}

Value field(std::string kind, std::string id, ValueMap more = {}) {
    // The path is made before the id is moved into the map on the next line; after that the string
    // can no longer be relied on.
    auto path = "/f/items/" + id;
    more["id"] = Value(std::move(id));
    return Value(node(std::move(kind), std::move(path), std::move(more)));
}

TEST(FormViewModel, InputTakesTheFirstPresentValuePerIdentifier) {
    RecordingViewCallback events;
    auto form = buildForm(
        {field("formViewTextField", "name"), field("formViewTextArea", "name", {{"value", Value("x")}}),
         field("formViewCheckbox", "c", {{"checkboxTitle", Value("C")}, {"value", Value()}}),
         field("formViewCheckbox", "c", {{"checkboxTitle", Value("C")}, {"value", Value(true)}}),
         Value(node("formViewButton", "/f/b", {{"buttonTitle", Value("Go")}})), Value(node("listView", "/f/l"))},
        events, {{"onSubmit", Value("submit")}});
    ASSERT_TRUE(form) << form.error().errorDescription();
    EXPECT_EQ(form->submitTitle, "Submit");
    ASSERT_EQ(form->items.size(), 5u); // the list is built, not kept
    auto buttonId = form->items[4].id();

    auto input = form->input();
    // The first "name" field has no value, so the "x" of the second counts. The first "c" has an
    // explicit null, which is present and therefore wins over the later true. The button takes
    // part under its own id with no value at all.
    FormViewModel::Input expected{{"name", Value("x")}, {"c", Value()}, {buttonId, std::nullopt}};
    EXPECT_EQ(input, expected);

    // Now the first "name" field has a value too and comes before the "x" of the second. The
    // button does not take the value it is given.
    form->items[0].setValue(Value("first"));
    form->items[4].setValue(Value("ignored"));
    EXPECT_EQ(form->items[4].value(), std::nullopt);
    form->onSubmit(form->input());
    auto sent = events.events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, "submit");
    // What is sent has no notion of an absent value: the std::nullopt of the button goes out as
    // null, just like the explicit null of "c".
    EXPECT_EQ(sent[0].data, Value(ValueMap{{"name", Value("first")}, {"c", Value()}, {buttonId, Value()}}));
}

TEST(FormViewModel, ButtonsAndSeparatorsHaveIdentifiersOfTheirOwn) {
    RecordingViewCallback events;
    const ValueList items = {
        Value(node("formViewButton", "/f/b", {{"buttonTitle", Value("Go")}, {"id", Value("ignored")}})),
        Value(node("formViewSeparator", "/f/s"))};
    auto first = buildForm(items, events);
    auto second = buildForm(items, events);
    ASSERT_TRUE(first && second);
    // The id in the data is not used for a button. It gets one when it is built, so two builds of
    // the same data differ while one button keeps its id from call to call. A separator gives a
    // different id at each call.
    EXPECT_NE(first->items[0].id(), "ignored");
    EXPECT_NE(first->items[0].id(), second->items[0].id());
    EXPECT_EQ(first->items[0].id(), first->items[0].id());
    EXPECT_NE(first->items[1].id(), first->items[1].id());
    EXPECT_NE(first->input().size(), 1u);
    EXPECT_FALSE(first->onSubmit);
}

TEST(FormItems, ReadTheirKeysLeniently) {
    RecordingViewCallback events;
    // Wrong types fall back quietly and do not fail the form: "yes" and "true" are texts and read
    // as false, and the number for navigationTitle reads as absent. The field value is kept as it
    // comes, here the number 3.
    auto form = buildForm(
        {field("formViewTextField", "t",
               {{"value", Value(3)}, {"storeValue", Value("yes")}, {"placeholder", Value("p")}}),
         field("formViewCheckbox", "c", {{"checkboxTitle", Value("C")}, {"onChange", Value("changed")}}),
         field("formViewDropdown", "d", {{"menuFilterType", Value("Custom")}}),
         field("formViewDropdown", "e", {{"menuFilterType", Value("custom")}}),
         field("formViewDatePicker", "p", {{"dateFormat", Value("yyyy")}, {"storeValue", Value(true)}}),
         Value(node("formViewButton", "/f/b",
                    {{"buttonTitle", Value("Go")}, {"onAction", Value("pressed")}, {"description", Value("d")}}))},
        events, {{"submitTitle", Value("")}, {"isLoading", Value("true")}, {"navigationTitle", Value(1)}});
    ASSERT_TRUE(form) << form.error().errorDescription();
    // An empty submit title is present and stays empty; only a missing one becomes "Submit".
    EXPECT_EQ(form->submitTitle, "");
    EXPECT_FALSE(form->isLoading);
    EXPECT_EQ(form->navigationTitle, std::nullopt);
    const auto& text = *form->items[0].as<FormItemTextFieldViewModel>();
    EXPECT_EQ(text.value, Value(3));
    EXPECT_FALSE(text.storeValue);
    EXPECT_EQ(text.placeholder, "p");
    // The filter type is compared with its case, so "Custom" falls back to standard and only
    // "custom" counts.
    EXPECT_EQ(form->items[2].as<FormItemDropDownViewModel>()->menuFilterType, MenuFilterBehaviour::standard);
    EXPECT_EQ(form->items[3].as<FormItemDropDownViewModel>()->menuFilterType, MenuFilterBehaviour::custom);
    EXPECT_FALSE(form->items[2].as<FormItemDropDownViewModel>()->menu);
    EXPECT_TRUE(form->items[4].storeValue());
    EXPECT_EQ(form->items[4].as<FormItemDatePickerViewModel>()->dateFormat, "yyyy");
    EXPECT_EQ(form->items[5].as<FormItemButtonViewModel>()->text, "d");

    form->items[1].as<FormItemCheckboxViewModel>()->onChange(true);
    form->items[5].as<FormItemButtonViewModel>()->onAction("x");
    auto sent = events.events();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ((std::pair(sent[0].id, sent[0].data)), (std::pair(std::string("changed"), std::optional(Value(true)))));
    EXPECT_EQ((std::pair(sent[1].id, sent[1].data)), (std::pair(std::string("pressed"), std::optional(Value("x")))));
}

TEST(FormItems, DropDownMenusAndTokenSuggestionsAnswerOnceEvenAfterTheFormIsGone) {
    RecordingViewCallback events;
    // Both vectors live outside the block below, because the reply handlers hold references to
    // them and two of these handlers run after the block has ended.
    std::vector<Result<std::optional<ActionPanelViewModel>>> menus;
    std::vector<Result<std::optional<std::vector<FormItemTokenEditorViewModel::Value>>>> suggestions;
    const ValueMap menuPanel{
        {"assetURL", Value("/cmd")},
        {"sections",
         Value(ValueList{Value(ValueMap{{"items", Value(ValueList{Value(ValueMap{{"title", Value("a")}})})}})})}};
    auto token = [](std::string id, std::optional<std::string> title, ValueMap style = {}) {
        ValueMap data{{"id", Value(id)}, {"style", Value(std::move(style))}};
        if (title) data["title"] = Value(*title);
        return Value(std::move(data));
    };
    {
        auto form = buildForm({field("formViewDropdown", "d", {{"menu", Value("menu")}}),
                               field("formViewTokenEditor", "t", {{"suggestions", Value("suggest")}})},
                              events);
        ASSERT_TRUE(form) << form.error().errorDescription();
        const auto& dropDown = *form->items[0].as<FormItemDropDownViewModel>();
        const auto& tokens = *form->items[1].as<FormItemTokenEditorViewModel>();
        auto push = [&](auto result) { menus.push_back(std::move(result)); };
        // Cancelling does not withdraw the request here. The answer that follows still arrives and
        // becomes menus[0].
        dropDown.menu("q", push)->cancel();
        // answer() serves the oldest waiting request, so each request is answered before the next
        // one is made and the results keep their order. The map without sections gives no panel,
        // and the refusal is passed on as an error.
        events.answer(std::optional<Value>(Value(menuPanel)));
        dropDown.menu("q", push);
        events.answer(std::optional<Value>(Value(ValueMap{})));
        dropDown.menu("q", push);
        events.answer(std::unexpected(KolvaneError("refused")));

        auto collect = [&](auto result) { suggestions.push_back(std::move(result)); };
        tokens.suggestions("q", collect);
        events.answer(std::optional<Value>(Value(ValueList{
            token("a", "A", {{"badgeColor", Value("red")}, {"icon", Value("x")}}), token("b", std::nullopt)})));
        tokens.suggestions("q", collect);
        // A single token where a list is expected gives an empty list of suggestions, unlike the
        // bad token above, which gives none.
        events.answer(std::optional<Value>(token("a", "A")));
        // These two stay unanswered until the form is gone. The order counts: the first answer
        // after the block goes to the suggestions, the second to the menu.
        tokens.suggestions("q", collect);
        dropDown.menu("late", push);
    }
    events.answer(std::optional<Value>(Value(ValueList{token("a", "A", {{"badgeColor", Value("red")}})})));
    events.answer(std::optional<Value>(Value(menuPanel)));

    ASSERT_EQ(menus.size(), 4u);
    // The panel names "/cmd" as its asset location, but the one of the form takes its place.
    EXPECT_EQ((*menus[0])->sections[0].items[0].assetURL, kAssets);
    EXPECT_FALSE(*menus[1]);
    EXPECT_EQ(menus[2].error().errorDescription(), "refused");
    EXPECT_FALSE(*menus[3]); // the form is gone: nothing to build the panel for

    ASSERT_EQ(suggestions.size(), 3u);
    EXPECT_FALSE(*suggestions[0]); // one bad token: no tokens at all
    ASSERT_TRUE(*suggestions[1]);
    EXPECT_TRUE((*suggestions[1])->empty());
    // Suggestions need nothing from the form any more, so this late answer is still turned into
    // tokens, unlike the late menu.
    ASSERT_TRUE(*suggestions[2] && (*suggestions[2])->size() == 1u);
    const auto& style = *(*suggestions[2])->at(0).style;
    EXPECT_EQ(style.badgeColor, "red");
    EXPECT_EQ(style.icon, std::nullopt);
    EXPECT_EQ(style.assetURL, kAssets);
}

} // namespace
} // namespace kolvane::test
