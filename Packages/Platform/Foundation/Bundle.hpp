#pragma once
#include "Platform/Foundation/URL.hpp"
#include "Platform/Foundation/Value.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

// What the running program knows about itself: its identifier, version and
// info values from the file generated at build time, and where it runs from.
// The built main bundle's facts are compiled in (the same values that the build
// writes to BundleInfo.json), so no file has to be found at run time.
class Bundle {
  public:
    static std::shared_ptr<const Bundle> main();
    // Replaces the main bundle in this process (tests); nullptr restores the built one.
    static void setMainForTesting(std::shared_ptr<const Bundle> bundle);
    // A bundle at the executable's folder with the given info values (tests).
    static std::shared_ptr<const Bundle> withInfo(ValueMap infoDictionary);
    // The info values of this build: "CFBundleIdentifier", "CFBundleName",
    // "CFBundleShortVersionString" and "CFBundleVersion".
    static ValueMap builtInfoDictionary();

    Bundle(URL bundleURL, ValueMap infoDictionary);

    // "CFBundleIdentifier" when it is a non-empty text.
    std::optional<std::string> bundleIdentifier() const;
    const ValueMap& infoDictionary() const { return info_; }
    std::optional<Value> object(std::string_view infoDictionaryKey) const;
    // object() when it is a text, else absent.
    std::optional<std::string> string(std::string_view infoDictionaryKey) const;
    // The folder of the running executable.
    const URL& bundleURL() const { return url_; }

  private:
    URL url_;
    ValueMap info_;
};

} // namespace kolvane
