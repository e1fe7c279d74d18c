#include "Platform/Text/CaseMapping.hpp"

#include "Platform/Text/Normalization.hpp"
#include "Platform/Text/Unicode.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringoptions.h>

namespace kolvane {
namespace {

// ICU takes "" as the root locale; a null locale would mean the process's own.
constexpr const char* kRootLocale = "";

template <typename Map> std::string mapped(std::string_view text, Map&& map) {
    const auto input = Unicode::repairedUTF8(text);
    std::string output;
    output.reserve(input.size());
    icu::StringByteSink<std::string> sink(&output);
    UErrorCode status = U_ZERO_ERROR;
    map(icu::StringPiece(input.data(), static_cast<std::int32_t>(input.size())), sink, status);
    // Mapping well-formed text fails only when memory runs out; keep the text as it was.
    if (U_FAILURE(status)) return input;
    return output;
}

} // namespace

std::string CaseMapping::uppercased(std::string_view text) {
    return mapped(text, [](icu::StringPiece input, icu::ByteSink& sink, UErrorCode& status) {
        icu::CaseMap::utf8ToUpper(kRootLocale, 0, input, sink, nullptr, status);
    });
}

std::string CaseMapping::lowercased(std::string_view text) {
    return mapped(text, [](icu::StringPiece input, icu::ByteSink& sink, UErrorCode& status) {
        icu::CaseMap::utf8ToLower(kRootLocale, 0, input, sink, nullptr, status);
    });
}

std::string CaseMapping::capitalized(std::string_view text) {
    return mapped(text, [](icu::StringPiece input, icu::ByteSink& sink, UErrorCode& status) {
        // A null break iterator means word boundaries of the given locale.
        icu::CaseMap::utf8ToTitle(kRootLocale, 0, nullptr, input, sink, nullptr, status);
    });
}

std::string CaseMapping::caseFolded(std::string_view text) {
    return mapped(text, [](icu::StringPiece input, icu::ByteSink& sink, UErrorCode& status) {
        icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, input, sink, nullptr, status);
    });
}

bool CaseMapping::caseInsensitiveEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Folding a decomposed text and recomposing it makes canonically equivalent texts fold alike.
    return Normalization::nfc(caseFolded(Normalization::nfd(a))) ==
           Normalization::nfc(caseFolded(Normalization::nfd(b)));
}

} // namespace kolvane
