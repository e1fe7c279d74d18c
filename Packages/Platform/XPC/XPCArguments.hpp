#pragma once
#include "Platform/Foundation/Value.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

// The arguments of one message, by parameter name. An absent argument is a
// missing key, never null. Reads are forgiving: a missing or mistyped argument
// reads as a missing value of its kind, never as a failure, so a peer that sends
// something odd gets the message's behaviour for a missing value.
class XPCArguments {
  public:
    XPCArguments() = default;
    explicit XPCArguments(ValueMap values) : values_(std::move(values)) {}

    // Leaves the key out when the value is absent.
    XPCArguments& set(std::string name, std::optional<Value> value);

    const ValueMap& values() const { return values_; }
    ValueMap takeValues() { return std::move(values_); }

    // Absent when the key is missing; null stays null.
    std::optional<Value> value(std::string_view name) const;
    // The same, moved out: the key is left with a null value.
    std::optional<Value> take(std::string_view name);
    // A required text: "" when missing or not a text.
    std::string text(std::string_view name) const;
    // An optional text: absent when missing or not a text.
    std::optional<std::string> optionalText(std::string_view name) const;
    // A required dictionary: empty when missing or not a dictionary.
    ValueMap dictionary(std::string_view name) const;
    // The same, moved out: a dictionary's key is left with a null value.
    ValueMap takeDictionary(std::string_view name);
    // Required data: empty when missing or not a byte string.
    Bytes data(std::string_view name) const;

    bool operator==(const XPCArguments&) const = default;

  private:
    ValueMap values_;
};

} // namespace kolvane
