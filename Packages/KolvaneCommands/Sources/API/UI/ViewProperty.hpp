#pragma once
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/URL.hpp"
#include "Platform/Foundation/Value.hpp"

#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

// Readers of view-tree dictionaries. Required readers fail when the key is
// absent or of another type; lenient ones read both as absent.

// "Missing property '<key>' in <printed dictionary>".
KolvaneError viewPropertyMissing(std::string_view key, const ValueMap& data,
                                 std::source_location where = std::source_location::current());

Result<std::string> requiredViewText(std::string_view key, const ValueMap& data);
Result<const ValueMap*> requiredViewMap(std::string_view key, const ValueMap& data);
// A sequence whose every element is a dictionary; mutable, so that the factory
// can give each child node its asset location in place.
Result<ValueList*> requiredViewMapList(std::string_view key, ValueMap& data);
Result<const ValueList*> requiredViewMapList(std::string_view key, const ValueMap& data);
Result<std::vector<std::string>> requiredViewTextList(std::string_view key, const ValueMap& data);
// Absent gives none; a value that is not text fails.
Result<std::optional<std::string>> optionalViewProperty(std::string_view key, const ValueMap& data);

const Value* viewValue(std::string_view key, const ValueMap& data);
std::optional<std::string> lenientViewText(std::string_view key, const ValueMap& data);
bool lenientViewBool(std::string_view key, const ValueMap& data);
const ValueMap* lenientViewMap(std::string_view key, const ValueMap& data);
ValueMap* lenientViewMap(std::string_view key, ValueMap& data);
// A sequence of dictionaries, or nullptr when absent, of another type, or when any element is no dictionary.
ValueList* lenientViewMapList(std::string_view key, ValueMap& data);
const ValueList* lenientViewMapList(std::string_view key, const ValueMap& data);
// Only a URL value counts: a text sent by the command never does.
std::optional<URL> lenientViewURL(std::string_view key, const ValueMap& data);

// Sets "assetURL" to the location, or removes it when there is none.
void setViewAssetURL(ValueMap& data, const std::optional<URL>& assetURL);
// The same with the parent's location (only a URL value counts), in one look-up each.
void copyViewAssetURL(ValueMap& data, const ValueMap& parent);

// The three rules for "id":
// action items: optional; an integer becomes its decimal text, other non-texts read as absent.
std::optional<std::string> optionalConvertedViewId(const ValueMap& data);
// list sections and items: required; an integer becomes its decimal text, else it must be text.
Result<std::string> requiredConvertedViewId(const ValueMap& data);
// form items and tokens: required text; a number fails.
Result<std::string> requiredTextViewId(const ValueMap& data);

} // namespace kolvane
