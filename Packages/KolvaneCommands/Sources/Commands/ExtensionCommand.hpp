#pragma once
#include "KolvaneCommands/Commands/Extension.hpp"
#include "KolvaneCommands/Commands/ExtensionCommandKind.hpp"
#include "KolvaneCommands/Commands/ExtensionId.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kolvane {

// An installed command as the launcher's catalogue returns it.
struct ExtensionCommand {
    Extension extension;
    // The command's own identifier; absent gives the identity "dev".
    std::optional<std::string> uuid;
    // The command's name inside its extension; it names the entry file too.
    std::string name;
    std::string title;
    std::string description;
    std::optional<std::string> icon;
    // Comma-separated.
    std::optional<std::string> keywords;
    std::string mode;

    // "<extension name>.<name>" with the command's own uuid (or "dev").
    ExtensionId id() const { return ExtensionId(extension.name, name, uuid); }
    // "extension_" and the raw form of id().
    std::string key() const { return id().key(); }
    // Decided by the extension, not by the command's own uuid.
    bool isDev() const { return extension.isDev(); }
    // The title with " [DEV]" for a development extension.
    std::string devTitle() const { return isDev() ? title + " [DEV]" : title; }
    ExtensionCommandKind kind() const { return extensionCommandKindFromMode(mode); }
    // The keywords split at every ",", each trimmed; empty pieces stay, so no
    // keywords give the set of the empty text.
    std::set<std::string> keywordsList() const;
    // A manifest's keyword list in the stored form: joined with ",", absent stays absent.
    static std::optional<std::string> joinedKeywords(const std::optional<std::vector<std::string>>& keywords);
};

} // namespace kolvane
