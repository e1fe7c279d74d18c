#pragma once
#include "Platform/Foundation/Value.hpp"
#include "Platform/Foundation/ValueDecoder.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

// One preference that an extension or a command declares, with the user's
// value once the launcher has filled it in.
struct ExtensionPreference {
    // Raw texts "textfield" and "password"; JSON is the raw text.
    enum class Kind { textfield, password };
    // Which list declared the preference; no JSON form.
    enum class Source { extension, command };

    std::string name;
    Kind type = Kind::textfield;
    bool required = false;
    std::string title;
    std::string description;
    std::optional<std::string> placeholder;
    std::optional<std::string> link;
    // "default" in JSON.
    std::optional<std::string> default_;
    std::optional<std::string> value;

    // Exact match of the raw text only.
    static std::optional<Kind> kindFromRawValue(std::string_view raw);
    static std::string_view rawValue(Kind kind);

    // Keys are prefixed for the ordered form when the user information asks for it.
    Value encoded(const ValueMap& userInfo = {}) const;
    static Expected<ExtensionPreference> decode(const ValueReader& reader);

    // The text form of a preference list (plain keys). Failures are reported
    // ("Could not decode extension preferences", "Could not encode extension
    // preferences") and give absent.
    static std::optional<std::vector<ExtensionPreference>> listFromJSON(std::string_view text);
    static std::optional<std::string> jsonString(const std::vector<ExtensionPreference>& preferences);

    bool operator==(const ExtensionPreference&) const = default;
};

// A list of preferences, as a JSON array.
Value encodedPreferences(const std::vector<ExtensionPreference>& preferences, const ValueMap& userInfo = {});
Expected<std::vector<ExtensionPreference>> decodePreferences(const ValueReader& reader);

} // namespace kolvane
