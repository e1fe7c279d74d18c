/*
 * Decodes small PNG, JPEG, GIF and TIFF images, converts them to TIFF and checks which data is
 * refused. Each refusal is tried through both ways in, imageWithData() and tiffRepresentation(),
 * while readImageData() also tells why and with which size. Images with too many pixels must fail
 * on their header alone, which the last test confirms by measuring time and peak memory.
 */
#include "Platform/AppKit/Image+Codec.hpp"
#include "support/CraftedImages.hpp"
#include "support/ImageFixtures.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <string>

using namespace kolvane;
namespace fixtures = kolvane::test::fixtures;

namespace {

// A TIFF begins with its byte order, II for little-endian or MM for big-endian, and then the
// number 42 as 16 bits in that order.
bool isTIFF(const Bytes& data) {
    return data.size() > 4 && ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
                               (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42));
}

Bytes text(std::string_view contents) {
    return Bytes(contents.begin(), contents.end());
}

// The process's peak resident memory so far, in MiB.
long peakMiB() {
    // Linux gives ru_maxrss in KiB. A peak does not fall again, so only its growth across a piece
    // of work says anything about that work.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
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
    // Forty bytes hold the 8-byte signature and the 25-byte IHDR chunk but cut off what follows,
    // so the header alone must not be enough to make an image.
    const Bytes truncated(png.begin(), png.begin() + 40);
    auto corrupt = png;
    // The first 16 bytes, which are the signature and the length and type of IHDR, stay intact.
    // The data still passes for a PNG at first sight, and everything from the width onward is
    // garbled.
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
        // Each case claims to be a PNG here. The claim must not help data that does not decode.
        EXPECT_FALSE(tiffRepresentation(Image(c.data, "public.png")));
    }
}

// A header that promises more pixels than the ceiling is refused before any
// pixel is decoded, whatever the format and however small the data.
TEST(ImageCodec, AnImageBeyondThePixelCeilingIsRefusedFromItsHeader) {
    namespace images = kolvane::test::images;
    struct Case {
        const char* name;
        Bytes data;
        std::uint64_t width, height;
    };
    // The product counts, not the sides: the last two cases have 50,006,112 and 50,050,000 pixels
    // in very different shapes.
    const Case cases[] = {
        {"png", images::claimingSize(fixtures::bytes(fixtures::kPNG), 20000, 20000), 20000, 20000},
        {"jpeg", images::claimingSize(fixtures::bytes(fixtures::kJPEG), 20000, 20000), 20000, 20000},
        {"gif", images::claimingSize(fixtures::bytes(fixtures::kGIF), 20000, 20000), 20000, 20000},
        {"tiff", images::claimingSize(fixtures::bytes(fixtures::kTIFF), 20000, 20000), 20000, 20000},
        {"a little beyond the ceiling", images::claimingSize(fixtures::bytes(fixtures::kPNG), 7072, 7071), 7072, 7071},
        {"a whole image just beyond the ceiling", images::blackPNG(50'000, 1'001), 50'000, 1'001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = readImageData(c.data);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().kind, ImageDataFailure::Kind::tooLarge);
        // The failure carries the size the header claims, so a caller can report it although
        // nothing was decoded.
        EXPECT_EQ(image.error().width, c.width);
        EXPECT_EQ(image.error().height, c.height);
        EXPECT_FALSE(imageWithData(c.data));
        EXPECT_FALSE(tiffRepresentation(Image(c.data, "public.png")));
    }
}

// A whole, valid 20000 x 20000 PNG (400 megapixels, 1.6 GB decoded) is refused
// at once, without the memory its pixels would take.
TEST(ImageCodec, AValidHugeImageCostsNoMoreThanItsData) {
    const Bytes png = kolvane::test::images::blackPNG(20000, 20000);
    // Guards the premise of the test: black pixels compress so well that the data itself hardly
    // weighs in the memory measured below.
    ASSERT_LT(png.size(), 300'000u);
    // Read after the PNG is built, so that what building it took is already part of this peak and
    // not of the growth.
    const long peakBefore = peakMiB();
    const auto start = std::chrono::steady_clock::now();
    auto image = readImageData(png);
    auto tiff = tiffRepresentation(Image(png, "public.png"));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind, ImageDataFailure::Kind::tooLarge);
    EXPECT_FALSE(tiff);
    // Loose bounds: decoding would take seconds and over a gigabyte.
    EXPECT_LT(elapsed, std::chrono::seconds(2));
    // The pixels at four bytes each would need about 1,526 MiB, far more than the 64 allowed here.
    EXPECT_LT(peakMiB() - peakBefore, 64);
}
