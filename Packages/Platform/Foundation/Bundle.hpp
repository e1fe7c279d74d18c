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
class Bundle {
  public:
    static std::shared_ptr<const Bundle> main();
    // Replaces the main bundle in this process (tests); nullptr restores the built one.
    static void setMainForTesting(std::shared_ptr<const Bundle> bundle);

    Bundle(URL bundleURL, ValueMap infoDictionary);

    std::optional<std::string> bundleIdentifier() const;
    const ValueMap& infoDictionary() const { return info_; }
    std::optional<Value> object(std::string_view infoDictionaryKey) const;
    // The folder of the running executable.
    const URL& bundleURL() const { return url_; }

  private:
    URL url_;
    ValueMap info_;
};

} // namespace kolvane
