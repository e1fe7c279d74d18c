#include "Platform/AppKit/Image+Codec.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>

namespace kolvane {

namespace {

struct Format {
    const char* loader;         // gdk-pixbuf's name of the format
    const char* typeIdentifier; // the type identifier of an Image
};

// Chosen by the data's own signature, so that only these four decoders ever
// see outside data.
std::optional<Format> formatOf(const Bytes& data) {
    auto startsWith = [&](std::initializer_list<std::uint8_t> signature) {
        return data.size() >= signature.size() && std::equal(signature.begin(), signature.end(), data.begin());
    };
    if (startsWith({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) return Format{"png", "public.png"};
    if (startsWith({0xFF, 0xD8, 0xFF})) return Format{"jpeg", "public.jpeg"};
    if (startsWith({'G', 'I', 'F', '8', '7', 'a'}) || startsWith({'G', 'I', 'F', '8', '9', 'a'}))
        return Format{"gif", "com.compuserve.gif"};
    if (startsWith({'I', 'I', 42, 0}) || startsWith({'M', 'M', 0, 42})) return Format{"tiff", "public.tiff"};
    return std::nullopt;
}

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

using Pixbuf = std::unique_ptr<GdkPixbuf, ObjectUnref>;

// Fed to the loader a piece at a time, so that an image refused from its header
// costs no more than the pieces read up to it.
constexpr std::size_t kWriteChunk = 64 * 1024;

// What the loader's header told of the size.
struct SizeCheck {
    bool tooLarge = false;
    std::uint64_t width = 0, height = 0;
};

// Runs once the header gives the size, before the loader makes room for any
// pixel: a size beyond the ceiling is set to none, which every loader takes as
// the end of the image.
void checkSize(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
    auto& check = *static_cast<SizeCheck*>(data);
    check.width = static_cast<std::uint64_t>(std::max(width, 0));
    check.height = static_cast<std::uint64_t>(std::max(height, 0));
    if (check.width * check.height <= kMaximumImagePixels) return;
    check.tooLarge = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// The decoded first frame, or why there is none.
std::expected<Pixbuf, ImageDataFailure> decode(const Bytes& data, const Format& format) {
    const auto notAnImage = std::unexpected(ImageDataFailure{ImageDataFailure::Kind::notAnImage});
    SizeCheck check; // outlives the loader that reports to it
    GError* rawError = nullptr;
    std::unique_ptr<GdkPixbufLoader, ObjectUnref> loader(gdk_pixbuf_loader_new_with_type(format.loader, &rawError));
    std::unique_ptr<GError, ErrorFree> error(rawError);
    if (!loader) return notAnImage;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(checkSize), &check);
    bool written = true;
    for (std::size_t offset = 0; written && !check.tooLarge && offset < data.size(); offset += kWriteChunk) {
        rawError = nullptr;
        written = gdk_pixbuf_loader_write(loader.get(), data.data() + offset,
                                          std::min(kWriteChunk, data.size() - offset), &rawError);
        error.reset(rawError);
    }
    // Closing is required even after a failed write; its own failure means a truncated image.
    rawError = nullptr;
    const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &rawError : nullptr);
    error.reset(rawError);
    // Some loaders read the header only on closing.
    if (check.tooLarge)
        return std::unexpected(ImageDataFailure{ImageDataFailure::Kind::tooLarge, check.width, check.height});
    if (!written || !closed) return notAnImage;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf) return notAnImage;
    return Pixbuf(GDK_PIXBUF(g_object_ref(pixbuf)));
}

} // namespace

std::expected<Image, ImageDataFailure> readImageData(Bytes data) {
    auto format = formatOf(data);
    if (!format) return std::unexpected(ImageDataFailure{ImageDataFailure::Kind::notAnImage});
    if (auto decoded = decode(data, *format); !decoded) return std::unexpected(decoded.error());
    return Image(std::move(data), format->typeIdentifier);
}

std::optional<Image> imageWithData(Bytes data) {
    auto image = readImageData(std::move(data));
    if (!image) return std::nullopt;
    return std::move(*image);
}

std::optional<Bytes> tiffRepresentation(const Image& image) {
    auto format = formatOf(image.data());
    if (!format) return std::nullopt;
    auto pixbuf = decode(image.data(), *format);
    if (!pixbuf) return std::nullopt;
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* rawError = nullptr;
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf->get(), &buffer, &size, "tiff", &rawError, nullptr);
    std::unique_ptr<GError, ErrorFree> error(rawError);
    std::unique_ptr<gchar, decltype(&g_free)> owned(buffer, &g_free);
    if (!saved || !buffer) return std::nullopt;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer);
    return Bytes(bytes, bytes + size);
}

} // namespace kolvane
