#pragma once

// Application icons: the on-disk cache of drawn icons (one PNG per bundle path and Info.plist
// time), the data-URL text the page receives, and the drawing itself. Off macOS the drawing
// reads the bundle's own icon file (an ICNS file in Contents/Resources), decodes its best
// member and scales it to the icon size.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/bundle.h"
#include "base/error.h"
#include "base/hash.h"

namespace vantorel::apps {

/// Side of a drawn icon in pixels (32 points at double density).
inline constexpr int kIconPixels = 64;

/// The cache folder relative to the home folder, as the table of places writes it; the
/// platform's home-row layer places it (the XDG cache folder on Linux).
inline constexpr std::string_view kIconCacheRow = "Library/Caches/com.vantorel.mac/icons";

/// The largest cache file served. A drawn icon is a 64-pixel PNG of a few kilobytes: a larger
/// file was not written by this program and is drawn again.
inline constexpr std::size_t kCachedIconMaxBytes = std::size_t{1} << 20;

/// The largest bundle icon file read for drawing; a larger one gives no icon. Real icon files
/// hold a few megabytes at most.
inline constexpr std::size_t kIconFileMaxBytes = std::size_t{64} << 20;

using vantorel::fnv1a_64;

/// The cache key of a bundle: "{path}:{seconds}" with the modification time in whole seconds
/// since the Unix epoch, signed.
[[nodiscard]] std::string icon_cache_key(std::string_view path, std::int64_t modified_seconds);

/// The cache file name of a key: 16 lower-case hexadecimal digits of `fnv1a_64(key)` + ".png".
[[nodiscard]] std::string icon_cache_file_name(std::string_view key);

/// The icon cache folder for `home` (absolute).
[[nodiscard]] std::string icon_cache_folder(std::string_view home);

/// The cache file of the bundle at `path`, keyed by the modification time of its
/// Contents/Info.plist, or of the bundle folder itself when the property list cannot be
/// examined (links followed). Nothing when neither can be examined.
[[nodiscard]] std::optional<std::string> icon_cache_path(std::string_view home,
                                                         std::string_view path);

/// "data:image/png;base64," and `png` in standard Base64 with "=" padding.
[[nodiscard]] std::string base64_encode(std::string_view png);

/// Checks the path of an icon request: kind "invalid", "{} is not an app" unless it is
/// absolute and ends in a name (not "..") with the extension "app" in any ASCII case; kind
/// "not-found", "{} no longer exists" unless it names a folder (links followed).
[[nodiscard]] Result<void> check_icon_path(std::string_view path);

/// The bytes of a cache file; nothing when it cannot be read (a missing file is no error), when
/// it is no regular file (a named pipe, a device or a folder at its name is never waited on or
/// read) or when it holds more than `kCachedIconMaxBytes`.
[[nodiscard]] std::optional<std::string> read_cached_icon(const std::string& file);

/// Stores `png` as `file`: written under a temporary name in the same folder (created with
/// its parents) and renamed over `file`, so that a reader never sees a partly written file.
/// Failures cost only the caching and are not reported.
void store_cached_icon(const std::string& file, std::string_view png);

// ---------------------------------------------------------------------------------------
// The bundle's own icon file, read where the system's icon drawing is not available.

/// One member of an ICNS file: its four-character type and its data (a view into the file).
struct IcnsMember {
    std::string type;
    std::string_view data;
};

/// The chunk table of an ICNS file: every member in file order. Empty when `file` does not
/// begin with the "icns" header; a member whose length runs past the file ends the table.
[[nodiscard]] std::vector<IcnsMember> icns_members(std::string_view file);

/// The width in pixels of a PNG image, from its header; nothing when `data` is no PNG.
[[nodiscard]] std::optional<std::uint32_t> png_width(std::string_view data);

/// The PNG member drawn as the icon: the narrowest at least `kIconPixels` wide, else the
/// widest. Nothing when no member is a PNG image.
[[nodiscard]] std::optional<IcnsMember> choose_icon_member(const std::vector<IcnsMember>& members);

/// The icon file a bundle names, in its Contents/Resources: CFBundleIconFile taken as a plain
/// file name (".icns" added when it has no extension), else CFBundleIconName + ".icns".
/// Nothing when it names none, or only a name that is not a plain file name.
[[nodiscard]] std::optional<std::string> bundle_icon_file(const AppBundle& bundle);

/// Draws the icon of the bundle at `path` as a 64 by 64 pixel PNG. Nothing when the bundle
/// has no readable icon image. Runs on the main thread in the application.
[[nodiscard]] std::optional<std::string> draw_app_icon(std::string_view path);

/// Decodes `image` (any format the image library reads, the ICNS loader included), scales it
/// to 64 by 64 pixels with alpha and encodes it as PNG. Nothing when it cannot be decoded.
[[nodiscard]] std::optional<std::string> icon_png_from_image(std::string_view image);

}  // namespace vantorel::apps
