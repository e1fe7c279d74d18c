/*
 * Builds decoding failures and renders each one for different readers: a short reason for people
 * fixing data, a general sentence, a numeric code and a detailed dump. The factories fill the
 * fields their kind uses and leave the others empty, and the renderings then choose their wording
 * by the kind. A coding path has two text forms here, the compact dotted one for the readable
 * reason and the full list of keys for the dump. The standard context texts come from DecodingText
 * at the end.
 */
#include "Platform/Foundation/DecodingError.hpp"

#include <fmt/format.h>

namespace kolvane {
namespace {

// Quotes a text the way the error texts print texts: in double quotes, with
// quotes and backslashes escaped.
std::string quoted(std::string_view text) {
    // The text a"b becomes "a\"b". Other characters, line breaks included, pass through unchanged.
    std::string result = "\"";
    for (char character : text) {
        if (character == '"' || character == '\\') result += '\\';
        result += character;
    }
    return result + "\"";
}

// Lists each step in its full text form, as in [CodingKeys(...), Index(...)]; an empty path gives
// [].
std::string pathDescription(const CodingPath& path) {
    std::string text = "[";
    for (std::size_t index = 0; index < path.size(); ++index) {
        if (index > 0) text += ", ";
        text += path[index].description();
    }
    return text + "]";
}

// "commands[0].name": keys joined by dots, indices in brackets.
std::string dottedPath(const CodingPath& path) {
    std::string text;
    for (const auto& step : path) {
        // Indices are tested first because their stringValue is a text such as "Index 0", which
        // must not appear in a dotted path.
        if (step.intValue) {
            text += "[" + std::to_string(*step.intValue) + "]";
            continue;
        }
        // The dot goes only between steps, so a leading key gets none, while a path that starts in
        // a list reads "[0].name".
        if (!text.empty()) text += '.';
        text += step.stringValue;
    }
    return text;
}

constexpr std::int64_t kValueNotFoundCode = 4865;
constexpr std::int64_t kCorruptedCode = 4864;

} // namespace

std::string CodingKey::description() const {
    // Whether intValue is set decides both the name in front and the last field; the stringValue
    // is not examined.
    return fmt::format("{}(stringValue: {}, intValue: {})", intValue ? "Index" : "CodingKeys", quoted(stringValue),
                       intValue ? std::to_string(*intValue) : "nil");
}

// Takes the fields as they are and does not check that they suit the kind; the factories below
// pass the right combination.
DecodingError::DecodingError(Kind kind, std::optional<std::string> typeName, std::optional<CodingKey> key,
                             CodingPath path, std::string description, ErrorPtr underlying)
    : kind_(kind), typeName_(std::move(typeName)), key_(std::move(key)), codingPath_(std::move(path)),
      contextDescription_(std::move(description)), underlying_(std::move(underlying)) {}

std::shared_ptr<const DecodingError> DecodingError::typeMismatch(std::string typeName, CodingPath path,
                                                                 std::string description) {
    return std::make_shared<DecodingError>(Kind::typeMismatch, std::move(typeName), std::nullopt, std::move(path),
                                           std::move(description), nullptr);
}

std::shared_ptr<const DecodingError> DecodingError::valueNotFound(std::string typeName, CodingPath path,
                                                                  std::optional<std::string> description) {
    // The text must be made before the next statement, which moves typeName away.
    auto text = description ? std::move(*description) : DecodingText::valueNotFound(typeName);
    return std::make_shared<DecodingError>(Kind::valueNotFound, std::move(typeName), std::nullopt, std::move(path),
                                           std::move(text), nullptr);
}

std::shared_ptr<const DecodingError> DecodingError::keyNotFound(CodingKey key, CodingPath path,
                                                                std::optional<std::string> description) {
    // As above, the default text reads the key before it is moved into the error.
    auto text = description ? std::move(*description) : DecodingText::keyNotFound(key);
    return std::make_shared<DecodingError>(Kind::keyNotFound, std::nullopt, std::move(key), std::move(path),
                                           std::move(text), nullptr);
}

std::shared_ptr<const DecodingError> DecodingError::dataCorrupted(CodingPath path, std::string description,
                                                                  ErrorPtr underlying) {
    return std::make_shared<DecodingError>(Kind::dataCorrupted, std::nullopt, std::nullopt, std::move(path),
                                           std::move(description), std::move(underlying));
}

std::string DecodingError::readableReason() const {
    auto path = dottedPath(codingPath_);
    switch (kind_) {
    case Kind::keyNotFound: {
        // The stored path ends at the record that lacks the key, so the key is added to a copy.
        // The path commands, 0 with the key mode gives "commands[0].mode".
        CodingPath full = codingPath_;
        if (key_) full.push_back(*key_);
        return "the key " + quoted(dottedPath(full)) + " is missing";
    }
    case Kind::valueNotFound:
        // An empty path means the top-level value itself, which has no name to quote.
        return path.empty() ? "the value is null" : "the value of " + quoted(path) + " is null";
    case Kind::typeMismatch:
        // Leaves the switch for the general form at the end, the path followed by the context
        // description.
        break;
    case Kind::dataCorrupted:
        // The parser's error says where the text went wrong: "parse error at line 3,
        // column 5: syntax error while parsing object - unexpected '}'; ...".
        if (underlying_) {
            constexpr std::string_view kMarker = "parse error at ";
            const auto detail = underlying_->localizedDescription();
            if (const auto at = detail.find(kMarker); at != std::string::npos) {
                auto text = contextDescription_;
                if (text.ends_with('.')) text.pop_back();
                return text + " at " + detail.substr(at + kMarker.size());
            }
        }
        // Without an underlying error, or without the marker in its text, the general form below
        // is used.
        break;
    }
    // For a failure at the top level the context description stands alone, without an empty pair
    // of quotes before it.
    return path.empty() ? contextDescription_ : quoted(path) + ": " + contextDescription_;
}

std::string DecodingError::localizedDescription() const {
    switch (kind_) {
    case Kind::keyNotFound:
    case Kind::valueNotFound:
        // A missing key and a null value share this sentence, just as they share one code in
        // code().
        return "The data couldn't be read because it is missing.";
    case Kind::typeMismatch:
    case Kind::dataCorrupted:
        break;
    }
    return "The data couldn't be read because it isn't in the correct format.";
}

std::int64_t DecodingError::code() const {
    // The two kinds for an absent value have one code and the other two kinds another, so the code
    // alone does not identify the kind; kind() does.
    return kind_ == Kind::keyNotFound || kind_ == Kind::valueNotFound ? kValueNotFoundCode : kCorruptedCode;
}

std::string DecodingError::description() const {
    // The context is the same for each kind, so it is built once and set into the outer form
    // below. An underlying error adds its own description, which nests when that error is a
    // DecodingError with a cause of its own.
    auto context = fmt::format("Context(codingPath: {}, debugDescription: {}, underlyingError: {})",
                               pathDescription(codingPath_), quoted(contextDescription_),
                               underlying_ ? "Optional(" + underlying_->description() + ")" : std::string("nil"));
    switch (kind_) {
    case Kind::typeMismatch:
        return fmt::format("typeMismatch({}, {})", typeName_.value_or(""), context);
    case Kind::valueNotFound:
        return fmt::format("valueNotFound({}, {})", typeName_.value_or(""), context);
    case Kind::keyNotFound:
        // A missing type name or key leaves an empty place in the text instead of failing.
        return fmt::format("keyNotFound({}, {})", key_ ? key_->description() : "", context);
    case Kind::dataCorrupted:
        break;
    }
    return fmt::format("dataCorrupted({})", context);
}

namespace DecodingText {

std::string typeMismatch(std::string_view typeName, std::string_view found) {
    return fmt::format("Expected to decode {} but found {} instead.", typeName, found);
}

std::string valueNotFound(std::string_view typeName) {
    return fmt::format("Expected {} value but found null instead.", typeName);
}

std::string keyNotFound(const CodingKey& key) {
    // The key appears twice: first in its full text form, then as its quoted name alone.
    return fmt::format("No value associated with key {} ({}).", key.description(), quoted(key.stringValue));
}

// The number comes as text and is inserted unchanged, so the message shows it exactly as the
// caller passed it.
std::string numberDoesNotFit(std::string_view number, std::string_view typeName) {
    return fmt::format("Parsed JSON number <{}> does not fit in {}.", number, typeName);
}

} // namespace DecodingText
} // namespace kolvane
