#pragma once
#include "Platform/Foundation/Error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

// One step of a coding path: a key of a keyed record, or an index into a list.
struct CodingKey {
    std::string stringValue;
    std::optional<int> intValue;

    static CodingKey key(std::string_view name) { return {std::string(name), std::nullopt}; }
    static CodingKey index(int index) { return {"Index " + std::to_string(index), index}; }

    // The key's text form inside error texts:
    // CodingKeys(stringValue: "name", intValue: nil), or Index(stringValue: "Index 0", intValue: 0).
    std::string description() const;

    bool operator==(const CodingKey&) const = default;
};

using CodingPath = std::vector<CodingKey>;

// The failure of decoding a record from JSON, CBOR or a dynamic value: a type
// mismatch, a value not found (null where a value was required), a missing
// required key or corrupted data, each with the coding path where it happened.
class DecodingError final : public Error {
  public:
    enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

    // With the standard context description when none is given.
    static std::shared_ptr<const DecodingError> typeMismatch(std::string typeName, CodingPath path,
                                                             std::string description);
    static std::shared_ptr<const DecodingError> valueNotFound(std::string typeName, CodingPath path,
                                                              std::optional<std::string> description = std::nullopt);
    static std::shared_ptr<const DecodingError> keyNotFound(CodingKey key, CodingPath path,
                                                            std::optional<std::string> description = std::nullopt);
    static std::shared_ptr<const DecodingError> dataCorrupted(CodingPath path, std::string description,
                                                              ErrorPtr underlying = nullptr);

    Kind kind() const { return kind_; }
    // The expected type's unqualified name (type mismatch and value not found).
    const std::optional<std::string>& typeName() const { return typeName_; }
    // The missing key (key not found).
    const std::optional<CodingKey>& key() const { return key_; }
    // Where the failure happened; the missing key itself is not part of it.
    const CodingPath& codingPath() const { return codingPath_; }
    // What went wrong, e.g. "Expected to decode String but found a number instead."
    const std::string& contextDescription() const { return contextDescription_; }
    // The parser's own error, when there is one.
    const ErrorPtr& underlyingError() const { return underlying_; }

    // Says what is wrong where, for people who fix the data: 'the key
    // "commands[0].mode" is missing', '"title": Expected to decode String but
    // found a number instead.', 'The given data was not valid JSON at line 3,
    // column 5: syntax error ...' (where the parser's error says where).
    std::string readableReason() const;

    // Error
    std::string localizedDescription() const override;
    // e.g. keyNotFound(CodingKeys(stringValue: "name", intValue: nil), Context(codingPath: [],
    // debugDescription: "No value associated with ...", underlyingError: nil))
    std::string description() const override;
    std::string domain() const override { return "NSCocoaErrorDomain"; }
    std::int64_t code() const override;

    DecodingError(Kind kind, std::optional<std::string> typeName, std::optional<CodingKey> key, CodingPath path,
                  std::string description, ErrorPtr underlying);

  private:
    Kind kind_;
    std::optional<std::string> typeName_;
    std::optional<CodingKey> key_;
    CodingPath codingPath_;
    std::string contextDescription_;
    ErrorPtr underlying_;
};

// The context descriptions of decoding errors, kept in one place.
namespace DecodingText {
inline constexpr std::string_view invalidJSON = "The given data was not valid JSON.";
inline constexpr std::string_view invalidCBOR = "The given data was not valid CBOR.";
inline constexpr std::string_view invalidURL = "Invalid URL string.";
inline constexpr std::string_view invalidBase64 = "Encountered Data is not valid Base64.";
// "Expected to decode <type> but found <found> instead."
std::string typeMismatch(std::string_view typeName, std::string_view found);
// "Expected <type> value but found null instead."
std::string valueNotFound(std::string_view typeName);
// "No value associated with key <key description> ("<key>")."
std::string keyNotFound(const CodingKey& key);
// "Parsed JSON number <1.5> does not fit in Int."
std::string numberDoesNotFit(std::string_view number, std::string_view typeName);
} // namespace DecodingText

} // namespace kolvane
