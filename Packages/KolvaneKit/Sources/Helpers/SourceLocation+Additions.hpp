#pragma once
#include <string>
#include <string_view>

namespace kolvane {

// The function name that errors and log lines show, reduced from the compiler's
// full signature (std::source_location::function_name()): the unqualified name
// followed by "()" when the function takes no parameters and "(...)" when it
// does; return type, namespaces, classes, qualifiers and template arguments are
// left out. Code inside a lambda shows its enclosing function followed by
// "::<lambda>". Examples:
//   "void kolvane::CommandAPI::open(const ValueMap&, Completion)"  -> "open(...)"
//   "kolvane::JSEngines::JSEngines()"                              -> "JSEngines()"
//   "kolvane::X::load(int)::<lambda()>"                            -> "load(...)::<lambda>"
//   "bool kolvane::Key::operator<(const Key&) const"               -> "operator<(...)"
// A text that is not a signature is returned unchanged.
std::string readableFunctionName(std::string_view signature);

// The name after the last "/", a trailing "/" ignored ("a/b/" gives "b").
std::string_view lastPathComponent(std::string_view path);

} // namespace kolvane
