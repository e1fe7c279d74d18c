#pragma once
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/URL.hpp"
#include "Platform/Foundation/Value.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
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

// The values of several keys (absent ones as nullptr), found in one walk through
// the dictionary rather than one search each: for the nodes that big trees hold
// by the thousand. `keys` must be in byte order, the dictionary's own.
template <std::size_t N>
std::array<const Value*, N> viewValues(const ValueMap& data, const std::array<std::string_view, N>& keys) {
    std::array<const Value*, N> values{};
    auto entry = data.begin();
    for (std::size_t index = 0; index < N && entry != data.end();) {
        // Keys mostly differ in their first byte: compare that before calling memcmp.
        const std::string_view name = entry->first;
        const auto first = [](std::string_view text) {
            return text.empty() ? -1 : int(static_cast<unsigned char>(text[0]));
        };
        int order = first(name) - first(keys[index]);
        if (order == 0) order = name.compare(keys[index]);
        if (order < 0) {
            ++entry;
        } else {
            if (order == 0) values[index] = &(entry++)->second;
            ++index;
        }
    }
    return values;
}
// The same for a dictionary the caller may change (see ViewTexts).
template <std::size_t N> std::array<Value*, N> viewValues(ValueMap& data, const std::array<std::string_view, N>& keys) {
    const auto found = viewValues(std::as_const(data), keys);
    std::array<Value*, N> values{};
    for (std::size_t index = 0; index < N; ++index)
        values[index] = const_cast<Value*>(found[index]); // found in `data`, which is not const
    return values;
}

bool isViewText(const Value* value);

// The texts that a model keeps from its dictionary: moved out when `take` (the
// tree is dropped after the build, see ViewModelFactory::TextsScope), else copied.
class ViewTexts {
  public:
    explicit ViewTexts(bool take) : take_(take) {}
    // A value known to be a text.
    std::string required(Value* value) const;
    // Absent unless a text.
    std::optional<std::string> lenient(Value* value) const;

  private:
    bool take_;
};

std::optional<std::string> lenientViewText(std::string_view key, const ValueMap& data);
// The same readers for a value already looked up (`key` and `data` only name the failure).
Result<std::string> requiredViewText(const Value* value, std::string_view key, const ValueMap& data);
std::optional<std::string> lenientViewText(const Value* value);
const ValueMap* lenientViewMap(const Value* value);
std::optional<URL> lenientViewURL(const Value* value);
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
Result<std::string> requiredConvertedViewId(const Value* id, const ValueMap& data);
// form items and tokens: required text; a number fails.
Result<std::string> requiredTextViewId(const ValueMap& data);

} // namespace kolvane
