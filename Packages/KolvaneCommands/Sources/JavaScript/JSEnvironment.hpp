#pragma once
#include "KolvaneCommands/Commands/ExtensionPackage.hpp"
#include "KolvaneCommands/Commands/ExtensionPreference.hpp"
#include "Platform/Foundation/Value.hpp"

#include <optional>
#include <vector>

namespace kolvane {

// What a command's JavaScript learns about itself when it starts: the object
// that KolvaneCommand.init receives.
struct JSEnvironment {
    ExtensionPackage package;
    // The environment data of the command's sources.
    ValueMap envVars;

    // Absent when the package has no manifest.
    static std::optional<JSEnvironment> make(ExtensionPackage package, ValueMap envVars);

    // Exactly "kolvaneVersion" (the running bundle's version), "extensionName",
    // "commandName" (null without a launch command), "preferences" (of the launch
    // command; {} without any) and "vars".
    ValueMap toDictionary() const;
    // By name, later preferences replacing earlier ones of the same name:
    // {"value", "default" (null when absent), "required", "type" ("password" or
    // "textfield")}. Titles, descriptions, placeholders and links stay out.
    static ValueMap preferencesDictionary(const std::vector<ExtensionPreference>& preferences);
};

} // namespace kolvane
