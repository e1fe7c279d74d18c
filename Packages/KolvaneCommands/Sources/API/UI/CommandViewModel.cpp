/*
 * Builds a command container from its decoded dictionary and finds the child that is showing.
 * `make` turns the body's dictionaries into child models first, then reads the selection, and
 * wires closures that send a new tag or a status text to the callback under identifiers taken from
 * the data. A required read that fails ends the build with its error.
 */
#include "KolvaneCommands/API/UI/CommandViewModel.hpp"

#include "KolvaneCommands/API/UI/ViewModel.hpp"
#include "KolvaneCommands/API/UI/ViewModelFactory.hpp"
#include "KolvaneCommands/API/UI/ViewProperty.hpp"

namespace kolvane {

std::string_view rawValue(CommandViewModel::Status status) {
    return status == CommandViewModel::Status::active ? "active" : "background";
}

// An exact match, case included: "Active" gives none.
std::optional<CommandViewModel::Status> commandViewStatusFromRawValue(std::string_view raw) {
    if (raw == "active") return CommandViewModel::Status::active;
    if (raw == "background") return CommandViewModel::Status::background;
    return std::nullopt;
}

CommandViewModel::CommandViewModel(ViewModelNode node) : node(std::move(node)) {}
CommandViewModel::CommandViewModel(const CommandViewModel&) = default;
CommandViewModel::CommandViewModel(CommandViewModel&&) noexcept = default;
CommandViewModel& CommandViewModel::operator=(const CommandViewModel&) = default;
CommandViewModel& CommandViewModel::operator=(CommandViewModel&&) noexcept = default;
CommandViewModel::~CommandViewModel() = default;

Result<CommandViewModel> CommandViewModel::make(ValueMap& data, const ViewCallback& callback) {
    CommandViewModel container(KOLVANE_TRY(ViewModelNode::make(ViewModelKind::commandView, data)));
    auto* elements = KOLVANE_TRY(requiredViewMapList("body", data));
    // A missing "selectedView" fails after the body, printing this dictionary with the body's texts.
    std::optional<ViewModelFactory::TextsScope> kept;
    // Held until `make` returns, so the scope covers the children's builders as well as the
    // failing read of "selectedView" below.
    if (!lenientViewMap("selectedView", std::as_const(data))) kept.emplace(false);
    container.body.reserve(elements->size());
    for (auto& element : *elements)
        container.body.push_back(KOLVANE_TRY(ViewModelFactory::create(*element.asMap(), data, callback)));
    const auto* selection = KOLVANE_TRY(requiredViewMap("selectedView", data));
    container.selectedView = KOLVANE_TRY(requiredViewText("value", *selection));
    auto identifier = KOLVANE_TRY(requiredViewText("id", *selection));
    // The closure holds its own callback and identifier, since `data` may be gone when it is
    // called.
    container.onSelectedViewChange = [callback, identifier = std::move(identifier)](std::string tag) {
        callback(identifier, Value(std::move(tag)));
    };
    if (auto statusIdentifier = lenientViewText("onStatusChange", data)) {
        container.onStatusChange = [callback, identifier = std::move(*statusIdentifier)](Status status) {
            callback(identifier, Value(rawValue(status)));
        };
    }
    return container;
}

// A child without a tag never matches, and no match gives null. The pointer goes into `body`, so
// changing that vector can leave it dangling.
const ViewModel* CommandViewModel::currentModel() const {
    for (const auto& child : body)
        if (child.node().tag == selectedView) return &child;
    return nullptr;
}

} // namespace kolvane
