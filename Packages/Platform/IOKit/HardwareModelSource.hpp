#pragma once
#include "Platform/Foundation/Value.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace kolvane {

// Where the machine's model identifier comes from: the "model" property of the
// platform device. Absent when there is no such property; bytes when it is
// data (as the firmware stores it, a NUL terminator included); any other kind
// of value otherwise.
class HardwareModelSource {
  public:
    virtual ~HardwareModelSource() = default;
    virtual std::optional<Value> modelProperty() const = 0;

    // This machine's source (see SysfsHardwareModelSource).
    static std::shared_ptr<HardwareModelSource> system();
};

// Reads the model from the kernel's view of the firmware: the device tree's
// model (ARM boards and machines), else the DMI product name (PCs). The root
// folder can be moved for tests.
class SysfsHardwareModelSource final : public HardwareModelSource {
  public:
    explicit SysfsHardwareModelSource(std::filesystem::path root = "/") : root_(std::move(root)) {}

    std::optional<Value> modelProperty() const override;

  private:
    std::filesystem::path root_;
};

} // namespace kolvane
