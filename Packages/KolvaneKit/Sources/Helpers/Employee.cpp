#include "KolvaneKit/Helpers/Employee.hpp"
#include "KolvaneKit/Helpers/AppURLs.hpp"
#include "Platform/Crypto/SHA256.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

#include <openssl/crypto.h>

#include <fstream>
#include <iterator>
#include <mutex>

namespace kolvane {

namespace {

bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        if (length == 0 || i + length > text.size()) return false;
        std::uint32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t j = 1; j < length; ++j) {
            const auto next = static_cast<unsigned char>(text[i + j]);
            if ((next & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        const bool overlong = (length == 2 && codePoint < 0x80) || (length == 3 && codePoint < 0x800) ||
                              (length == 4 && codePoint < 0x10000);
        if (overlong || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

void appendUTF8(std::string& text, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        text += char(codePoint);
    } else if (codePoint < 0x800) {
        text += char(0xC0 | (codePoint >> 6));
        text += char(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        text += char(0xE0 | (codePoint >> 12));
        text += char(0x80 | ((codePoint >> 6) & 0x3F));
        text += char(0x80 | (codePoint & 0x3F));
    } else {
        text += char(0xF0 | (codePoint >> 18));
        text += char(0x80 | ((codePoint >> 12) & 0x3F));
        text += char(0x80 | ((codePoint >> 6) & 0x3F));
        text += char(0x80 | (codePoint & 0x3F));
    }
}

std::optional<std::string> utf16ToUTF8(std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        auto unit = [&](std::size_t at) {
            const auto a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
            return std::uint32_t(bigEndian ? (a << 8) | b : (b << 8) | a);
        };
        std::uint32_t codePoint = unit(i);
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
            if (i + 3 >= bytes.size()) return std::nullopt;
            const std::uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) {
            return std::nullopt;
        }
        appendUTF8(text, codePoint);
    }
    return text;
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
    if (!isValidUTF8(view)) return std::nullopt;
    return std::string(view);
}

} // namespace

std::optional<std::string> employeeAccessCode() {
    auto value = UserDefaults::standard()->object(kEmployeeAccessCodeKey);
    if (!value || !value->isString() || value->asString()->empty()) return std::nullopt;
    return *value->asString();
}

bool employeeKeyMatches(const std::optional<URL>& keyFile, const std::optional<std::string>& accessCode) {
    if (!keyFile || !accessCode || accessCode->empty()) return false;
    auto text = readText(keyFile->filePath());
    if (!text) return false;
    // Digests have one length, so the comparison takes the same time whatever the file holds.
    const auto given = SHA256::hash(*text);
    const auto expected = SHA256::hash(*accessCode);
    return CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

bool isEmployee() {
    static const bool flag = [] {
        auto code = employeeAccessCode();
        if (!code) return false;
        return employeeKeyMatches(AppURLs::employeeKeyFileURL(), code);
    }();
    return flag;
}

} // namespace kolvane
