/*
 * Builds icon fixtures with gdk-pixbuf: solid PNG images, ICNS containers of big-endian,
 * length-prefixed members, a bundle folder with its Info.plist and icon file, and a PNG decoded
 * down to its size and centre colour.
 */
#include "support/icns.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fstream>

namespace vantorel::testing {
namespace {

void put_u32(std::string& out, std::uint32_t value) {
    // Big-endian, highest byte first: 0x00000074 gives the bytes 00 00 00 74.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

}  // namespace

std::string solid_png(int side, std::uint32_t rgba) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side);
    // gdk_pixbuf_fill takes the colour as 0xRRGGBBAA, the same order this function's argument
    // uses; the pixbuf has an alpha channel and 8 bits per sample.
    gdk_pixbuf_fill(pixbuf, rgba);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    std::string png(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return png;
}

std::string icns_file(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string body;
    for (const auto& [type, data] : members) {
        // A type longer than four characters is cut to four; a shorter one is not padded.
        body += type.substr(0, 4);
        // The length counts the 8 bytes of type and length as well: a 100-byte member is written
        // with 108, and a file holding only that member with 116.
        put_u32(body, static_cast<std::uint32_t>(data.size() + 8));
        body += data;
    }
    std::string file = "icns";
    put_u32(file, static_cast<std::uint32_t>(body.size() + 8));
    return file + body;
}

void write_icon_bundle(const std::filesystem::path& bundle,
                       const std::optional<std::string>& icon_file,
                       const std::optional<std::string>& icon) {
    std::filesystem::create_directories(bundle / "Contents/Resources");
    std::string plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<plist version=\"1.0\"><dict><key>CFBundleName</key><string>" +
        bundle.stem().string() + "</string>";
    if (icon_file) plist += "<key>CFBundleIconFile</key><string>" + *icon_file + "</string>";
    plist += "</dict></plist>\n";
    std::ofstream(bundle / "Contents/Info.plist", std::ios::binary) << plist;
    if (icon) {
        std::string name = icon_file.value_or("AppIcon.icns");
        // An icon_file of "AppIcon" is written as "AppIcon.icns" while the plist keeps "AppIcon";
        // "icon.png" is kept as it is.
        if (std::filesystem::path(name).extension().empty()) name += ".icns";
        std::ofstream(bundle / "Contents/Resources" / name, std::ios::binary) << *icon;
    }
}

std::optional<DecodedImage> decode_png(const std::string& png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    const bool written =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                nullptr) != FALSE;
    const bool ok = gdk_pixbuf_loader_close(loader, nullptr) != FALSE && written;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    std::optional<DecodedImage> image;
    if (pixbuf) {
        image = DecodedImage{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), 0};
        const int channels = gdk_pixbuf_get_n_channels(pixbuf);
        const guchar* pixel = gdk_pixbuf_read_pixels(pixbuf) +
                              (image->height / 2) * gdk_pixbuf_get_rowstride(pixbuf) +
                              (image->width / 2) * channels;
        std::uint32_t colour = 0;
        // Channels are packed first to last; a three-channel image has no alpha, which reads as
        // 0xff, so an opaque red RGB image gives 0xff0000ff.
        for (int c = 0; c < 4; ++c) colour = (colour << 8) | (c < channels ? pixel[c] : 0xff);
        image->centre = colour;
    }
    // The pixbuf belongs to the loader, so everything needed from it is read before the loader is
    // released.
    g_object_unref(loader);
    return image;
}

}  // namespace vantorel::testing
