#pragma once
#include "KolvaneCommands/API/UI/ViewPatchKind.hpp"
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/Value.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

// One change that the command made to its view tree since the previous render,
// in the words of JSON Patch ("add", "remove", "replace", "move", "copy").
struct ViewPatchOperation {
    ViewPatchKind kind;
    std::string path;
    std::optional<Value> value;

    // Reads "op", "path" and "value"; every other key is ignored.
    static Result<ViewPatchOperation> make(const ValueMap& data);
};

// The operations of one render, in the order the command sent them. They are
// never applied (the tree is rebuilt on every render): they only tell the view
// which parts changed.
struct ViewModelPatch {
    std::vector<ViewPatchOperation> operations;

    // Fails with the first operation's failure.
    static Result<ViewModelPatch> make(const ValueList& data);

    // Whether some operation of one of the kinds touches the model path (followed
    // by "/" and the property when there is one). A substring test: /items/1
    // also matches an operation on /items/12.
    bool contains(std::string_view modelPath, std::optional<std::string_view> property, ViewPatchKind kind) const;
    // Whether some operation touches a "selectedView": every update flag is set then.
    bool touchesSelectedView() const { return contains("selectedView", std::nullopt, ViewPatchKind::any()); }

    // The value of the first operation exactly on "<modelPath>/<property>" whose
    // kind equals `kind` exactly.
    std::optional<Value> value(std::string_view modelPath, ViewPatchKind kind, std::string_view property) const;
    // The same, of one type: a text, an integer, a boolean, a double, a list or a map.
    template <typename T>
    std::optional<T> value(std::string_view modelPath, ViewPatchKind kind, std::string_view property) const {
        auto found = value(modelPath, kind, property);
        if (!found) return std::nullopt;
        if constexpr (std::is_same_v<T, std::string>) {
            if (auto* text = found->asString()) return *text;
        } else if constexpr (std::is_same_v<T, bool>) {
            return found->asBool();
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return found->asInteger();
        } else if constexpr (std::is_same_v<T, double>) {
            if (found->isDouble()) return found->asDouble();
        } else if constexpr (std::is_same_v<T, ValueList>) {
            if (auto* list = found->asList()) return *list;
        } else if constexpr (std::is_same_v<T, ValueMap>) {
            if (auto* map = found->asMap()) return *map;
        } else {
            static_assert(std::is_same_v<T, Value>, "no patch value of this type");
            return found;
        }
        return std::nullopt;
    }
};

} // namespace kolvane
