#pragma once
#include "KolvaneCommands/API/UI/CommandViewModel.hpp"
#include "KolvaneCommands/API/UI/DetailViewModel.hpp"
#include "KolvaneCommands/API/UI/FormItemViewModel.hpp"
#include "KolvaneCommands/API/UI/FormViewModel.hpp"
#include "KolvaneCommands/API/UI/ListSectionViewModel.hpp"
#include "KolvaneCommands/API/UI/ListViewItemModel.hpp"
#include "KolvaneCommands/API/UI/ListViewModel.hpp"
#include "KolvaneCommands/API/UI/ViewModelNode.hpp"
#include "KolvaneCommands/API/UI/ViewModelPatch.hpp"

#include <optional>
#include <string>
#include <variant>

namespace kolvane {

// Any view model of a view tree (the fourteen kinds; the eight form items as
// one FormItemViewModel), held by value.
class ViewModel {
  public:
    using Storage = std::variant<CommandViewModel, ListViewModel, ListSectionViewModel, ListViewItemModel,
                                 DetailViewModel, FormViewModel, FormItemViewModel>;

    template <typename Model> ViewModel(Model model) : storage_(std::move(model)) {}

    const ViewModelNode& node() const;
    ViewModelKind kind() const { return node().kind; }
    const std::string& nodeId() const { return node().id; }
    const std::string& path() const { return node().path; }
    const std::optional<URL>& assetURL() const { return node().assetURL; }
    // Does nothing: the detail, form and list set their update flags only
    // through their own applyPatch, on the concrete model.
    void applyPatch(const ViewModelPatch&) {}

    template <typename Model> const Model* as() const { return std::get_if<Model>(&storage_); }
    template <typename Model> Model* as() { return std::get_if<Model>(&storage_); }
    const Storage& storage() const { return storage_; }

  private:
    Storage storage_;
};

} // namespace kolvane
