#pragma once
#include "Platform/Foundation/Value.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

// The key of a member of a manifest, a manifest command or a preference. In
// the ordered form each key carries a reserved prefix and its two-digit
// position, so that a writer that sorts keys puts the members in a fixed
// order; the prefixes are then removed from the written keys.
struct ManifestKey {
    // Position in the record, from 0.
    int order = 0;
    // The plain JSON key.
    std::string name;
    std::optional<std::string> prefix;

    // The encoder's user-information entry that asks for the ordered form (a boolean).
    static constexpr std::string_view kUserInfoKey = "com.kolvane.extensions.manifest";
    static constexpr std::string_view kPrefix = "__kol__";

    // `name` alone without a prefix; else prefix, order + 1 as "%02d", name.
    std::string stringValue() const;

    // The prefix when the user information holds the boolean true under
    // kUserInfoKey; absent for no entry, false or a value of another type.
    static std::optional<std::string> prefixFor(const ValueMap& userInfo);
};

// Builds one record's JSON object with the keys of its table, in table order.
class ManifestKeyedWriter {
  public:
    // The names must outlive the writer.
    ManifestKeyedWriter(std::span<const std::string_view> names, const ValueMap& userInfo);

    // Stops the process for a name outside the table: a programming error.
    void write(std::string_view name, Value value);
    // Optional fields are left out when absent, never written as null.
    void writeIfPresent(std::string_view name, std::optional<Value> value) {
        if (value) write(name, std::move(*value));
    }
    void writeIfPresent(std::string_view name, const std::optional<std::string>& text) {
        if (text) write(name, Value(*text));
    }
    void writeIfPresent(std::string_view name, const std::optional<std::vector<std::string>>& texts);

    Value encoded() && { return Value(std::move(object_)); }

  private:
    std::span<const std::string_view> names_;
    std::optional<std::string> prefix_;
    ValueMap object_;
};

Value encodedTextList(const std::vector<std::string>& texts);

// The JSON text with every "__kol__" followed by two decimal digits removed
// from its object keys; string values and everything else stay byte for byte,
// so a title that happens to contain such text is never changed. Invalid UTF-8
// is repaired into U+FFFD first. Never fails: a text that is not JSON is
// scanned the same way.
std::string removingManifestKeyPrefixes(std::string_view json);

} // namespace kolvane
