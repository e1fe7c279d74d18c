/*
 * Makes UUIDs and converts text to and from Base64 for commands. The list of UUIDs and both
 * conversions come in two forms: a typed one that does the work, and one that checks its argument,
 * calls the typed form and passes the result or an error to the completion. An early return after
 * each error keeps the completion to one call.
 */
#include "KolvaneCommands/API/CommandAPI.hpp"

#include "Platform/Foundation/Base64.hpp"
#include "Platform/Foundation/UTF8.hpp"
#include "Platform/Foundation/UUID.hpp"

#include <fmt/format.h>

namespace kolvane {

namespace {

// Padding counts as part of the alphabet, so '=' survives the filter in base64Decode.
bool isBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

// Null when "input" is absent and also when it is not text, so callers give one error for both.
// The pointer leads into the map and must not outlive it.
const std::string* inputArgument(const ValueMap& arguments) {
    auto found = arguments.find("input");
    return found == arguments.end() ? nullptr : found->second.asString();
}

} // namespace

std::string CommandAPI::uuid() {
    return UUID().uuidString();
}

Result<std::vector<std::string>> CommandAPI::uuids(std::int64_t count) {
    // The answer has count + 1 identifiers; callers rely on that. A bound keeps
    // one message from tying up the launcher.
    if (count < 0 || count > kMaxUUIDCount)
        return std::unexpected(
            KolvaneError(fmt::format("Invalid count: {} (must be from 0 to {})", count, kMaxUUIDCount)));
    std::vector<std::string> identifiers;
    // The range check above has ruled out negative counts, which the cast would turn into huge
    // sizes.
    identifiers.reserve(static_cast<std::size_t>(count) + 1);
    // The inclusive bound makes the extra identifier: count 0 gives one, count 2 gives three.
    for (std::int64_t i = 0; i <= count; ++i)
        identifiers.push_back(uuid());
    return identifiers;
}

std::optional<std::string> CommandAPI::base64Encode(std::string_view text) {
    if (!isValidUTF8(text)) return std::nullopt;
    return base64Encoded(text);
}

std::optional<std::string> CommandAPI::base64Decode(std::string_view text) {
    std::string alphabet;
    alphabet.reserve(text.size());
    // Foreign characters are dropped, not refused: "aG k=" with its space becomes "aGk=" and
    // decodes to "hi".
    for (char c : text)
        if (isBase64Character(c)) alphabet.push_back(c);
    auto bytes = base64Decoded(alphabet);
    if (!bytes) return std::nullopt;
    std::string decoded(bytes->begin(), bytes->end());
    // The result is handed on as text, so bytes that are not valid UTF-8, such as those of most
    // images, give absent.
    if (!isValidUTF8(decoded)) return std::nullopt;
    return decoded;
}

void CommandAPI::uuids(ValueMap arguments, Completion completion) {
    auto count = arguments.find("count");
    if (count == arguments.end() || !count->second.asInteger())
        return completion(std::unexpected(KolvaneError("Missing count")));
    auto identifiers = uuids(*count->second.asInteger());
    if (!identifiers) return completion(std::unexpected(std::move(identifiers).error()));
    ValueList list;
    list.reserve(identifiers->size());
    // The identifiers are moved out, which is fine because the list is local and not read again.
    for (auto& identifier : *identifiers)
        list.emplace_back(std::move(identifier));
    completion(Value(std::move(list)));
}

void CommandAPI::base64Encode(ValueMap arguments, Completion completion) {
    const auto* input = inputArgument(arguments);
    if (!input) return completion(std::unexpected(KolvaneError("Missing input")));
    auto encoded = base64Encode(*input);
    if (!encoded) return completion(std::unexpected(KolvaneError("Invalid input")));
    completion(Value(std::move(*encoded)));
}

void CommandAPI::base64Decode(ValueMap arguments, Completion completion) {
    const auto* input = inputArgument(arguments);
    if (!input) return completion(std::unexpected(KolvaneError("Missing input")));
    auto decoded = base64Decode(*input);
    if (!decoded) return completion(std::unexpected(KolvaneError("Invalid input")));
    completion(Value(std::move(*decoded)));
}

} // namespace kolvane
