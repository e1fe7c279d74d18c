#pragma once
#include <string>
#include <string_view>

namespace kolvane {

// Full Unicode case mappings of UTF-8 text in the root locale, the same on
// every machine whatever the user's language: "ß" uppercases to "SS", "I"
// lowercases to "i" (never the Turkish dotless "ı"), and "İ" to "i" + U+0307.
class CaseMapping {
  public:
    static std::string uppercased(std::string_view text);
    static std::string lowercased(std::string_view text);
    // The first cased letter of every word in title case, the rest of the word lowercased.
    static std::string capitalized(std::string_view text);
    // Full case folding, for comparisons that ignore case ("ß" and "SS" fold alike).
    static std::string caseFolded(std::string_view text);
    // Whether the texts are equal ignoring case and canonical differences.
    static bool caseInsensitiveEqual(std::string_view a, std::string_view b);
};

} // namespace kolvane
