#pragma once

// Which Photos libraries the user keeps in the home folder, in the order they are listed, and
// which of them the system treats as its System Photo Library. Nothing here writes or keeps
// state. The same search is the safety list of the Trash command: only a path it returns may
// be moved to the Trash.
//
// On Linux there is no Photos application: libraries are looked for in the macOS layout under
// the home folder, which finds libraries copied from a Mac.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::photos {

/// The default library, relative to the home folder.
inline constexpr std::string_view kDefaultLibrary = "Pictures/Photos Library.photoslibrary";
/// The preference naming the System Photo Library, relative to the home folder.
inline constexpr std::string_view kLibraryPreference =
    "Library/Containers/com.apple.photolibraryd/Data/Library/Preferences/"
    "com.apple.photolibraryd.plist";
/// The preference's key; only a string value counts.
inline constexpr std::string_view kLibraryPreferenceKey = "SystemLibraryPath";

/// True when the last component of `path` (bytes) is an ordinary name with the extension
/// "photoslibrary" (any letter case, after a dot that is not the name's first byte) and the
/// entry itself, not following a final link, is a folder. An entry that cannot be examined is
/// no library.
[[nodiscard]] bool is_photos_library(std::string_view path);

/// The libraries in Pictures, in the home folder itself and in each real sub-folder of
/// Pictures, each once (paths compared by components); the default library first, the others
/// in path order (component by component, as bytes, a prefix first). Never fails: a folder
/// that cannot be listed contributes nothing.
[[nodiscard]] std::vector<std::string> find_photos_libraries(std::string_view home);

/// The preference's "SystemLibraryPath" (binary, XML or text property list), with a leading
/// "file://" removed and nothing else decoded; nothing when the file, the key or a string
/// value is missing.
[[nodiscard]] std::optional<std::string> system_photo_library_path(std::string_view home);

/// True when `a` and `b` name the same place: each resolved through symbolic links where that
/// succeeds (kept as given where it fails), then compared by components.
[[nodiscard]] bool same_path(std::string_view a, std::string_view b);

/// The System Photo Library test of `library`: the same place as the preference's path when
/// it gave one (`system_path`), else as the default library of `home`.
[[nodiscard]] bool is_system_library(std::string_view library,
                                     const std::optional<std::string>& system_path,
                                     std::string_view home);

/// The folder name without its extension ("Trip.2019.photoslibrary" gives "Trip.2019"; a
/// name whose only dot is its first byte is kept whole), as text; a path without an ordinary
/// last component gives its display name.
[[nodiscard]] std::string library_name(std::string_view path);

}  // namespace vantorel::photos
