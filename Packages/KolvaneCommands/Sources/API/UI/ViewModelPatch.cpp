/*
 * Parses patch operations and answers questions about them. Making a patch turns each dictionary
 * into an operation and stops at the first bad one, so a patch is complete or absent. The two
 * queries differ in strictness: contains looks for a substring and accepts a set of kinds, while
 * value needs the exact path and the exact kind.
 */
#include "KolvaneCommands/API/UI/ViewModelPatch.hpp"

#include <array>
#include <utility>

namespace kolvane {

namespace {

// Each name maps to a single bit, so a parsed operation never carries a combined kind.
constexpr std::array<std::pair<std::string_view, ViewPatchKind>, 5> kOperations = {{
    {"add", ViewPatchKind::add()},
    {"remove", ViewPatchKind::remove()},
    {"replace", ViewPatchKind::replace()},
    {"move", ViewPatchKind::move()},
    {"copy", ViewPatchKind::copy()},
}};

KolvaneError incompleteData(const ValueMap& data) {
    return KolvaneError("Incomplete view patch data " + Value(data).description());
}

} // namespace

Result<ViewPatchOperation> ViewPatchOperation::make(const ValueMap& data) {
    const Value* op = nullptr;
    const Value* path = nullptr;
    if (auto found = data.find("op"); found != data.end()) op = &found->second;
    if (auto found = data.find("path"); found != data.end()) path = &found->second;
    // Both must be present as texts; a numeric path, for instance, fails just like a missing one.
    if (!op || !op->isString() || !path || !path->isString()) return std::unexpected(incompleteData(data));

    const auto& name = *op->asString();
    std::optional<ViewPatchKind> kind;
    for (const auto& [text, operationKind] : kOperations)
        if (text == name) kind = operationKind;
    if (!kind) return std::unexpected(KolvaneError("Unknown view patch operation '" + name + "'"));

    std::optional<Value> value;
    // A missing "value" is no failure, whatever the operation; the field then stays empty.
    if (auto found = data.find("value"); found != data.end()) value = found->second;
    return ViewPatchOperation{*kind, *path->asString(), std::move(value)};
}

Result<ViewModelPatch> ViewModelPatch::make(const ValueList& data) {
    ViewModelPatch patch;
    patch.operations.reserve(data.size());
    for (const auto& element : data) {
        const auto* map = element.asMap();
        // Callers hand over sequences of dictionaries only; anything else is incomplete.
        if (!map) return std::unexpected(incompleteData(ValueMap{}));
        patch.operations.push_back(KOLVANE_TRY(ViewPatchOperation::make(*map)));
    }
    return patch;
}

bool ViewModelPatch::contains(std::string_view modelPath, std::optional<std::string_view> property,
                              ViewPatchKind kind) const {
    // Model path "/items/1" with property "title" searches for "/items/1/title"; without a
    // property it searches for "/items/1" alone.
    std::string target(modelPath);
    if (property) {
        target += '/';
        target += *property;
    }
    // A replace (0x04) passes for a query of add and replace (0x05), but not for one of add and
    // remove (0x03).
    for (const auto& operation : operations)
        if (operation.path.find(target) != std::string::npos && operation.kind.isSubset(kind)) return true;
    return false;
}

std::optional<Value> ViewModelPatch::value(std::string_view modelPath, ViewPatchKind kind,
                                           std::string_view property) const {
    std::string wanted(modelPath);
    wanted += '/';
    wanted += property;
    // The first match decides, even when it carries no value; later operations on the same path
    // are not looked at.
    for (const auto& operation : operations)
        if (operation.path == wanted && operation.kind == kind) return operation.value;
    return std::nullopt;
}

} // namespace kolvane
