#pragma once
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/URL.hpp"
#include "Platform/Foundation/Value.hpp"

#include <string>
#include <variant>
#include <vector>

namespace kolvane {

// What app.open asks for: a URL or a file opened with its default application,
// an application launched by name with arguments, or files shown selected in
// the file manager.
struct Launch {
    struct OpenURL {
        URL url;
        bool operator==(const OpenURL&) const = default;
    };
    struct OpenFile {
        URL url;
        bool operator==(const OpenFile&) const = default;
    };
    struct OpenApp {
        std::string name;
        std::vector<std::string> arguments;
        bool operator==(const OpenApp&) const = default;
    };
    struct RevealFiles {
        std::vector<URL> urls;
        bool operator==(const RevealFiles&) const = default;
    };
    using Kind = std::variant<OpenURL, OpenFile, OpenApp, RevealFiles>;

    Kind kind;

    // Reads the "launch" dictionary: "type" is "url" (with "url"), "file" (with
    // "path"), "app" (with "name" and optional "arguments") or "finder" (with
    // "paths"). A leading "~" of a path is the home folder; a relative path is
    // taken from the current folder.
    static Result<Launch> fromArguments(const ValueMap& arguments);

    bool operator==(const Launch&) const = default;
};

} // namespace kolvane
