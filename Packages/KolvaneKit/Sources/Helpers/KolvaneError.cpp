/*
 * Builds errors that wrap one another and turns a whole chain into text or a dictionary. The
 * constructors fix the location and the chain identifier once. The accessors later read the stored
 * variant through messageOf() and wrappedError(). Description, recovery suggestion, debug text and
 * serialized form each recurse into a wrapped KolvaneError and treat any other error type as the
 * end of the chain. wrapping() asks isInternetConnectionError() first, because the answer decides
 * whether the caller's message is stored at all.
 */
#include "KolvaneKit/Helpers/KolvaneError.hpp"

#include "KolvaneKit/Helpers/CustomErrorDebugDescriptionProviding.hpp"
#include "KolvaneKit/Helpers/DecodingError+Debug.hpp"
#include "KolvaneKit/Helpers/SourceLocation+Additions.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Foundation/UUID.hpp"

#include <array>

namespace kolvane {
namespace {

constexpr std::array<std::int64_t, 4> kInternetConnectionCodes = {-1005, -1009, -1001, -1004};
constexpr std::int64_t kNotConnectedToInternet = -1009;

// Null for an empty pointer as well as for a foreign error type, so callers need no null check of
// their own.
const KolvaneError* asKolvaneError(const ErrorPtr& error) {
    return dynamic_cast<const KolvaneError*>(error.get());
}

std::string makeLocation(std::string_view file, std::string_view function, long line) {
    return std::string(lastPathComponent(file)) + ":" + std::to_string(line) + " " + std::string(function);
}

// A wrapped KolvaneError passes its identifier up, so wrapping A in B and B in C leaves all three
// with A's. A message alone, a foreign error or a null one starts a new identifier.
std::string chainIDFor(const KolvaneError::Underlying& underlying) {
    ErrorPtr wrapped;
    if (auto* just = std::get_if<KolvaneError::JustError>(&underlying)) wrapped = just->error;
    if (auto* both = std::get_if<KolvaneError::Both>(&underlying)) wrapped = both->error;
    if (auto* kolvane = asKolvaneError(wrapped)) return kolvane->chainID();
    return UUID().uuidString();
}

// The pointer refers into the variant and is valid only as long as that variant lives. It is null
// for JustError.
const std::string* messageOf(const KolvaneError::Underlying& underlying) {
    if (auto* just = std::get_if<KolvaneError::JustMessage>(&underlying)) return &just->message;
    if (auto* both = std::get_if<KolvaneError::Both>(&underlying)) return &both->message;
    return nullptr;
}

// Lines split at line feeds with the empty ones dropped, joined again so that
// every line carries the indent.
std::string indentedLines(std::string_view text, std::string_view indent) {
    // The indent is written before any line is read, so empty text still gives the bare indent.
    // "a\n\nb" with one tab gives "\ta\n\tb".
    std::string result(indent);
    bool first = true;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty()) {
            if (!first) result.append("\n").append(indent);
            result.append(line);
            first = false;
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return result;
}

} // namespace

// chainID_ is computed from the member underlying_, as the parameter has been moved from by then.
// This relies on underlying_ being declared before chainID_ in the class.
KolvaneError::KolvaneError(Underlying underlying, std::string_view file, std::string_view function, long line)
    : underlying_(std::move(underlying)), location_(makeLocation(file, function, line)),
      chainID_(chainIDFor(underlying_)) {}

KolvaneError::KolvaneError(Underlying underlying, std::source_location where)
    : KolvaneError(std::move(underlying), where.file_name(), readableFunctionName(where.function_name()),
                   static_cast<long>(where.line())) {}

KolvaneError::KolvaneError(std::string message, std::source_location where)
    : KolvaneError(JustMessage{std::move(message)}, where) {}

KolvaneError KolvaneError::wrapping(ErrorPtr error, std::optional<std::string> message, std::source_location where) {
    // A null error keeps its message and is stored as Both with an empty pointer. The check looks
    // through KolvaneErrors, so a message is also dropped when the connection error lies deeper in
    // the chain.
    if (message && !(error && isInternetConnectionError(*error))) {
        return KolvaneError(Both{std::move(*message), std::move(error)}, where);
    }
    return KolvaneError(JustError{std::move(error)}, where);
}

KolvaneError KolvaneError::wrapping(const KolvaneError& error, std::optional<std::string> message,
                                    std::source_location where) {
    // The copy keeps the identifier of the original, which the new outer error then takes over.
    return wrapping(std::make_shared<const KolvaneError>(error), std::move(message), where);
}

KolvaneError KolvaneError::wrapped(std::string message, std::source_location where) const {
    return wrapping(*this, std::move(message), where);
}

ErrorPtr KolvaneError::wrappedError() const {
    if (auto* just = std::get_if<JustError>(&underlying_)) return just->error;
    if (auto* both = std::get_if<Both>(&underlying_)) return both->error;
    return nullptr;
}

// The outermost message wins. Without one, the call goes down through localizedDescription(), so a
// wrapped KolvaneError answers with its own nearest message.
std::string KolvaneError::errorDescription() const {
    if (auto* message = messageOf(underlying_)) return *message;
    auto wrapped = wrappedError();
    return wrapped ? wrapped->localizedDescription() : std::string();
}

// Messages play no part here: the foreign error at the end of the chain supplies the text. The
// result is absent when the chain ends without one, but an empty string when that error offers
// neither reason nor suggestion.
std::optional<std::string> KolvaneError::recoverySuggestion() const {
    auto wrapped = wrappedError();
    if (!wrapped) return std::nullopt;
    if (auto* kolvane = asKolvaneError(wrapped)) return kolvane->recoverySuggestion();
    auto reason = wrapped->localizedFailureReason();
    auto suggestion = wrapped->localizedRecoverySuggestion();
    if (reason && suggestion) return *reason + "\n" + *suggestion;
    return reason ? *reason : suggestion.value_or("");
}

std::string KolvaneError::description() const {
    return debugDescription();
}

std::string KolvaneError::debugDescription() const {
    return debugDescription(0);
}

std::string KolvaneError::debugDescription(std::size_t depth) const {
    std::string indent(depth, '\t');
    std::string result;
    auto* message = messageOf(underlying_);
    if (message) {
        result += indent + *message;
        if (std::holds_alternative<Both>(underlying_)) result += " Underlying error:\n";
        indent += '\t';
    }
    auto wrapped = wrappedError();
    // A level with a message moves what it wraps one tab deeper. A level without one adds no line,
    // so the wrapped error stays at the same depth.
    if (auto* kolvane = asKolvaneError(wrapped)) return result + kolvane->debugDescription(message ? depth + 1 : depth);

    std::string text;
    if (!wrapped) {
        text = "nil";
    } else if (auto* custom = dynamic_cast<const CustomErrorDebugDescriptionProviding*>(wrapped.get())) {
        text = custom->errorDebugDescription();
    } else if (auto* decoding = dynamic_cast<const DecodingError*>(wrapped.get())) {
        text = errorDebugDescription(*decoding);
    } else {
        text = "Optional(" + wrapped->debugDescription() + ")";
    }
    return result + indentedLines(text, indent);
}

ValueMap KolvaneError::serialized() const {
    ValueMap underlying;
    if (auto* message = messageOf(underlying_)) underlying["message"] = redactedUserName(*message);
    if (auto wrapped = wrappedError()) {
        if (auto* kolvane = asKolvaneError(wrapped)) {
            // Nesting the wrapped error's full dictionary keeps the location of every level in the
            // chain.
            underlying["kolvaneError"] = kolvane->serialized();
        } else {
            underlying["error"] = redactedUserName(wrapped->description());
            underlying["localizedDescription"] = redactedUserName(wrapped->localizedDescription());
        }
    }
    auto description = errorDescription();
    return ValueMap{
        {"location", location_},
        {"chainID", chainID_},
        {"localizedDescription", description},
        {"errorDescription", description},
        {"recoverySuggestion", recoverySuggestion().value_or("-")},
        {"underlying", std::move(underlying)},
    };
}

bool isInternetConnectionError(const Error& error) {
    auto* kolvane = dynamic_cast<const KolvaneError*>(&error);
    if (!kolvane) return error.code() == kNotConnectedToInternet;
    // Walks inwards to the first foreign error. A chain that ends in a message alone, or in a null
    // error, leaves the loop and gives false. Code -1001 therefore counts inside a KolvaneError
    // but not when passed bare.
    for (auto wrapped = kolvane->wrappedError(); wrapped;) {
        if (auto* next = asKolvaneError(wrapped)) {
            wrapped = next->wrappedError();
            continue;
        }
        auto code = wrapped->code();
        for (auto known : kInternetConnectionCodes) {
            if (code == known) return true;
        }
        return false;
    }
    return false;
}

std::string redactedUserName(std::string_view text) {
    // Read once; the login name does not change while the process runs.
    static const std::string userName = ProcessInfo::userName();
    constexpr std::string_view replacement = "<redacted>";
    std::string result(text);
    // An empty name matches at every position, so the loop below would insert replacements without
    // end.
    if (userName.empty()) return result;
    // The search resumes behind the inserted text. A name such as "red" would otherwise be found
    // inside "<redacted>" again and the loop would never finish.
    for (auto found = result.find(userName); found != std::string::npos;
         found = result.find(userName, found + replacement.size())) {
        result.replace(found, userName.size(), replacement);
    }
    return result;
}

} // namespace kolvane
