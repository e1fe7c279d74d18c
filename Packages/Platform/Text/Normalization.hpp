#pragma once
#include <string>
#include <string_view>

namespace kolvane {

// Unicode normalisation (UAX #15) and canonical equivalence of UTF-8 text.
class Normalization {
  public:
    // Canonical composition: "e" + U+0301 becomes "é".
    static std::string nfc(std::string_view text);
    // Canonical decomposition: "é" becomes "e" + U+0301.
    static std::string nfd(std::string_view text);
    // Compatibility composition: also folds "ﬁ" to "fi" and full-width forms to ASCII.
    static std::string nfkc(std::string_view text);
    static bool isNFC(std::string_view text);
    // Whether the texts are canonically equivalent (equal after NFC).
    static bool canonicallyEqual(std::string_view a, std::string_view b);
};

} // namespace kolvane
