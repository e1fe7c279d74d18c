#include "Platform/Text/Normalization.hpp"

#include "Platform/Text/Unicode.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include <cstdio>
#include <cstdlib>

namespace kolvane {
namespace {

enum class Form { nfc, nfd, nfkc };

// The instances are singletons of the library and safe to share between threads.
const icu::Normalizer2& normalizer(Form form) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance = nullptr;
    switch (form) {
    case Form::nfc:
        instance = icu::Normalizer2::getNFCInstance(status);
        break;
    case Form::nfd:
        instance = icu::Normalizer2::getNFDInstance(status);
        break;
    case Form::nfkc:
        instance = icu::Normalizer2::getNFKCInstance(status);
        break;
    }
    if (U_FAILURE(status) || !instance) {
        std::fprintf(stderr, "Normalization: ICU has no normalisation data (%s)\n", u_errorName(status));
        std::abort();
    }
    return *instance;
}

std::string normalized(std::string_view text, Form form) {
    // ICU wants well-formed input; repairing first keeps ill-formed bytes from being dropped silently.
    const auto input = Unicode::repairedUTF8(text);
    std::string output;
    output.reserve(input.size());
    icu::StringByteSink<std::string> sink(&output);
    UErrorCode status = U_ZERO_ERROR;
    normalizer(form).normalizeUTF8(0, icu::StringPiece(input.data(), static_cast<std::int32_t>(input.size())), sink,
                                   nullptr, status);
    // Normalising well-formed text fails only when memory runs out; keep the text as it was.
    if (U_FAILURE(status)) return input;
    return output;
}

} // namespace

std::string Normalization::nfc(std::string_view text) {
    return normalized(text, Form::nfc);
}

std::string Normalization::nfd(std::string_view text) {
    return normalized(text, Form::nfd);
}

std::string Normalization::nfkc(std::string_view text) {
    return normalized(text, Form::nfkc);
}

bool Normalization::isNFC(std::string_view text) {
    if (!Unicode::isValidUTF8(text)) return false;
    UErrorCode status = U_ZERO_ERROR;
    const bool result = normalizer(Form::nfc).isNormalizedUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), status);
    return U_SUCCESS(status) && result;
}

bool Normalization::canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    return nfc(a) == nfc(b);
}

} // namespace kolvane
