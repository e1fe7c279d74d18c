/*
 * Turns a node's dictionary into a typed view model. Both entry points, create and appendIfKind,
 * open a DepthScope, let prepareNode check the depth, read the kind and hand down the parent's
 * asset location, and then dispatch on the kind to the model's own make. Failures travel back as
 * unexpected results, and the first one ends the build of that node. Two thread-local values carry
 * state between nested calls: the current depth, and whether builders may move texts out of the
 * dictionaries.
 */
#include "KolvaneCommands/API/UI/ViewModelFactory.hpp"

#include "KolvaneCommands/API/UI/ViewModel.hpp"
#include "KolvaneCommands/API/UI/ViewProperty.hpp"

#include <fmt/format.h>
#include <utility>

namespace kolvane {

namespace {

// The nesting of the build on this thread; a tree is built on one thread, synchronously.
thread_local std::size_t buildDepth = 0;
// Whether builders on this thread may take texts out of the tree (see TextsScope).
thread_local bool takeTexts = false;

// Counts one level for as long as it lives. The destructor also runs on the early returns of a
// failed build, so the count is back at its old value before the next tree starts. A copy would
// decrement twice, hence the deleted copies.
struct DepthScope {
    DepthScope() { ++buildDepth; }
    ~DepthScope() { --buildDepth; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;
};

// One function per kind, never inlined: the factory's own frame stays small, so
// that each level of a deep tree costs only the frames of the kind it builds.
template <typename Model> [[gnu::noinline]] Result<ViewModel> build(ValueMap& data, const ViewCallback& callback) {
    // The model's make gets the mutable dictionary, and the finished model is moved into the
    // variant, not copied.
    auto model = Model::make(data, callback);
    if (!model) return std::unexpected(std::move(model).error());
    return ViewModel(std::move(*model));
}

template <typename Item> [[gnu::noinline]] Result<ViewModel> buildItem(ValueMap& data, const ViewCallback& callback) {
    // Picks the make overload at compile time: an item whose make accepts a callback gets it, and
    // the others are made from the dictionary alone. Both forms share one error path below.
    Result<Item> item = [&] {
        if constexpr (requires { Item::make(data, callback); })
            return Item::make(data, callback);
        else
            return Item::make(data);
    }();
    if (!item) return std::unexpected(std::move(item).error());
    return ViewModel(FormItemViewModel(std::move(*item)));
}

// A separator has nothing beyond the node header, so it is filled directly from the node and needs
// no callback.
[[gnu::noinline]] Result<ViewModel> buildSeparator(const ValueMap& data) {
    auto node = ViewModelNode::make(ViewModelKind::formViewSeparator, data);
    if (!node) return std::unexpected(std::move(node).error());
    return ViewModel(FormItemViewModel(FormItemSeparatorViewModel{std::move(*node)}));
}

} // namespace

namespace {

// What every child goes through before it is built: the depth limit (counted by
// the caller's DepthScope), its kind, and its parent's asset location.
Result<ViewModelKind> prepareNode(ValueMap& data, const ValueMap& parent) {
    // The caller's scope has already counted this node, so a root stands at 1: with a limit of
    // 256, level 256 still builds and level 257 fails. The check comes before any look-up in the
    // dictionary.
    if (buildDepth > ViewModelFactory::kMaximumDepth)
        return std::unexpected(
            KolvaneError(fmt::format("View tree nested deeper than {} levels", ViewModelFactory::kMaximumDepth)));

    // A missing kind and a kind that is not text give the same failure, which prints the
    // dictionary; a text that names no kind fails separately with that text.
    const auto* kindValue = viewValue("kind", data);
    const auto* kindText = kindValue ? kindValue->asString() : nullptr;
    if (!kindText) return std::unexpected(viewPropertyMissing("kind", data));
    auto kind = viewModelKindFromRawValue(*kindText);
    if (!kind) return std::unexpected(KolvaneError("Unknown view kind '" + *kindText + "'"));
    // The copy must come before the build, because the model reads its asset location from its own
    // dictionary. A root is passed as its own parent and keeps the location already set on it.
    if (&data != &parent) copyViewAssetURL(data, parent);
    return *kind;
}

// Has no default label, so a compiler that warns about unhandled enumerators can point here when a
// kind is added.
Result<ViewModel> buildKind(ViewModelKind kind, ValueMap& data, const ViewCallback& callback) {
    switch (kind) {
    case ViewModelKind::commandView:
        return build<CommandViewModel>(data, callback);
    case ViewModelKind::listView:
        return build<ListViewModel>(data, callback);
    case ViewModelKind::listViewSection:
        return build<ListSectionViewModel>(data, callback);
    case ViewModelKind::listViewItem:
        return build<ListViewItemModel>(data, callback);
    case ViewModelKind::detailView:
        return build<DetailViewModel>(data, callback);
    case ViewModelKind::formView:
        return build<FormViewModel>(data, callback);
    case ViewModelKind::formViewTextField:
        return buildItem<FormItemTextFieldViewModel>(data, callback);
    case ViewModelKind::formViewTextArea:
        return buildItem<FormItemTextAreaViewModel>(data, callback);
    case ViewModelKind::formViewCheckbox:
        return buildItem<FormItemCheckboxViewModel>(data, callback);
    case ViewModelKind::formViewDropdown:
        return buildItem<FormItemDropDownViewModel>(data, callback);
    case ViewModelKind::formViewButton:
        return buildItem<FormItemButtonViewModel>(data, callback);
    case ViewModelKind::formViewSeparator:
        return buildSeparator(data);
    case ViewModelKind::formViewTokenEditor:
        return buildItem<FormItemTokenEditorViewModel>(data, callback);
    case ViewModelKind::formViewDatePicker:
        return buildItem<FormItemDatePickerViewModel>(data, callback);
    }
    return std::unexpected(KolvaneError(fmt::format("Unknown view kind '{}'", rawValue(kind))));
}

// Kept out of appendIfKind's frame, which deep trees stack up.
template <typename Model>
[[gnu::noinline]] Result<Unit> buildInto(std::vector<Model>& kept, ValueMap& data, const ViewCallback& callback) {
    // A model whose make takes a destination is filled in place at the end of the vector, which
    // saves a move. The element exists before its fields are read, so a failure has to pop it
    // again; otherwise a half-built child would stay in the list.
    if constexpr (requires(Model & model) { Model::make(model, data, callback); }) {
        auto built = Model::make(kept.emplace_back(), data, callback);
        if (!built) kept.pop_back();
        return built;
    } else {
        auto model = Model::make(data, callback);
        if (!model) return std::unexpected(std::move(model).error());
        kept.push_back(std::move(*model));
        return Unit();
    }
}

// The general template has no body: only the two specialisations below can be used, which limits
// appendIfKind to list sections and list items.
template <typename Model> constexpr ViewModelKind kindOf();
template <> constexpr ViewModelKind kindOf<ListSectionViewModel>() {
    return ViewModelKind::listViewSection;
}
template <> constexpr ViewModelKind kindOf<ListViewItemModel>() {
    return ViewModelKind::listViewItem;
}

} // namespace

Result<ViewModel> ViewModelFactory::create(ValueMap& data, const ValueMap& parent, const ViewCallback& callback) {
    // Must be opened before prepareNode, which reads the count, and must live until the build
    // returns, so that children built inside count as one level deeper.
    DepthScope depth;
    auto kind = KOLVANE_TRY(prepareNode(data, parent));
    return buildKind(kind, data, callback);
}

template <typename Model>
Result<Unit> ViewModelFactory::appendIfKind(std::vector<Model>& kept, ValueMap& data, const ValueMap& parent,
                                            const ViewCallback& callback) {
    DepthScope depth;
    auto kind = KOLVANE_TRY(prepareNode(data, parent));
    // Suppose a list that keeps sections meets a detail view: the detail view is built in full and
    // thrown away, an error in it still fails the list, and `kept` is unchanged.
    if (kind != kindOf<Model>()) {
        KOLVANE_TRY(buildKind(kind, data, callback));
        return Unit();
    }
    return buildInto(kept, data, callback);
}

// Remembers the setting it replaces, so scopes nest: a false scope inside a true one forbids
// taking, and its end allows it again. Scopes have to end in reverse order of their creation, on
// the thread that opened them.
ViewModelFactory::TextsScope::TextsScope(bool mayTake) : previous_(std::exchange(takeTexts, mayTake)) {}
ViewModelFactory::TextsScope::~TextsScope() {
    takeTexts = previous_;
}

// False outside any scope, so builders copy texts by default.
bool ViewModelFactory::mayTakeTexts() {
    return takeTexts;
}

// The template's body is visible only here, so these two instantiations are what callers elsewhere
// link against.
template Result<Unit> ViewModelFactory::appendIfKind(std::vector<ListSectionViewModel>&, ValueMap&, const ValueMap&,
                                                     const ViewCallback&);
template Result<Unit> ViewModelFactory::appendIfKind(std::vector<ListViewItemModel>&, ValueMap&, const ValueMap&,
                                                     const ViewCallback&);

} // namespace kolvane
