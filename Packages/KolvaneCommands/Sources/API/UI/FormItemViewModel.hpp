#pragma once
#include "KolvaneCommands/API/UI/ActionPanelViewModel.hpp"
#include "KolvaneCommands/API/UI/CommandImage.hpp"
#include "KolvaneCommands/API/UI/MenuFilterBehaviour.hpp"
#include "KolvaneCommands/API/UI/ViewCallback.hpp"
#include "KolvaneCommands/API/UI/ViewModelNode.hpp"
#include "KolvaneKit/Helpers/AnyCancellable.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kolvane {

// The eight kinds of form items. Each reads its "value" exactly as the command
// sent it; only the view writes it later (through FormItemViewModel::setValue).

struct FormItemTextFieldViewModel {
    ViewModelNode node;
    std::string id;
    std::optional<std::string> title;
    std::optional<std::string> placeholder;
    bool storeValue = false;
    std::optional<Value> value;

    static Result<FormItemTextFieldViewModel> make(const ValueMap& data);
};

// Built exactly like a text field.
struct FormItemTextAreaViewModel : FormItemTextFieldViewModel {
    static Result<FormItemTextAreaViewModel> make(const ValueMap& data);
};

struct FormItemCheckboxViewModel {
    ViewModelNode node;
    std::string id;
    std::optional<std::string> title;
    std::string checkboxTitle;
    bool storeValue = false;
    std::optional<Value> value;
    std::function<void(bool)> onChange; // empty without "onChange"

    static Result<FormItemCheckboxViewModel> make(const ValueMap& data, const ViewCallback& callback);
};

struct FormItemDropDownViewModel {
    using MenuCompletion = Completion<std::optional<ActionPanelViewModel>>;
    // The returned handle withdraws nothing: the completion is still called once when the command answers.
    using Menu = std::function<std::shared_ptr<AnyCancellable>(std::string, MenuCompletion)>;

    ViewModelNode node;
    std::string id;
    std::optional<std::string> title;
    bool storeValue = false;
    std::optional<Value> value;
    Menu menu; // empty without "menu"
    MenuFilterBehaviour menuFilterType = MenuFilterBehaviour::standard;

    static Result<FormItemDropDownViewModel> make(const ValueMap& data, const ViewCallback& callback);
};

struct FormItemButtonViewModel {
    ViewModelNode node;
    std::string id; // made afresh for every build; "id" is not read
    std::optional<std::string> title;
    std::string buttonTitle;
    std::optional<std::string> text;           // "description"
    std::function<void(std::string)> onAction; // empty without "onAction"

    static Result<FormItemButtonViewModel> make(const ValueMap& data, const ViewCallback& callback);
};

struct FormItemSeparatorViewModel {
    ViewModelNode node;
};

struct FormItemTokenEditorViewModel {
    // One token.
    struct Value {
        struct Style {
            std::optional<std::string> badgeColor;
            std::optional<CommandImage> icon;
            std::optional<URL> assetURL; // the token's, not read from the style

            static Style make(const ValueMap& data, std::optional<URL> assetURL);
        };

        std::string id;
        std::string title;
        std::optional<Style> style;

        static Result<Value> make(const ValueMap& data);
    };
    using SuggestionsCompletion = Completion<std::optional<std::vector<Value>>>;

    ViewModelNode node;
    std::string id;
    std::optional<std::string> title;
    std::optional<std::string> placeholder;
    bool storeValue = false;
    std::optional<kolvane::Value> value;
    // Asks the command for tokens; the completion is called once, on the thread
    // of the answer. Empty without "suggestions".
    std::function<void(std::string, SuggestionsCompletion)> suggestions;

    static Result<FormItemTokenEditorViewModel> make(const ValueMap& data, const ViewCallback& callback);
};

struct FormItemDatePickerViewModel {
    ViewModelNode node;
    std::string id;
    std::optional<std::string> title;
    std::optional<std::string> dateFormat;
    bool storeValue = false;
    std::optional<Value> value;

    static Result<FormItemDatePickerViewModel> make(const ValueMap& data);
};

// Any one form item, as the form holds it: a value, copied with the form.
class FormItemViewModel {
  public:
    using Storage = std::variant<FormItemTextFieldViewModel, FormItemTextAreaViewModel, FormItemCheckboxViewModel,
                                 FormItemDropDownViewModel, FormItemButtonViewModel, FormItemSeparatorViewModel,
                                 FormItemTokenEditorViewModel, FormItemDatePickerViewModel>;

    template <typename Item> FormItemViewModel(Item item) : storage_(std::move(item)) {}

    const ViewModelNode& node() const;
    ViewModelKind kind() const { return node().kind; }
    // A separator has none of its own: a new random identifier on every read.
    std::string id() const;
    std::optional<std::string> title() const;
    bool storeValue() const;
    // Absent for a button and a separator, which keep no value.
    std::optional<Value> value() const;
    // Discarded by a button and a separator.
    void setValue(std::optional<Value> value);

    template <typename Item> const Item* as() const { return std::get_if<Item>(&storage_); }
    template <typename Item> Item* as() { return std::get_if<Item>(&storage_); }
    const Storage& storage() const { return storage_; }

  private:
    Storage storage_;
};

} // namespace kolvane
