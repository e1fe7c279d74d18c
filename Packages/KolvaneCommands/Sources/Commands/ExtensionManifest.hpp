#pragma once
#include "KolvaneCommands/API/UI/KeyboardShortcut.hpp"
#include "KolvaneCommands/Commands/ExtensionPreference.hpp"
#include "KolvaneCommands/Commands/ManifestKey.hpp"
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/URL.hpp"
#include "Platform/Foundation/Value.hpp"
#include "Platform/Foundation/ValueDecoder.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

// The "package.json" of an extension. Decoding reads plain keys only: a
// required key that is missing or null fails, an optional one that is missing
// or null is absent, a value of the wrong JSON type fails, unknown keys are
// ignored. Decoding errors carry their coding path; callers wrap them.
struct ExtensionManifest {
    using Key = ManifestKey;

    struct Command {
        std::string name;
        std::string title;
        std::string description;
        std::optional<std::string> icon;
        std::optional<std::vector<std::string>> keywords;
        // "view" for a command that renders a view; any other text for one without.
        std::string mode;
        std::optional<std::vector<ExtensionPreference>> preferences;

        Value encoded(const ValueMap& userInfo = {}) const;
        static Expected<Command> decode(const ValueReader& reader);

        bool operator==(const Command&) const = default;
    };

    struct Debug {
        KeyboardShortcut reloadShortcut;

        // Plain keys in every form.
        Value encoded() const;
        static Expected<Debug> decode(const ValueReader& reader);

        bool operator==(const Debug&) const = default;
    };

    using Dependencies = std::map<std::string, std::string, std::less<>>;

    std::string name;
    std::string title;
    std::string description;
    std::string icon;
    std::optional<std::vector<std::string>> keywords;
    std::optional<std::string> license;
    std::vector<Command> commands;
    std::optional<std::vector<ExtensionPreference>> preferences;
    std::optional<Debug> debug;
    std::optional<Dependencies> devDependencies;

    // Always empty; kept for the launcher.
    std::string sha() const { return {}; }

    // The JSON form; keys of the manifest, its commands and its preferences are
    // prefixed for the ordered form when the user information asks for it
    // (ManifestKey::kUserInfoKey set to true).
    Value encoded(const ValueMap& userInfo = {}) const;
    static Expected<ExtensionManifest> decode(const ValueReader& reader);
    // Parses and decodes a JSON text.
    static Expected<ExtensionManifest> fromJSON(std::string_view text);

    // The text of a "package.json" written by the system: pretty-printed, the
    // members of the manifest, its commands and preferences in the fixed order
    // of their records, those of "debug", "reloadShortcut" and
    // "devDependencies" in sorted key order; "/" not escaped.
    std::string orderedJSONString() const;
    // Writes orderedJSONString() as "package.json" in the folder, replacing a
    // file that is there only once the new one is complete.
    Result<Unit> writePackageJSON(const URL& folder) const;

    bool operator==(const ExtensionManifest&) const = default;
};

} // namespace kolvane
