/*
 * Checks how a model name is obtained from a raw hardware property and how the answer about a
 * physical Escape key follows from that name. FixedModelSource supplies chosen property values,
 * absent ones included, without touching the machine. The sysfs source is tested on a temporary
 * directory used as its root, where files are added step by step to show which one wins.
 */
#include "KolvaneKit/System/Device.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kolvane {
namespace {

using namespace std::string_literals;

class FixedModelSource final : public HardwareModelSource {
  public:
    explicit FixedModelSource(std::optional<Value> property) : property_(std::move(property)) {}
    std::optional<Value> modelProperty() const override { return property_; }

  private:
    std::optional<Value> property_;
};

Value bytesOf(std::string_view text) {
    return Value(Bytes(text.begin(), text.end()));
}

TEST(Device, TheModelAndTheEscapeKeyFollowTheRegistryProperty) {
    struct Case {
        const char* name;
        std::optional<Value> property;
        // Absent when the property is missing, is not data or is not valid UTF-8; an empty
        // property still gives an empty name.
        std::optional<std::string> model;
        // False only for the listed names, matched with their exact case. Without a readable model
        // the key is assumed to be present.
        bool hasEscapeKey;
    };
    // The s suffix keeps embedded NULs, at which a plain literal would end. The name stops at the
    // first NUL and loses surrounding whitespace, so " \tMacBookPro14,3\n" followed by a NUL and
    // "rest" reads as "MacBookPro14,3".
    const Case cases[] = {
        {"a Touch Bar model with its NUL", bytesOf("MacBookPro15,2\0"s), "MacBookPro15,2", false},
        {"the first of the list", bytesOf("MacBookPro13,2"), "MacBookPro13,2", false},
        {"the last of the list", bytesOf("MacBookPro15,4\0"s), "MacBookPro15,4", false},
        {"another MacBook Pro", bytesOf("MacBookPro16,1\0"s), "MacBookPro16,1", true},
        {"a Mac mini", bytesOf("Macmini8,1\0"s), "Macmini8,1", true},
        {"a listed model in lower case", bytesOf("macbookpro15,2\0"s), "macbookpro15,2", true},
        {"blanks and a line break around it", bytesOf(" \tMacBookPro14,3\n\0rest"s), "MacBookPro14,3", false},
        {"a PC's product name", bytesOf("ThinkPad X1 Carbon Gen 9\n"), "ThinkPad X1 Carbon Gen 9", true},
        {"empty", bytesOf(""), "", true},
        {"not UTF-8", bytesOf("MacBookPro15,2\xff"), std::nullopt, true},
        {"not data", Value("MacBookPro15,2"), std::nullopt, true},
        {"no property", std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = Device::model(FixedModelSource(c.property));
        EXPECT_EQ(model, c.model);
        EXPECT_EQ(Device::hasPhysicalEscapeKey(model), c.hasEscapeKey);
    }
}

TEST(Device, TheProcessModelIsReadOnceFromTheSystemSource) {
    const auto& first = Device::model();
    // Equal addresses show that both calls return the same stored object.
    EXPECT_EQ(&Device::model(), &first);
    EXPECT_EQ(first, Device::model(*HardwareModelSource::system()));
    EXPECT_EQ(Device::hasPhysicalEscapeKey(), Device::hasPhysicalEscapeKey(first));
}

TEST(SysfsHardwareModelSource, PrefersTheDeviceTreeThenTheProductName) {
    test::TemporaryDirectory root;
    SysfsHardwareModelSource source(root.path());
    EXPECT_EQ(source.modelProperty(), std::nullopt);

    test::writeFile(root.path() / "sys/class/dmi/id/product_name", "Product\n");
    // The source returns the bytes as they are in the file, line break included; trimming is left
    // to Device::model.
    EXPECT_EQ(source.modelProperty(), bytesOf("Product\n"));
    EXPECT_EQ(Device::model(source), "Product");

    test::writeFile(root.path() / "sys/firmware/devicetree/base/model", "Board Model\0"s);
    EXPECT_EQ(source.modelProperty(), bytesOf("Board Model\0"s));
    EXPECT_EQ(Device::model(source), "Board Model");

    // Far too long for a model name: not one.
    test::writeFile(root.path() / "sys/firmware/devicetree/base/model", std::string(10000, 'x'));
    // The oversized file is passed over, not cut short, and the product name written earlier is
    // used again.
    EXPECT_EQ(source.modelProperty(), bytesOf("Product\n"));
}

} // namespace
} // namespace kolvane
