#pragma once
#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/ISO8601DateFormatter.hpp"
#include "Platform/Foundation/Value.hpp"
#include "Platform/Foundation/ValueDecoder.hpp"

namespace kolvane {

// Dates in JSON as ISO 8601 internet date-times with fractional seconds
// ("2020-12-16T09:30:00.250Z"). Records code a Date field through encode and
// decode; what encode writes, decode reads back.
struct ISO8601WithFractionalSeconds {
    // The one formatter of the process, made on first use; safe on any thread.
    static const ISO8601DateFormatter& iso8601Formatter();

    // Fails for a date that such a text cannot hold: a time that is not a
    // finite number, or one outside the years 0000 to 9999.
    static Expected<Value> encode(Date date);
    // A value that is not a text fails with the decoder's type mismatch; a text
    // that is no such date with "Invalid date format: <text>".
    static Expected<Date> decode(const ValueReader& reader);
};

} // namespace kolvane
