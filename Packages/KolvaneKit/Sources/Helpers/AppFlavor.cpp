/*
 * Works out the running flavour from the main bundle's identifier and converts flavours to and
 * from their text forms. rawValue() holds the one spelling that parsing, decoding and hashing
 * share, and both isFlavor() overloads go through current().
 */
#include "KolvaneKit/Helpers/AppFlavor.hpp"
#include "Platform/Foundation/Bundle.hpp"

#include <algorithm>

namespace kolvane {

// Since debug is never returned here, isFlavor(AppFlavor::debug) is false even in the debug build.
AppFlavor AppFlavor::current() {
    auto identifier = Bundle::main()->bundleIdentifier();
    if (identifier == kReleaseBundleIdentifier) return release;
    if (identifier == kInternalBundleIdentifier) return internal;
    // The debug build deliberately behaves as the release build.
    return release;
}

std::optional<AppFlavor> AppFlavor::fromRawValue(std::string_view rawValue) {
    // Comparing with rawValue() keeps parsing and writing in step. The match is exact, so
    // "Release" is absent.
    for (AppFlavor flavor : {debug, internal, release})
        if (flavor.rawValue() == rawValue) return flavor;
    return std::nullopt;
}

Expected<AppFlavor> AppFlavor::decode(const ValueReader& reader) {
    auto text = reader.text();
    // A read error is passed on unchanged; only a string that names no flavour becomes corrupted
    // data.
    if (!text) return std::unexpected(text.error());
    if (auto flavor = fromRawValue(*text)) return *flavor;
    return std::unexpected(reader.dataCorrupted("Cannot initialize AppFlavor from invalid String value " + *text));
}

std::string_view AppFlavor::rawValue() const {
    switch (case_) {
    case debug:
        return "debug";
    case internal:
        return "internal";
    case release:
        return "release";
    }
    return "release";
}

std::string_view AppFlavor::urlScheme() const {
    switch (case_) {
    case debug:
        return "kolvanedebug";
    case internal:
        return "kolvaneinternal";
    case release:
        return "kolvane";
    }
    return "kolvane";
}

bool isFlavor(AppFlavor flavor) {
    return flavor == AppFlavor::current();
}

bool isFlavor(const std::vector<AppFlavor>& anyOf) {
    if (anyOf.empty()) return false;
    return std::ranges::find(anyOf, AppFlavor::current()) != anyOf.end();
}

} // namespace kolvane
