#include "Platform/Text/Graphemes.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kolvane {
namespace {

struct UTextCloser {
    void operator()(UText* text) const { utext_close(text); }
};
using UTextPtr = std::unique_ptr<UText, UTextCloser>;

// A break iterator is not thread-safe and costly to make, so each thread keeps one.
icu::BreakIterator& characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !made) {
            // The rules are built into the library; without them no text can be handled.
            std::fprintf(stderr, "Graphemes: ICU has no character break rules (%s)\n", u_errorName(status));
            std::abort();
        }
        return made;
    }();
    return *iterator;
}

// Calls visit(start, end) for every cluster in order until it returns false.
template <typename Visit> void forEachCluster(std::string_view text, Visit&& visit) {
    if (text.empty()) return;
    UErrorCode status = U_ZERO_ERROR;
    UTextPtr utext(utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status));
    if (U_FAILURE(status)) {
        // Only an allocation failure gets here; treat the text as one cluster rather than lose it.
        visit(std::size_t{0}, text.size());
        return;
    }
    auto& iterator = characterIterator();
    iterator.setText(utext.get(), status);
    std::size_t start = 0;
    for (auto end = iterator.next(); end != icu::BreakIterator::DONE; end = iterator.next()) {
        if (!visit(start, static_cast<std::size_t>(end))) break;
        start = static_cast<std::size_t>(end);
    }
    // The iterator must not keep pointing at text that is about to go away.
    status = U_ZERO_ERROR;
    UTextPtr empty(utext_openUTF8(nullptr, "", 0, &status));
    iterator.setText(empty.get(), status);
}

} // namespace

std::vector<std::size_t> Graphemes::boundaries(std::string_view text) {
    std::vector<std::size_t> result{0};
    forEachCluster(text, [&](std::size_t, std::size_t end) {
        result.push_back(end);
        return true;
    });
    return result;
}

std::vector<std::string_view> Graphemes::split(std::string_view text) {
    std::vector<std::string_view> result;
    forEachCluster(text, [&](std::size_t start, std::size_t end) {
        result.push_back(text.substr(start, end - start));
        return true;
    });
    return result;
}

std::size_t Graphemes::count(std::string_view text) {
    std::size_t count = 0;
    forEachCluster(text, [&](std::size_t, std::size_t) {
        ++count;
        return true;
    });
    return count;
}

std::string_view Graphemes::first(std::string_view text) {
    return prefix(text, 1);
}

std::string_view Graphemes::prefix(std::string_view text, std::size_t count) {
    std::size_t length = 0;
    std::size_t seen = 0;
    if (count == 0) return text.substr(0, 0);
    forEachCluster(text, [&](std::size_t, std::size_t end) {
        length = end;
        return ++seen < count;
    });
    return text.substr(0, length);
}

std::string_view Graphemes::droppingLast(std::string_view text, std::size_t count) {
    if (count == 0) return text;
    const auto offsets = boundaries(text);
    const auto clusters = offsets.size() - 1;
    if (count >= clusters) return text.substr(0, 0);
    return text.substr(0, offsets[clusters - count]);
}

} // namespace kolvane
