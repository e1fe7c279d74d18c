/*
 * Checks text conversion driven by ICU transform IDs, from single transforms to chains separated
 * by semicolons. The code under test can be used in two ways: transform takes an ID and a text in
 * one call, while make builds an object for repeated use. Both return a result that holds either
 * the value or an error, and the tests require the same error description from each.
 */
#include "Platform/Text/ICUError.hpp"
#include "Platform/Text/Transliterator.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace kolvane {
namespace {

TEST(Transliterator, TransformsByID) {
    struct Case {
        std::string_view id;
        std::string_view text;
        std::string_view result;
    };
    // Steps in a chain run from left to right. In the "NFD" row the text is decomposed first so
    // that the diaeresis becomes a separate mark, which Remove can then delete without touching
    // the i.
    const Case cases[] = {
        {"Latin-ASCII", "Cr\u00e8me Br\u00fbl\u00e9e \u00e6\u00df", "Creme Brulee aess"},
        {"Any-Latin", "\u041C\u043E\u0441\u043A\u0432\u0430", "Moskva"},
        {"Any-Latin; Latin-ASCII", "\u0391\u03B8\u03AE\u03BD\u03B1", "Athena"},
        {"Any-Latin; Latin-ASCII; Any-Lower", "\u00C9COLE \u0416\u0443\u043A", "ecole zuk"},
        {"Any-Upper", "stra\u00dfe", "STRASSE"},
        {"NFD; [:Nonspacing Mark:] Remove; NFC", "na\u00efve", "naive"},
        {"Latin-ASCII", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto result = Transliterator::transform(c.id, c.text);
        ASSERT_TRUE(result) << result.error()->debugDescription();
        EXPECT_EQ(*result, c.result);
    }
}

TEST(Transliterator, UnknownIDsFailWithTheirName) {
    // One unknown step spoils a whole chain, and the message quotes the full ID, not just that
    // step. An empty ID is refused too.
    for (std::string_view id : {"Klingon-Latin", "Any-Latin; Nothing-Here", ""}) {
        SCOPED_TRACE(id);
        auto made = Transliterator::make(id);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error()->localizedDescription(), "Invalid transliterator ID \"" + std::string(id) + "\"");
        EXPECT_EQ(made.error()->domain(), "ICU");
        auto transformed = Transliterator::transform(id, "text");
        ASSERT_FALSE(transformed);
        EXPECT_EQ(transformed.error()->localizedDescription(), made.error()->localizedDescription());
    }
}

TEST(Transliterator, ObjectsAreReusableAndTransformWorksOnManyThreads) {
    auto made = Transliterator::make("Any-Latin; Latin-ASCII");
    ASSERT_TRUE(made);
    // Repeating a call on one object must give the same result, and the next input must not be
    // affected by earlier ones.
    EXPECT_EQ(made->transliterate("\u0645\u0631\u062D\u0628\u0627"),
              made->transliterate("\u0645\u0631\u062D\u0628\u0627"));
    EXPECT_EQ(made->transliterate("\u00fc"), "u");

    std::vector<std::thread> threads;
    std::atomic<int> wrong = 0;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                // Threads share no object here: each call passes the ID anew, so this covers
                // whatever transform does behind that call.
                auto result = Transliterator::transform("Latin-ASCII", "\u00e0\u00e9\u00ee\u00f5\u00fc");
                if (!result || *result != "aeiou") ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

} // namespace
} // namespace kolvane
