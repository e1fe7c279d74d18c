/*
 * Shortens compiler-made function signatures for display and cuts paths down to their last part.
 * readableFunctionName() first drops g++'s template bindings, whose closing "]" would hide the ">"
 * that reduce() expects at the end of a lambda. reduce() then finds the last parameter list, takes
 * the name to its left and puts "()" or "(...)" in place of the parameters; for a lambda it calls
 * itself on the part before the marker. lastPathComponent() returns a view into its argument, so
 * that text must outlive the result.
 */
#include "KolvaneKit/Helpers/SourceLocation+Additions.hpp"

#include <cctype>

namespace kolvane {
namespace {

constexpr std::string_view kLambdaMarker = "::<lambda";

bool isIdentifierCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// g++ appends " [with T = int]" to template signatures.
std::string_view withoutTemplateBindings(std::string_view signature) {
    if (signature.ends_with(']')) {
        if (auto with = signature.rfind(" [with "); with != std::string_view::npos) return signature.substr(0, with);
    }
    return signature;
}

// The position of the "(" that matches the ")" at `close`, or npos.
std::size_t matchingOpenParenthesis(std::string_view text, std::size_t close) {
    int depth = 0;
    // Starts on the ")" itself, which makes depth 1. In "f(g(int))" depth rises to 2 and comes
    // back to 0 at the "(" after f.
    for (std::size_t i = close + 1; i-- > 0;) {
        if (text[i] == ')')
            ++depth;
        else if (text[i] == '(' && --depth == 0)
            return i;
    }
    return std::string_view::npos;
}

// The unqualified function name that ends right before the parameter list.
std::string_view unqualifiedName(std::string_view head) {
    // Operators first: their symbols would confuse the walk over "<" and ">".
    if (auto op = head.rfind("operator"); op != std::string_view::npos) {
        // The word must stand alone: "myoperator" and "operators" are ordinary names, while
        // "operator bool" passes because a blank follows.
        bool startsToken = op == 0 || head[op - 1] == ' ' || head[op - 1] == ':';
        auto rest = head.substr(op + 8);
        if (startsToken && (rest.empty() || !isIdentifierCharacter(rest.front()))) return head.substr(op);
    }
    int angles = 0;
    std::size_t start = head.size();
    while (start > 0) {
        char c = head[start - 1];
        if (c == '>')
            ++angles;
        else if (c == '<')
            --angles;
        else if (angles == 0 && (c == ' ' || (c == ':' && start >= 2 && head[start - 2] == ':')))
            break;
        --start;
    }
    return head.substr(start);
}

std::string reduce(std::string_view signature) {
    if (auto lambda = signature.rfind(kLambdaMarker);
        lambda != std::string_view::npos && signature.ends_with('>') && lambda > 0) {
        return reduce(signature.substr(0, lambda)) + "::<lambda>";
    }
    // Taking the last ")" drops whatever trails the parameter list, such as " const".
    auto close = signature.rfind(')');
    if (close == std::string_view::npos) return std::string(signature);
    auto open = matchingOpenParenthesis(signature, close);
    if (open == std::string_view::npos) return std::string(signature);
    auto name = unqualifiedName(signature.substr(0, open));
    auto parameters = signature.substr(open + 1, close - open - 1);
    bool none = parameters.find_first_not_of(' ') == std::string_view::npos || parameters == "void";
    return std::string(name) + (none ? "()" : "(...)");
}

} // namespace

std::string readableFunctionName(std::string_view signature) {
    return reduce(withoutTemplateBindings(signature));
}

std::string_view lastPathComponent(std::string_view path) {
    // Stops at one character, so "/" and "///" both give "/" and not an empty name.
    while (path.size() > 1 && path.ends_with('/'))
        path.remove_suffix(1);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos || path == "/") return path;
    return path.substr(slash + 1);
}

} // namespace kolvane
