/*
 * Reads typed values out of view-tree dictionaries and writes the asset location into them. Most
 * readers go through viewValue and then check the type: required ones turn a mismatch into an
 * error that prints the dictionary, lenient ones into an empty result. Overloads that take a value
 * already looked up hold the actual check, and the key-based ones forward to them, so both follow
 * the same rules. Readers that return pointers give access into the dictionary itself, valid only
 * while that entry exists.
 */
#include "KolvaneCommands/API/UI/ViewProperty.hpp"

namespace kolvane {

namespace {

constexpr std::string_view kAssetURLKey = "assetURL";
constexpr std::string_view kIdKey = "id";

// An empty list passes, so a node with no children is valid.
bool isMapList(const ValueList& list) {
    for (const auto& element : list)
        if (!element.isMap()) return false;
    return true;
}

// Gives decimal text for an integer, 42 becoming "42", and nothing for a missing value or one that
// does not read as an integer, which leaves the caller to try text next.
std::optional<std::string> integerText(const Value* value) {
    if (!value) return std::nullopt;
    if (auto integer = value->asInteger()) return std::to_string(*integer);
    return std::nullopt;
}

} // namespace

// Printing walks the whole dictionary including nested ones, so this belongs on failure paths
// only.
KolvaneError viewPropertyMissing(std::string_view key, const ValueMap& data, std::source_location where) {
    return KolvaneError("Missing property '" + std::string(key) + "' in " + Value(data).description(), where);
}

// The pointer refers to the map's own entry; erasing that entry leaves it dangling.
const Value* viewValue(std::string_view key, const ValueMap& data) {
    auto found = data.find(key);
    return found == data.end() ? nullptr : &found->second;
}

Result<std::string> requiredViewText(std::string_view key, const ValueMap& data) {
    return requiredViewText(viewValue(key, data), key, data);
}

Result<std::string> requiredViewText(const Value* value, std::string_view key, const ValueMap& data) {
    // Absent and wrongly typed end in the same message, so "Missing property" can also mean that
    // the key holds, say, a number.
    if (!value || !value->isString()) return std::unexpected(viewPropertyMissing(key, data));
    return *value->asString();
}

Result<const ValueMap*> requiredViewMap(std::string_view key, const ValueMap& data) {
    const auto* value = viewValue(key, data);
    if (!value || !value->isMap()) return std::unexpected(viewPropertyMissing(key, data));
    return value->asMap();
}

// Returns the list inside `data` rather than a copy, so changes made to the children through it
// stay in the dictionary.
Result<ValueList*> requiredViewMapList(std::string_view key, ValueMap& data) {
    if (auto* list = lenientViewMapList(key, data)) return list;
    return std::unexpected(viewPropertyMissing(key, data));
}

Result<const ValueList*> requiredViewMapList(std::string_view key, const ValueMap& data) {
    if (const auto* list = lenientViewMapList(key, data)) return list;
    return std::unexpected(viewPropertyMissing(key, data));
}

Result<std::vector<std::string>> requiredViewTextList(std::string_view key, const ValueMap& data) {
    const auto* value = viewValue(key, data);
    const auto* list = value ? value->asList() : nullptr;
    if (!list) return std::unexpected(viewPropertyMissing(key, data));
    std::vector<std::string> texts;
    texts.reserve(list->size());
    for (const auto& element : *list) {
        const auto* text = element.asString();
        // One element that is not text fails the whole list; the error names the key and not the
        // position.
        if (!text) return std::unexpected(viewPropertyMissing(key, data));
        texts.push_back(*text);
    }
    return texts;
}

// Has three outcomes: a failure, a success holding nothing, and a success holding the text.
// Callers must check the result before they check the optional inside.
Result<std::optional<std::string>> optionalViewProperty(std::string_view key, const ValueMap& data) {
    const auto* value = viewValue(key, data);
    if (!value) return std::optional<std::string>();
    if (!value->isString()) return std::unexpected(viewPropertyMissing(key, data));
    return std::optional<std::string>(*value->asString());
}

bool isViewText(const Value* value) {
    return value && value->isString();
}

// The value must be a non-null text, since nothing is checked here. When taking, the string is
// moved out and the entry stays behind with unspecified content, so each text may be taken once
// and the dictionary should not be printed afterwards.
std::string ViewTexts::required(Value* value) const {
    auto& text = *value->asString();
    return take_ ? std::move(text) : text;
}

std::optional<std::string> ViewTexts::lenient(Value* value) const {
    // This check is what makes the unchecked call below valid.
    if (!isViewText(value)) return std::nullopt;
    return required(value);
}

std::optional<std::string> lenientViewText(std::string_view key, const ValueMap& data) {
    return lenientViewText(viewValue(key, data));
}

std::optional<std::string> lenientViewText(const Value* value) {
    if (!value || !value->isString()) return std::nullopt;
    return *value->asString();
}

bool lenientViewBool(std::string_view key, const ValueMap& data) {
    const auto* value = viewValue(key, data);
    // A missing key and a value that yields no boolean both read as false, so callers cannot tell
    // them from a real false.
    return value && value->asBool().value_or(false);
}

const ValueMap* lenientViewMap(std::string_view key, const ValueMap& data) {
    return lenientViewMap(viewValue(key, data));
}

const ValueMap* lenientViewMap(const Value* value) {
    return value ? value->asMap() : nullptr;
}

ValueMap* lenientViewMap(std::string_view key, ValueMap& data) {
    auto found = data.find(key);
    return found == data.end() ? nullptr : found->second.asMap();
}

ValueList* lenientViewMapList(std::string_view key, ValueMap& data) {
    auto found = data.find(key);
    if (found == data.end()) return nullptr;
    auto* list = found->second.asList();
    // One element of another type makes the whole list read as absent; the valid ones are not
    // picked out.
    return list && isMapList(*list) ? list : nullptr;
}

const ValueList* lenientViewMapList(std::string_view key, const ValueMap& data) {
    const auto* value = viewValue(key, data);
    const auto* list = value ? value->asList() : nullptr;
    return list && isMapList(*list) ? list : nullptr;
}

std::optional<URL> lenientViewURL(std::string_view key, const ValueMap& data) {
    return lenientViewURL(viewValue(key, data));
}

std::optional<URL> lenientViewURL(const Value* value) {
    if (!value || !value->isURL()) return std::nullopt;
    return *value->asURL();
}

namespace {

// Common end of both setters. Anything but a URL removes an existing entry, so a location that a
// child brought along does not survive under a parent without one.
void setViewAssetURLValue(ValueMap& data, const Value* assetURL) {
    if (!assetURL || !assetURL->isURL()) {
        if (auto found = data.find(kAssetURLKey); found != data.end()) data.erase(found);
        return;
    }
    data.insert_or_assign(std::string(kAssetURLKey), *assetURL);
}

} // namespace

void setViewAssetURL(ValueMap& data, const std::optional<URL>& assetURL) {
    // The wrapped value has to be a local that outlives the call, because only a pointer to it is
    // passed on.
    const auto value = assetURL ? std::optional<Value>(*assetURL) : std::nullopt;
    setViewAssetURLValue(data, value ? &*value : nullptr);
}

void copyViewAssetURL(ValueMap& data, const ValueMap& parent) {
    // The value comes straight from the parent's entry, so a parent must have its own location
    // settled before its children are prepared.
    setViewAssetURLValue(data, viewValue(kAssetURLKey, parent));
}

std::optional<std::string> optionalConvertedViewId(const ValueMap& data) {
    const auto* value = viewValue(kIdKey, data);
    // The integer is tried first: 7 gives "7", the text "7" gives the same id, and a list gives
    // none.
    if (auto text = integerText(value)) return text;
    return lenientViewText(kIdKey, data);
}

Result<std::string> requiredConvertedViewId(const ValueMap& data) {
    return requiredConvertedViewId(viewValue(kIdKey, data), data);
}

Result<std::string> requiredConvertedViewId(const Value* id, const ValueMap& data) {
    // When there is no integer, the text check decides, and its failure names "id" and prints
    // `data`; `id` may therefore be null.
    if (auto text = integerText(id)) return *text;
    return requiredViewText(id, kIdKey, data);
}

Result<std::string> requiredTextViewId(const ValueMap& data) {
    // Skips the integer step that the converted ids have, so 7 fails here where it gives "7"
    // above.
    return requiredViewText(kIdKey, data);
}

} // namespace kolvane
