#pragma once
#include "KolvaneKit/Images/ImageProvider.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

// The provider types that image resources can rebuild, by class name. Only a
// registered name is ever rebuilt: there is no look-up beyond this table.
// Safe from any thread; factories run without the table's lock held.
class ImageProviderTypes {
  public:
    // Rebuilds a provider from its encoded data; nullptr when the data is not one.
    using Factory = std::function<std::shared_ptr<ImageProvider>(const Bytes& encodedData)>;

    // Registers (or replaces) the factory of a class name.
    static void add(std::string className, Factory factory);
    // For a type with `static constexpr std::string_view kClassName` and
    // `static std::shared_ptr<T> make(const Bytes&)`.
    template <typename T> static void add() {
        add(std::string(T::kClassName),
            [](const Bytes& data) -> std::shared_ptr<ImageProvider> { return T::make(data); });
    }
    static void remove(std::string_view className);
    static std::optional<Factory> factory(std::string_view className);

    ImageProviderTypes() = delete;
};

} // namespace kolvane
