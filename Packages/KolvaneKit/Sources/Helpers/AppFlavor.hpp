#pragma once
#include "Platform/Foundation/Value.hpp"
#include "Platform/Foundation/ValueDecoder.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace kolvane {

// Which build of the application runs: derived from the main bundle's
// identifier on every call, never set on its own.
class AppFlavor {
  public:
    enum Case { debug, internal, release };

    constexpr AppFlavor(Case flavor) : case_(flavor) {}

    // "com.kolvane.macos.internal" is internal; every other identifier, or none, is release.
    static AppFlavor current();
    // "debug", "internal" or "release"; anything else is absent.
    static std::optional<AppFlavor> fromRawValue(std::string_view rawValue);

    std::string_view rawValue() const;
    // "kolvanedebug", "kolvaneinternal" or "kolvane".
    std::string_view urlScheme() const;

    // JSON: the raw value as one string; any other string fails as corrupted data.
    Value encoded() const { return Value(rawValue()); }
    static Expected<AppFlavor> decode(const ValueReader& reader);

    constexpr operator Case() const { return case_; }
    bool operator==(const AppFlavor&) const = default;
    constexpr bool operator==(Case other) const { return case_ == other; }

  private:
    Case case_;
};

inline constexpr std::string_view kReleaseBundleIdentifier = "com.kolvane.macos";
inline constexpr std::string_view kInternalBundleIdentifier = "com.kolvane.macos.internal";
inline constexpr std::string_view kDebugBundleIdentifier = "com.kolvane.macos.debug";

// Whether the running flavour is the given one.
bool isFlavor(AppFlavor flavor);
// Whether the running flavour is one of the given ones; false for none.
bool isFlavor(const std::vector<AppFlavor>& anyOf);

} // namespace kolvane

template <> struct std::hash<kolvane::AppFlavor> {
    std::size_t operator()(kolvane::AppFlavor flavor) const noexcept {
        return std::hash<std::string_view>{}(flavor.rawValue());
    }
};
