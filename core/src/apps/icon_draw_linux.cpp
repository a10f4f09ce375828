// Drawing an application's icon without the system's icon service: the bundle's own ICNS
// file, its best PNG member decoded with gdk-pixbuf (whose ICNS loader serves the older
// run-length members), scaled to the icon size and encoded as PNG.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

#include "apps/icon.h"
#include "platform/regular_file.h"

namespace vantorel::apps {
namespace {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, ObjectUnref>;

/// `image` decoded by the loader of `type` ("png", "icns"), or by the one the bytes suggest
/// when `type` is null.
Pixbuf decode(std::string_view image, const char* type) {
    GdkPixbufLoader* loader =
        type ? gdk_pixbuf_loader_new_with_type(type, nullptr) : gdk_pixbuf_loader_new();
    if (!loader) return nullptr;
    const bool written =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(image.data()), image.size(),
                                nullptr) != FALSE;
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
    Pixbuf pixbuf;
    if (written && closed) {
        if (GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader))
            pixbuf.reset(GDK_PIXBUF(g_object_ref(decoded)));
    }
    g_object_unref(loader);
    return pixbuf;
}

std::optional<std::string> encode_icon(const Pixbuf& image) {
    if (!image) return std::nullopt;
    Pixbuf scaled(
        gdk_pixbuf_scale_simple(image.get(), kIconPixels, kIconPixels, GDK_INTERP_BILINEAR));
    if (!scaled) return std::nullopt;
    if (!gdk_pixbuf_get_has_alpha(scaled.get()))
        scaled.reset(gdk_pixbuf_add_alpha(scaled.get(), FALSE, 0, 0, 0));
    if (!scaled) return std::nullopt;
    gchar* buffer = nullptr;
    gsize size = 0;
    if (!gdk_pixbuf_save_to_buffer(scaled.get(), &buffer, &size, "png", nullptr, nullptr))
        return std::nullopt;
    std::string png(buffer, size);
    g_free(buffer);
    return png;
}

std::optional<std::string> read_whole(const std::string& file) {
    auto bytes = platform::read_whole_regular_file(file, kIconFileMaxBytes);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace

std::optional<std::string> icon_png_from_image(std::string_view image) {
    return encode_icon(decode(image, nullptr));
}

std::optional<std::string> draw_app_icon(std::string_view path) {
    const auto bundle = read_app_bundle(path);
    if (!bundle) return std::nullopt;
    const auto icon_file = bundle_icon_file(*bundle);
    if (!icon_file) return std::nullopt;
    const auto file = read_whole(*icon_file);
    if (!file) return std::nullopt;
    // The chosen PNG member alone is decoded: decoding only what the icon needs keeps the
    // main thread's work small even when the file also holds a 1,024-pixel image.
    if (const auto member = choose_icon_member(icns_members(*file))) {
        if (auto png = encode_icon(decode(member->data, "png"))) return png;
    }
    return encode_icon(decode(*file, nullptr));
}

}  // namespace vantorel::apps
