#pragma once
#include "Platform/Foundation/URL.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

// The standard user-defaults key of the employee access code (a text). With no
// code set, nobody is an employee.
inline constexpr std::string_view kEmployeeAccessCodeKey = "kolvaneEmployeeAccessCode";

// Whether the employee-key file holds the access code; worked out on the first
// call and kept for the rest of the process.
bool isEmployee();

// The check itself, done now: the whole file, read as text, equals the code
// exactly (nothing trimmed). Compared in constant time. False for a missing
// file or code, an empty code, or a file that cannot be read as text.
bool employeeKeyMatches(const std::optional<URL>& keyFile, const std::optional<std::string>& accessCode);

// The access code from the standard user defaults; absent when unset or empty.
std::optional<std::string> employeeAccessCode();

} // namespace kolvane
