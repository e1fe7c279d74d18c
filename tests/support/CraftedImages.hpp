#pragma once
#include "Platform/Foundation/Value.hpp"
#include "support/CRC32.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

// Images whose header promises many pixels while their data stays small, made
// at test time (GIO's zlib compressor makes the PNG's pixel data).
namespace kolvane::test::images {

namespace detail {

inline void putBigEndian(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline void putChunk(Bytes& out, std::string_view type, const Bytes& data) {
    putBigEndian(out, static_cast<std::uint32_t>(data.size()));
    Bytes typed(type.begin(), type.end());
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    putBigEndian(out, crc32(std::string_view(reinterpret_cast<const char*>(typed.data()), typed.size())));
}

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

} // namespace detail

// A complete, valid PNG of width × height black pixels, one bit each: a
// 20000 × 20000 image is about 220 KB.
inline Bytes blackPNG(std::uint32_t width, std::uint32_t height) {
    using Object = std::unique_ptr<GObject, detail::ObjectUnref>;
    Object memory(G_OBJECT(g_memory_output_stream_new_resizable()));
    Object compressor(G_OBJECT(g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, 1)));
    Object stream(
        G_OBJECT(g_converter_output_stream_new(G_OUTPUT_STREAM(memory.get()), G_CONVERTER(compressor.get()))));
    // Each row: filter type 0, then one bit per pixel; all zero, so written a
    // megabyte at a time whatever the rows' length.
    const std::uint64_t size = std::uint64_t(height) * (1 + (std::uint64_t(width) + 7) / 8);
    const std::string zeros(1 << 20, '\0');
    for (std::uint64_t written = 0; written < size; written += zeros.size())
        if (!g_output_stream_write_all(G_OUTPUT_STREAM(stream.get()), zeros.data(),
                                       std::min<std::uint64_t>(zeros.size(), size - written), nullptr, nullptr,
                                       nullptr))
            throw std::runtime_error("the PNG's pixel data could not be compressed");
    if (!g_output_stream_close(G_OUTPUT_STREAM(stream.get()), nullptr, nullptr))
        throw std::runtime_error("the PNG's pixel data could not be compressed");
    const auto* compressed =
        static_cast<const std::uint8_t*>(g_memory_output_stream_get_data(G_MEMORY_OUTPUT_STREAM(memory.get())));
    const Bytes pixels(compressed,
                       compressed + g_memory_output_stream_get_data_size(G_MEMORY_OUTPUT_STREAM(memory.get())));

    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    detail::putBigEndian(header, width);
    detail::putBigEndian(header, height);
    header.insert(header.end(), {1, 0, 0, 0, 0}); // 1 bit, greyscale, deflate, no filter, no interlace
    detail::putChunk(png, "IHDR", header);
    detail::putChunk(png, "IDAT", pixels);
    detail::putChunk(png, "IEND", {});
    return png;
}

// The small image's header rewritten to claim width × height pixels (each
// below 65536), its pixel data unchanged. PNG, GIF, baseline JPEG or TIFF.
inline Bytes claimingSize(Bytes image, std::uint16_t width, std::uint16_t height) {
    auto big = [&](std::size_t at, std::uint16_t value) {
        image.at(at) = static_cast<std::uint8_t>(value >> 8);
        image.at(at + 1) = static_cast<std::uint8_t>(value);
    };
    auto little = [&](std::size_t at, std::uint16_t value) {
        image.at(at) = static_cast<std::uint8_t>(value);
        image.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
    };
    if (image.size() > 8 && image[0] == 0x89 && image[1] == 'P') {
        // IHDR's width and height, then its CRC again.
        std::fill(image.begin() + 16, image.begin() + 24, 0);
        big(18, width);
        big(22, height);
        const auto crc = crc32(std::string_view(reinterpret_cast<const char*>(image.data()) + 12, 17));
        for (int index = 0; index < 4; ++index)
            image.at(29 + std::size_t(index)) = static_cast<std::uint8_t>(crc >> (24 - 8 * index));
        return image;
    }
    if (image.size() > 10 && image[0] == 'G') { // the logical screen
        little(6, width);
        little(8, height);
        return image;
    }
    if (image.size() > 2 && image[0] == 0xFF) { // the start of frame: its height, then its width
        for (std::size_t at = 2; at + 9 < image.size(); ++at)
            if (image[at] == 0xFF && image[at + 1] == 0xC0) {
                big(at + 5, height);
                big(at + 7, width);
                return image;
            }
        throw std::runtime_error("no start of frame in the JPEG");
    }
    if (image.size() > 8 && (image[0] == 'I' || image[0] == 'M')) { // ImageWidth and ImageLength of the first IFD
        const bool littleEndian = image[0] == 'I';
        auto read = [&](std::size_t at, int bytes) {
            std::uint32_t value = 0;
            for (int index = 0; index < bytes; ++index) {
                const std::uint32_t byte = image.at(at + std::size_t(index));
                value |= littleEndian ? byte << (8 * index) : byte << (8 * (bytes - 1 - index));
            }
            return value;
        };
        const std::size_t ifd = read(4, 4);
        const auto entries = read(ifd, 2);
        for (std::uint32_t entry = 0; entry < entries; ++entry) {
            const std::size_t at = ifd + 2 + 12 * std::size_t(entry);
            const auto tag = read(at, 2), type = read(at + 2, 2);
            if (tag != 256 && tag != 257) continue;
            const std::uint16_t value = tag == 256 ? width : height;
            std::fill(image.begin() + std::ptrdiff_t(at + 8), image.begin() + std::ptrdiff_t(at + 12), 0);
            const bool isLong = type == 4;
            if (littleEndian)
                little(at + 8, value);
            else
                big(at + 8 + (isLong ? 2 : 0), value);
        }
        return image;
    }
    throw std::runtime_error("not a PNG, GIF, JPEG or TIFF image");
}

} // namespace kolvane::test::images
