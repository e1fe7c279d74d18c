/*
 * Builds one line of debug text for a decoding error, choosing the wording by its kind and joining
 * the coding path's keys into a readable trail.
 */
#include "KolvaneKit/Helpers/DecodingError+Debug.hpp"

namespace kolvane {
namespace {

std::string pathText(const CodingPath& path) {
    std::string text;
    for (const auto& key : path) {
        // Added before every key once there is text, so an empty path gives empty text.
        if (!text.empty()) text += " -> ";
        text += key.description();
    }
    return text;
}

} // namespace

std::string errorDebugDescription(const DecodingError& error) {
    const auto path = pathText(error.codingPath());
    const auto& context = error.contextDescription();
    const auto typeName = error.typeName().value_or("");
    std::string text = "[DecodingError] ";
    switch (error.kind()) {
    case DecodingError::Kind::typeMismatch:
        return text + "Type " + typeName + " mismatch: " + context + " codingPath: " + path;
    case DecodingError::Kind::valueNotFound:
        return text + "Value not found for type " + typeName + ": " + context + "\ncodingPath: " + path;
    case DecodingError::Kind::keyNotFound:
        // The missing key goes after the path: path a, b and key c read "a -> b -> c".
        return text + "Key not found at codingPath: " + path + " -> " + (error.key() ? error.key()->description() : "");
    case DecodingError::Kind::dataCorrupted:
        return text + "Data corrupted: " + context + " at codingPath: " + path;
    }
    // Reached only by a kind that has no case above.
    return text + error.localizedDescription();
}

} // namespace kolvane
