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
};

} // namespace kolvane
