/*
 * Decides whether the process runs for an employee by comparing a key file with a code kept in the
 * user defaults. isEmployee fetches the code first and, only when there is one, passes it with the
 * key file's URL to employeeKeyMatches, which decodes the file to UTF-8 and compares SHA-256
 * digests. Anything missing or unreadable on the way gives false.
 */
#include "KolvaneKit/Helpers/Employee.hpp"
#include "KolvaneKit/Helpers/AppURLs.hpp"
#include "Platform/Crypto/SHA256.hpp"
#include "Platform/Foundation/UTF8.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Text/Unicode.hpp"

#include <fstream>
#include <iterator>
#include <mutex>

namespace kolvane {

namespace {

// The bytes of UTF-16 text in the given order.
std::string utf16ToUTF8(std::string_view bytes, bool bigEndian) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    // Takes two bytes at a time; an odd last byte is ignored. Little-endian 41 00 gives 0x0041,
    // "A".
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(char16_t(bigEndian ? (a << 8) | b : (b << 8) | a));
    }
    return Unicode::utf8(units);
}

// The file as text: UTF-8 (a byte-order mark is dropped), or UTF-16 with a byte-order mark.
std::optional<std::string> readText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    std::string_view view(bytes);
    if (view.starts_with("\xEF\xBB\xBF"))
        view.remove_prefix(3);
    else if (view.starts_with("\xFF\xFE"))
        return utf16ToUTF8(view.substr(2), false);
    else if (view.starts_with("\xFE\xFF"))
        return utf16ToUTF8(view.substr(2), true);
    // Only text not marked as UTF-16 gets here, since those branches have already returned.
    if (!isValidUTF8(view)) return std::nullopt;
    return std::string(view);
}

} // namespace

std::optional<std::string> employeeAccessCode() {
    auto value = UserDefaults::standard()->object(kEmployeeAccessCodeKey);
    // A stored value that is not a string counts as unset.
    if (!value || !value->isString() || value->asString()->empty()) return std::nullopt;
    return *value->asString();
}

bool employeeKeyMatches(const std::optional<URL>& keyFile, const std::optional<std::string>& accessCode) {
    // Without the empty check, an empty key file would match an empty code.
    if (!keyFile || !accessCode || accessCode->empty()) return false;
    auto text = readText(keyFile->filePath());
    if (!text) return false;
    // Digests have one length, so the comparison takes the same time whatever the file holds.
    const auto given = SHA256::hash(*text);
    const auto expected = SHA256::hash(*accessCode);
    return SHA256::equal(given, expected);
}

bool isEmployee() {
    // Initialised once even when threads race here; a code or file changed later has no effect
    // until a restart.
    static const bool flag = [] {
        auto code = employeeAccessCode();
        if (!code) return false;
        return employeeKeyMatches(AppURLs::employeeKeyFileURL(), code);
    }();
    return flag;
}

} // namespace kolvane
