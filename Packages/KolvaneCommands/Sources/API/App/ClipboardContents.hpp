#pragma once
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/Value.hpp"

#include <optional>
#include <string>

namespace kolvane {

// What a command asks to copy. Text is the only kind.
struct ClipboardContents {
    std::string text;
    // A label of the content, used only in the confirmation.
    std::optional<std::string> name;

    // Reads the "contents" dictionary of app.setClipboardContents: "type" (only
    // "text"), "text" and an optional "name".
    static Result<ClipboardContents> fromArguments(const ValueMap& arguments);

    bool operator==(const ClipboardContents&) const = default;
};

} // namespace kolvane
