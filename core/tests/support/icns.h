#pragma once

// Application bundles with icon files, built in the test: solid-colour PNG images, ICNS files
// made of chosen members, and a bundle naming its icon file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::testing {

/// A PNG image of `side` by `side` pixels, every pixel the colour 0xRRGGBBAA.
[[nodiscard]] std::string solid_png(int side, std::uint32_t rgba);

/// An ICNS file holding `members` ({type, data}) in order.
[[nodiscard]] std::string icns_file(
    const std::vector<std::pair<std::string, std::string>>& members);

/// Writes the bundle `bundle` (created with its parents): a Contents/Info.plist naming
/// `icon_file` as CFBundleIconFile when given, and, when `icon` is given, Contents/Resources/
/// `icon_file` (or "AppIcon.icns") holding it.
void write_icon_bundle(const std::filesystem::path& bundle,
                       const std::optional<std::string>& icon_file,
                       const std::optional<std::string>& icon);

/// Decodes `png`: {width, height, colour 0xRRGGBBAA of the centre pixel}; nothing when it is
/// no image.
struct DecodedImage {
    int width = 0;
    int height = 0;
    std::uint32_t centre = 0;
};
[[nodiscard]] std::optional<DecodedImage> decode_png(const std::string& png);

}  // namespace vantorel::testing
