#include "support/ImageFixtures.hpp"
#include "Platform/AppKit/Image+Codec.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace kolvane;
namespace fixtures = kolvane::test::fixtures;

namespace {

bool isTIFF(const Bytes& data) {
    return data.size() > 4 && ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
                               (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42));
}

Bytes text(std::string_view contents) {
    return Bytes(contents.begin(), contents.end());
}

} // namespace

TEST(ImageCodec, TheFourFormatsDecodeAndWriteAsTIFF) {
    struct Case {
        const char* name;
        Bytes data;
        const char* typeIdentifier;
    };
    const Case cases[] = {
        {"png", fixtures::bytes(fixtures::kPNG), "public.png"},
        {"jpeg", fixtures::bytes(fixtures::kJPEG), "public.jpeg"},
        {"gif", fixtures::bytes(fixtures::kGIF), "com.compuserve.gif"},
        {"tiff", fixtures::bytes(fixtures::kTIFF), "public.tiff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = imageWithData(c.data);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->data(), c.data) << "the image keeps its data as it is";
        EXPECT_EQ(image->typeIdentifier(), c.typeIdentifier);
        auto tiff = tiffRepresentation(*image);
        ASSERT_TRUE(tiff);
        EXPECT_TRUE(isTIFF(*tiff));
        auto again = imageWithData(*tiff);
        ASSERT_TRUE(again) << "the TIFF form is itself an image";
        EXPECT_EQ(again->typeIdentifier(), "public.tiff");
    }
}

TEST(ImageCodec, DataThatIsNoImageOfTheFourFormatsMakesNone) {
    auto png = fixtures::bytes(fixtures::kPNG);
    const Bytes truncated(png.begin(), png.begin() + 40);
    auto corrupt = png;
    for (std::size_t i = 16; i < corrupt.size(); ++i)
        corrupt[i] ^= 0x5A;
    struct Case {
        const char* name;
        Bytes data;
    };
    const Case cases[] = {
        {"empty", {}},
        {"text", text("not an image")},
        {"truncated png", truncated},
        {"corrupt png", corrupt},
        {"png signature only", Bytes(png.begin(), png.begin() + 8)},
        {"svg is not tried", text("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1\" height=\"1\"/>")},
        {"bmp is not tried", text("BM")},
        {"tiff header only", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(imageWithData(c.data));
        EXPECT_FALSE(tiffRepresentation(Image(c.data, "public.png")));
    }
}
