/*
 * Reads and writes preferences, singly or as a list, and offers a text form of the list. The text
 * functions fail differently from the rest: they report the error themselves and return absent,
 * where decode() and decodePreferences() hand it to the caller. Both routes share the same
 * encoding of a single preference, so a field added there reaches the manifest, the launch command
 * and the text form alike.
 */
#include "KolvaneCommands/Commands/ExtensionPreference.hpp"

#include "KolvaneCommands/Commands/ManifestKey.hpp"
#include "KolvaneKit/Helpers/ErrorReporting.hpp"
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/UTF8.hpp"

#include <algorithm>
#include <array>

namespace kolvane {

namespace {

// The order counts in the ordered form, where it fixes the order of the members. It matches the
// order of the writes in encoded(), and each key written there is listed here.
constexpr std::array<std::string_view, 9> kKeys = {"name",        "type", "required", "title", "description",
                                                   "placeholder", "link", "default",  "value"};

bool hasOnlyValidUTF8(const Value& value) {
    if (const auto* text = value.asString()) return isValidUTF8(*text);
    if (const auto* list = value.asList())
        return std::ranges::all_of(*list, [](const Value& element) { return hasOnlyValidUTF8(element); });
    // Map keys are not looked at: in the values that jsonString() passes in, they are the fixed
    // names of kKeys.
    if (const auto* map = value.asMap())
        return std::ranges::all_of(*map, [](const auto& entry) { return hasOnlyValidUTF8(entry.second); });
    // Numbers, booleans and null hold no text that could be broken.
    return true;
}

} // namespace

std::optional<ExtensionPreference::Kind> ExtensionPreference::kindFromRawValue(std::string_view raw) {
    if (raw == "textfield") return Kind::textfield;
    if (raw == "password") return Kind::password;
    return std::nullopt;
}

std::string_view ExtensionPreference::rawValue(Kind kind) {
    // Whatever is not a password is written as "textfield", so a new kind needs a branch here and
    // in kindFromRawValue(), or it would come back as a text field.
    return kind == Kind::password ? "password" : "textfield";
}

Value ExtensionPreference::encoded(const ValueMap& userInfo) const {
    ManifestKeyedWriter writer(kKeys, userInfo);
    writer.write("name", Value(name));
    writer.write("type", Value(rawValue(type)));
    writer.write("required", Value(required));
    writer.write("title", Value(title));
    writer.write("description", Value(description));
    writer.writeIfPresent("placeholder", placeholder);
    writer.writeIfPresent("link", link);
    writer.writeIfPresent("default", default_);
    writer.writeIfPresent("value", value);
    return std::move(writer).encoded();
}

Expected<ExtensionPreference> ExtensionPreference::decode(const ValueReader& reader) {
    auto keyed = KOLVANE_TRY(reader.keyed());
    ExtensionPreference preference;
    preference.name = KOLVANE_TRY(keyed.text("name"));
    preference.type = KOLVANE_TRY(keyed.decode("type", [](const ValueReader& type) -> Expected<Kind> {
        auto raw = KOLVANE_TRY(type.text());
        auto kind = kindFromRawValue(raw);
        // The match is exact, so "Password" ends here. The error is raised through the reader of
        // "type", so it points at that key and not at the preference as a whole.
        if (!kind)
            return std::unexpected(type.dataCorrupted("Cannot initialize Kind from invalid String value " + raw));
        return *kind;
    }));
    preference.required = KOLVANE_TRY(keyed.boolean("required"));
    preference.title = KOLVANE_TRY(keyed.text("title"));
    preference.description = KOLVANE_TRY(keyed.text("description"));
    preference.placeholder = KOLVANE_TRY(keyed.optionalText("placeholder"));
    preference.link = KOLVANE_TRY(keyed.optionalText("link"));
    preference.default_ = KOLVANE_TRY(keyed.optionalText("default"));
    preference.value = KOLVANE_TRY(keyed.optionalText("value"));
    return preference;
}

Value encodedPreferences(const std::vector<ExtensionPreference>& preferences, const ValueMap& userInfo) {
    ValueList list;
    list.reserve(preferences.size());
    for (const auto& preference : preferences)
        list.push_back(preference.encoded(userInfo));
    return Value(std::move(list));
}

Expected<std::vector<ExtensionPreference>> decodePreferences(const ValueReader& reader) {
    return reader.list(ExtensionPreference::decode);
}

std::optional<std::vector<ExtensionPreference>> ExtensionPreference::listFromJSON(std::string_view text) {
    // Tested ahead of parsing, so broken bytes get an error of their own. The caller sees absent
    // in both failure cases, while "[]" gives a present, empty list.
    if (!isValidUTF8(text)) {
        reportError("Could not decode extension preferences", KolvaneError("Invalid extension preferences data"));
        return std::nullopt;
    }
    auto preferences = decodeJSON(text, decodePreferences);
    if (!preferences) {
        reportError("Could not decode extension preferences", preferences.error());
        return std::nullopt;
    }
    return std::move(*preferences);
}

std::optional<std::string> ExtensionPreference::jsonString(const std::vector<ExtensionPreference>& preferences) {
    // The JSON writer would quietly replace broken UTF-8; a value must not change on its way to storage.
    auto encoded = encodedPreferences(preferences);
    // Looking through the finished value covers its strings in one pass, whichever field they came
    // from.
    if (!hasOnlyValidUTF8(encoded)) {
        reportError("Could not encode extension preferences",
                    KolvaneError("Invalid extension preferences JSON string"));
        return std::nullopt;
    }
    return encoded.toJSON();
}

} // namespace kolvane
