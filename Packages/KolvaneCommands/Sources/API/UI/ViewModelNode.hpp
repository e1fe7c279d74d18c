#pragma once
#include "KolvaneCommands/API/UI/ViewModelKind.hpp"
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/URL.hpp"
#include "Platform/Foundation/Value.hpp"

#include <optional>
#include <string>

namespace kolvane {

// The header every view model carries.
struct ViewModelNode {
    ViewModelKind kind;
    std::string id;   // "nodeId"
    std::string path; // "path", the location that patch operations name
    std::optional<std::string> tag;
    std::optional<URL> assetURL;

    // "nodeId" and "path" are required texts; "tag" is read leniently and
    // "assetURL" only as a URL value.
    static Result<ViewModelNode> make(ViewModelKind kind, const ValueMap& data);

    // The values of the node's keys, already looked up in `data`.
    struct Values {
        const Value* nodeId = nullptr;
        const Value* path = nullptr;
        const Value* tag = nullptr;
        const Value* assetURL = nullptr;
    };
    static Result<ViewModelNode> make(ViewModelKind kind, const ValueMap& data, const Values& values);
};

} // namespace kolvane
