/*
 * Compares ViewDate::normalized() with a table of date texts and their expected UTC form, or
 * nullopt for texts it must reject. A time without an offset counts as UTC, and a date alone as
 * midnight. Offsets are subtracted, which may move the day or even the year.
 */
#include "launcher/ViewDate.hpp"

#include <gtest/gtest.h>

namespace kolvane::launcher {
namespace {

TEST(ViewDate, NormalizesToUTCWithMilliseconds) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> normalized;
    };
    // 23:30 at -0130 is 01:00 UTC on the next day, and 00:30 at +01 falls back into the previous
    // year.
    const Case cases[] = {
        {"2026-12-17", "2026-12-17T00:00:00.000Z"},
        {"2026-12-17T09:30", "2026-12-17T09:30:00.000Z"},
        {"2026-12-17 09:30:05Z", "2026-12-17T09:30:05.000Z"},
        {"2026-12-17T09:30:05.1234Z", "2026-12-17T09:30:05.123Z"},
        {"2026-12-17T09:30:05.5+02:00", "2026-12-17T07:30:05.500Z"},
        {"2026-12-17T23:30:00-0130", "2026-12-18T01:00:00.000Z"},
        {"2026-01-01T00:30:00+01", "2025-12-31T23:30:00.000Z"},
        {"2024-02-29T12:00:00.000Z", "2024-02-29T12:00:00.000Z"},
        {"2026-02-29", std::nullopt},
        {"2026-13-01", std::nullopt},
        {"2026-12-17T24:00", std::nullopt},
        {"2026-12-17T09:60", std::nullopt},
        {"2026-12-17T09:30:05.", std::nullopt},
        {"2026-12-17T09:30+25:00", std::nullopt},
        {"2026-12-17T09:30 junk", std::nullopt},
        {"2026-12-17T09", std::nullopt},
        {"17.12.2026", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto normalized = ViewDate::normalized(c.text);
        // Stops at a mismatch, so that below both optionals hold a value whenever one does.
        ASSERT_EQ(normalized.has_value(), c.normalized.has_value()) << normalized.value_or("");
        if (normalized) {
            EXPECT_EQ(*normalized, *c.normalized);
        }
    }
}

} // namespace
} // namespace kolvane::launcher
