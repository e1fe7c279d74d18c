#pragma once
#include "KolvaneCommands/API/UI/ViewCallback.hpp"
#include "KolvaneCommands/API/UI/ViewModelNode.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

class ViewModel;

// A container of views ("commandView") that shows one child at a time, chosen by
// tag, and reports the command's status back to it.
struct CommandViewModel {
    enum class Status { active, background };

    ViewModelNode node;
    std::vector<ViewModel> body;
    std::string selectedView;
    std::function<void(std::string)> onSelectedViewChange;
    std::function<void(Status)> onStatusChange; // empty without "onStatusChange"

    static Result<CommandViewModel> make(ValueMap& data, const ViewCallback& callback);

    // The first child whose tag equals selectedView.
    const ViewModel* currentModel() const;

    // Defined where ViewModel is complete.
    CommandViewModel(ViewModelNode node);
    CommandViewModel(const CommandViewModel&);
    CommandViewModel(CommandViewModel&&) noexcept;
    CommandViewModel& operator=(const CommandViewModel&);
    CommandViewModel& operator=(CommandViewModel&&) noexcept;
    ~CommandViewModel();
};

std::string_view rawValue(CommandViewModel::Status status);
std::optional<CommandViewModel::Status> commandViewStatusFromRawValue(std::string_view raw);

} // namespace kolvane
