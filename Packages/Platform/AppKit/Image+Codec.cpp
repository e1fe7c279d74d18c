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

// The decoded first frame, or none.
Pixbuf decode(const Bytes& data, const Format& format) {
    GError* rawError = nullptr;
    std::unique_ptr<GdkPixbufLoader, ObjectUnref> loader(gdk_pixbuf_loader_new_with_type(format.loader, &rawError));
    std::unique_ptr<GError, ErrorFree> error(rawError);
    if (!loader) return nullptr;
    const bool written = gdk_pixbuf_loader_write(loader.get(), data.data(), data.size(), &rawError);
    error.reset(rawError);
    rawError = nullptr;
    // Closing is required even after a failed write; its own failure means a truncated image.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &rawError : nullptr);
    error.reset(rawError);
    if (!written || !closed) return nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf) return nullptr;
    return Pixbuf(GDK_PIXBUF(g_object_ref(pixbuf)));
}

} // namespace

std::optional<Image> imageWithData(Bytes data) {
    auto format = formatOf(data);
    if (!format || !decode(data, *format)) return std::nullopt;
    return Image(std::move(data), format->typeIdentifier);
}

std::optional<Bytes> tiffRepresentation(const Image& image) {
    auto format = formatOf(image.data());
    if (!format) return std::nullopt;
    auto pixbuf = decode(image.data(), *format);
    if (!pixbuf) return std::nullopt;
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* rawError = nullptr;
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "tiff", &rawError, nullptr);
    std::unique_ptr<GError, ErrorFree> error(rawError);
    std::unique_ptr<gchar, decltype(&g_free)> owned(buffer, &g_free);
    if (!saved || !buffer) return std::nullopt;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer);
    return Bytes(bytes, bytes + size);
}

} // namespace kolvane
