/*
 * Finds the machine's model by trying two firmware files under a root folder and returning the
 * first readable one as raw bytes.
 */
#include "Platform/IOKit/HardwareModelSource.hpp"

#include <fstream>
#include <iterator>

namespace kolvane {

namespace {

// Firmware texts are short; a bigger file is not a model name.
constexpr std::size_t kLimit = 4096;

std::optional<Bytes> readSmallFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    Bytes data;
    char c;
    // Reads at most one byte past the limit, which tells a file of 4096 bytes, accepted, from a
    // longer one, refused.
    while (data.size() <= kLimit && file.get(c))
        data.push_back(static_cast<std::uint8_t>(c));
    if (file.bad() || data.size() > kLimit) return std::nullopt;
    return data;
}

} // namespace

std::shared_ptr<HardwareModelSource> HardwareModelSource::system() {
    static const std::shared_ptr<HardwareModelSource> source = std::make_shared<SysfsHardwareModelSource>();
    return source;
}

std::optional<Value> SysfsHardwareModelSource::modelProperty() const {
    // These paths have no leading slash, since joining an absolute path would discard root_.
    for (const auto* relative : {"sys/firmware/devicetree/base/model", "sys/class/dmi/id/product_name"}) {
        if (auto data = readSmallFile(root_ / relative)) return Value(std::move(*data));
    }
    return std::nullopt;
}

} // namespace kolvane
