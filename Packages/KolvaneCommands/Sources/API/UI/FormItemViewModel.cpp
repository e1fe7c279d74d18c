/*
 * Builds the models of form items from their dictionaries and gives one set of accessors over
 * whichever item a `FormItemViewModel` holds. In the builders a required property that can't be
 * read returns its error, while a lenient one is left absent. Handlers capture the callback and
 * their identifier and do nothing until the form calls them. Answers to a token editor's
 * suggestions come back as values and go through the same token builder as any other token
 * dictionary.
 */
#include "KolvaneCommands/API/UI/FormItemViewModel.hpp"

#include "KolvaneCommands/API/UI/ViewProperty.hpp"
#include "Platform/Foundation/UUID.hpp"

namespace kolvane {

namespace {

// The type is not checked, so a number sent for a text field stays a number.
std::optional<Value> valueAsSent(const ValueMap& data) {
    if (const auto* value = viewValue("value", data)) return *value;
    return std::nullopt;
}

// Shared by the text field and the text area, whose builders differ only in model type and kind.
template <typename Item> Result<Item> textInput(ViewModelKind kind, const ValueMap& data) {
    Item item;
    item.node = KOLVANE_TRY(ViewModelNode::make(kind, data));
    item.id = KOLVANE_TRY(requiredTextViewId(data));
    item.title = lenientViewText("title", data);
    item.placeholder = lenientViewText("placeholder", data);
    item.storeValue = lenientViewBool("storeValue", data);
    item.value = valueAsSent(data);
    return item;
}

// Used with `if constexpr`, so the accessors below don't touch `storeValue` or `value` on a button
// or a separator.
template <typename Item> constexpr bool keepsValue() {
    return !std::is_same_v<Item, FormItemButtonViewModel> && !std::is_same_v<Item, FormItemSeparatorViewModel>;
}

// Builds the tokens of an answer: all of them, or none when any is no valid token.
std::optional<std::vector<FormItemTokenEditorViewModel::Value>> tokensFromAnswer(Value& answer,
                                                                                 const std::optional<URL>& assetURL) {
    std::vector<FormItemTokenEditorViewModel::Value> tokens;
    auto* list = answer.asList();
    if (!list) return tokens;
    // An answer that is no list, or a list with one element that is no map, gives an empty vector
    // and not none. A valid token followed by the number 3 therefore yields zero tokens.
    for (const auto& element : *list)
        if (!element.isMap()) return tokens;
    tokens.reserve(list->size());
    for (auto& element : *list) {
        auto& data = *element.asMap();
        // Must come before `make`, which reads "assetURL" from this dictionary for the token's
        // style.
        setViewAssetURL(data, assetURL);
        auto token = FormItemTokenEditorViewModel::Value::make(data);
        // One token that can't be built discards those already made, and its error is dropped.
        if (!token) return std::nullopt;
        tokens.push_back(std::move(*token));
    }
    return tokens;
}

} // namespace

Result<FormItemTextFieldViewModel> FormItemTextFieldViewModel::make(const ValueMap& data) {
    return textInput<FormItemTextFieldViewModel>(ViewModelKind::formViewTextField, data);
}

Result<FormItemTextAreaViewModel> FormItemTextAreaViewModel::make(const ValueMap& data) {
    return textInput<FormItemTextAreaViewModel>(ViewModelKind::formViewTextArea, data);
}

Result<FormItemCheckboxViewModel> FormItemCheckboxViewModel::make(const ValueMap& data, const ViewCallback& callback) {
    FormItemCheckboxViewModel item{KOLVANE_TRY(ViewModelNode::make(ViewModelKind::formViewCheckbox, data))};
    item.id = KOLVANE_TRY(requiredTextViewId(data));
    item.title = lenientViewText("title", data);
    item.checkboxTitle = KOLVANE_TRY(requiredViewText("checkboxTitle", data));
    item.storeValue = lenientViewBool("storeValue", data);
    item.value = valueAsSent(data);
    // Without "onChange" the handler stays empty, so test it before calling.
    if (auto identifier = lenientViewText("onChange", data))
        item.onChange = [callback, identifier = std::move(*identifier)](bool checked) {
            callback(identifier, Value(checked));
        };
    return item;
}

Result<FormItemDropDownViewModel> FormItemDropDownViewModel::make(const ValueMap& data, const ViewCallback& callback) {
    FormItemDropDownViewModel item{KOLVANE_TRY(ViewModelNode::make(ViewModelKind::formViewDropdown, data))};
    item.id = KOLVANE_TRY(requiredTextViewId(data));
    item.title = lenientViewText("title", data);
    item.storeValue = lenientViewBool("storeValue", data);
    item.value = valueAsSent(data);
    if (auto identifier = lenientViewText("menu", data)) {
        // The asset location is copied into the closure, because `item` is returned and the
        // closure can't refer back to it.
        item.menu = [callback, identifier = std::move(*identifier),
                     assetURL = item.node.assetURL](std::string text, MenuCompletion completion) {
            callback(identifier, Value(std::move(text)),
                     ActionPanelViewModel::replyHandler(assetURL, callback.weak(), std::move(completion)));
            // Its action is empty: cancelling doesn't withdraw the request, and the completion may
            // still be called.
            return AnyCancellable::make([] {});
        };
    }
    auto filter = lenientViewText("menuFilterType", data);
    item.menuFilterType = menuFilterBehaviour(filter ? std::optional<std::string_view>(*filter) : std::nullopt);
    return item;
}

Result<FormItemButtonViewModel> FormItemButtonViewModel::make(const ValueMap& data, const ViewCallback& callback) {
    FormItemButtonViewModel item{KOLVANE_TRY(ViewModelNode::make(ViewModelKind::formViewButton, data))};
    // A button's id is not read from the data. It is made anew at each build, so two builds of the
    // same dictionary give different ids.
    item.id = UUID().uuidString();
    item.title = lenientViewText("title", data);
    item.buttonTitle = KOLVANE_TRY(requiredViewText("buttonTitle", data));
    item.text = lenientViewText("description", data);
    if (auto identifier = lenientViewText("onAction", data))
        item.onAction = [callback, identifier = std::move(*identifier)](std::string text) {
            callback(identifier, Value(std::move(text)));
        };
    return item;
}

FormItemTokenEditorViewModel::Value::Style
FormItemTokenEditorViewModel::Value::Style::make(const ValueMap& data, std::optional<URL> assetURL) {
    Style style{lenientViewText("badgeColor", data), std::nullopt, std::move(assetURL)};
    if (const auto* icon = lenientViewMap("icon", data)) style.icon = CommandImage::make(*icon);
    return style;
}

Result<FormItemTokenEditorViewModel::Value> FormItemTokenEditorViewModel::Value::make(const ValueMap& data) {
    Value token;
    token.id = KOLVANE_TRY(requiredTextViewId(data));
    token.title = KOLVANE_TRY(requiredViewText("title", data));
    if (const auto* style = lenientViewMap("style", data))
        token.style = Style::make(*style, lenientViewURL("assetURL", data));
    return token;
}

Result<FormItemTokenEditorViewModel> FormItemTokenEditorViewModel::make(const ValueMap& data,
                                                                        const ViewCallback& callback) {
    FormItemTokenEditorViewModel item{KOLVANE_TRY(ViewModelNode::make(ViewModelKind::formViewTokenEditor, data))};
    item.id = KOLVANE_TRY(requiredTextViewId(data));
    item.title = lenientViewText("title", data);
    item.placeholder = lenientViewText("placeholder", data);
    item.storeValue = lenientViewBool("storeValue", data);
    item.value = valueAsSent(data);
    if (auto identifier = lenientViewText("suggestions", data)) {
        item.suggestions = [callback, identifier = std::move(*identifier),
                            assetURL = item.node.assetURL](std::string text, SuggestionsCompletion completion) {
            // Tokens hold no closures: the answer needs nothing of the render.
            auto reply = [assetURL,
                          completion = std::move(completion)](Result<std::optional<kolvane::Value>> answer) mutable {
                // A failed request reaches the completion as its error, unlike an answer with an
                // invalid token, which arrives as none.
                if (!answer) return completion(std::unexpected(std::move(answer).error()));
                // A local copy, since building the tokens writes the asset location into its
                // elements. The name is qualified because plain `Value` means the token type
                // inside this class.
                kolvane::Value tokens = answer->value_or(kolvane::Value());
                completion(tokensFromAnswer(tokens, assetURL));
            };
            callback(identifier, kolvane::Value(std::move(text)), std::move(reply));
        };
    }
    return item;
}

Result<FormItemDatePickerViewModel> FormItemDatePickerViewModel::make(const ValueMap& data) {
    FormItemDatePickerViewModel item{KOLVANE_TRY(ViewModelNode::make(ViewModelKind::formViewDatePicker, data))};
    item.id = KOLVANE_TRY(requiredTextViewId(data));
    item.title = lenientViewText("title", data);
    item.dateFormat = lenientViewText("dateFormat", data);
    item.storeValue = lenientViewBool("storeValue", data);
    // Kept as sent; the value is not checked against `dateFormat` here.
    item.value = valueAsSent(data);
    return item;
}

const ViewModelNode& FormItemViewModel::node() const {
    // The lambda's explicit return type keeps this a reference into the stored item and avoids a
    // copy. It is valid as long as that item stays in place.
    return std::visit([](const auto& item) -> const ViewModelNode& { return item.node; }, storage_);
}

std::string FormItemViewModel::id() const {
    return std::visit(
        [](const auto& item) -> std::string {
            // A separator gets a new UUID at every call, so two calls on the same one differ. A
            // caller that needs a steady id has to keep the first.
            if constexpr (std::is_same_v<std::decay_t<decltype(item)>, FormItemSeparatorViewModel>)
                return UUID().uuidString();
            else
                return item.id;
        },
        storage_);
}

std::optional<std::string> FormItemViewModel::title() const {
    return std::visit(
        [](const auto& item) -> std::optional<std::string> {
            if constexpr (std::is_same_v<std::decay_t<decltype(item)>, FormItemSeparatorViewModel>)
                return std::nullopt;
            else
                return item.title;
        },
        storage_);
}

// False for buttons and separators, which hold nothing to store.
bool FormItemViewModel::storeValue() const {
    return std::visit(
        [](const auto& item) {
            if constexpr (keepsValue<std::decay_t<decltype(item)>>())
                return item.storeValue;
            else
                return false;
        },
        storage_);
}

std::optional<Value> FormItemViewModel::value() const {
    return std::visit(
        [](const auto& item) -> std::optional<Value> {
            if constexpr (keepsValue<std::decay_t<decltype(item)>>())
                return item.value;
            else
                return std::nullopt;
        },
        storage_);
}

// Has no effect on a button or a separator. For the other items, passing none clears the value.
void FormItemViewModel::setValue(std::optional<Value> value) {
    std::visit(
        [&](auto& item) {
            if constexpr (keepsValue<std::decay_t<decltype(item)>>()) item.value = std::move(value);
        },
        storage_);
}

} // namespace kolvane
