/*
 * Runs ICU transforms on UTF-8 text by converting it to UTF-16, changing that buffer in place and
 * converting it back. make builds an object for an ID, and transform looks one up in a cache of
 * its thread, calling make on a miss.
 */
#include "Platform/Text/Transliterator.hpp"

#include "Platform/Text/ICUError.hpp"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <map>

namespace kolvane {

struct Transliterator::Impl {
    std::unique_ptr<icu::Transliterator> transliterator;
};

Transliterator::Transliterator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to destroy it. A moved-from object holds
// no Impl and must not be asked to transliterate.
Transliterator::Transliterator(Transliterator&&) noexcept = default;
Transliterator& Transliterator::operator=(Transliterator&&) noexcept = default;
Transliterator::~Transliterator() = default;

Expected<Transliterator> Transliterator::make(std::string_view id) {
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> made(icu::Transliterator::createInstance(
        icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<std::int32_t>(id.size()))), UTRANS_FORWARD,
        parseError, status));
    if (U_FAILURE(status) || !made) {
        // When ICU returns no object but reports no failure either, U_INVALID_ID keeps the error
        // from carrying a success code.
        return std::unexpected(std::make_shared<ICUError>(U_FAILURE(status) ? status : U_INVALID_ID,
                                                          "Invalid transliterator ID \"" + std::string(id) + "\""));
    }
    return Transliterator(std::make_unique<Impl>(Impl{std::move(made)}));
}

Expected<std::string> Transliterator::transform(std::string_view id, std::string_view text) {
    // Making a transform parses its rules, which costs far more than running it.
    constexpr std::size_t kMaximumCached = 16;
    thread_local std::map<std::string, Transliterator, std::less<>> cache;
    auto found = cache.find(id);
    if (found == cache.end()) {
        auto made = make(id);
        // A failed ID is not cached and pushes nothing out; the next call tries it again.
        if (!made) return std::unexpected(made.error());
        // The seventeenth ID empties the whole cache. This must come before the insertion, or
        // found would point at a removed entry.
        if (cache.size() >= kMaximumCached) cache.clear();
        found = cache.emplace(std::string(id), std::move(*made)).first;
    }
    return found->second.transliterate(text);
}

std::string Transliterator::transliterate(std::string_view text) const {
    auto buffer = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    impl_->transliterator->transliterate(buffer);
    std::string result;
    buffer.toUTF8String(result);
    return result;
}

} // namespace kolvane
