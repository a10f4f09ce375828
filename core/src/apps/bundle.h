#pragma once

// What an application bundle says about itself: one `AppBundle` record per ".app" folder,
// read from its Contents/Info.plist. Every part of the applications area reads bundles here.

#include <optional>
#include <string>
#include <string_view>

namespace vantorel::apps {

/// One application bundle. Text read from the property list is trimmed of Unicode white
/// space and never empty (empty after trimming counts as absent); a key counts only when its
/// value is a string.
struct AppBundle {
    /// The path exactly as given to `read_app_bundle` (bytes).
    std::string path;
    /// The file name without its last extension, as text (invalid UTF-8 replaced).
    std::string file_stem;
    /// CFBundleDisplayName, else CFBundleName, else `file_stem`; never empty.
    std::string name;
    std::optional<std::string> bundle_name;
    std::optional<std::string> bundle_id;
    std::optional<std::string> short_version;
    std::optional<std::string> build_version;
    /// Display text of LSApplicationCategoryType (`app_category_name`).
    std::optional<std::string> category;
    std::optional<std::string> icon_file;
    std::optional<std::string> icon_name;
    std::optional<std::string> executable;
    /// Contents/_MASReceipt/receipt is a regular file (links followed).
    bool has_store_receipt = false;
    /// `is_system_app` of `path`.
    bool is_system = false;
    bool operator==(const AppBundle&) const = default;
};

/// True when the last component of `path` has the extension "app" in any ASCII case
/// ("Foo.app", "Foo.APP"; ".app" has no extension).
[[nodiscard]] bool has_app_extension(std::string_view path);

/// The bundle at `path`, or nothing when the name has no "app" extension or the path (links
/// followed) is no folder. An unreadable or unparsable Info.plist gives a record named after
/// the file. Reads only; safe from any number of threads.
[[nodiscard]] std::optional<AppBundle> read_app_bundle(std::string_view path);

/// "public.app-category.<rest>" as display text: "Graphics & Design" and two more from a
/// table, else the rest's "-"-separated pieces with their first letters upper-cased, joined by
/// blanks. Nothing without the prefix or without a piece.
[[nodiscard]] std::optional<std::string> app_category_name(std::string_view type);

/// True when `path`, resolved through links when that succeeds, lies under "/System" (by
/// whole components), or under the system layer's "/System" when a system root is set.
[[nodiscard]] bool is_system_app(std::string_view path);

}  // namespace vantorel::apps
