#pragma once

// What the archive's two commands share: the compression choice, the checks of the folder to
// archive and of the file name, the date stamp and the suggested file name, and the error rule
// of the zip reader.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantorel::archive {

/// How file data is compressed.
enum class Level : std::uint8_t { Store, Fast, Balanced, Small };

/// The Deflate level of `level`: 0 for Store, 1, 6 or 9.
[[nodiscard]] int deflate_level(Level level);

/// Extensions of files that are already compressed; such files are stored as they are.
/// Compared without regard to ASCII case.
inline constexpr std::array<std::string_view, 37> kStoredExtensions = {
    "7z",  "aac",  "avif", "br",      "bz2",  "dmg",  "docx",  "epub", "flac", "gif",
    "gz",  "heic", "heif", "jar",     "jpeg", "jpg",  "key",   "m4a",  "m4v",  "mkv",
    "mov", "mp3",  "mp4",  "numbers", "ogg",  "opus", "pages", "png",  "pptx", "rar",
    "tgz", "webm", "webp", "xlsx",    "xz",   "zip",  "zst",
};

/// True when the name's extension (after its last "."; a name whose only dot is its first
/// byte has none) is one of `kStoredExtensions`.
[[nodiscard]] bool is_stored_extension(std::string_view file_name);

/// The folder to archive or measure: an absolute path to a readable folder (links followed).
/// Fails "invalid" with "{} is not a full path to a folder" (empty or relative) or
/// "not-found" with "{} is not a folder Vantorel can read" (missing, refused, not a folder, or
/// holding a NUL byte, which no file-system call can take). The path is returned as given.
[[nodiscard]] Result<std::string> check_folder_path(std::string_view path);

/// The folder an archive is written into: an absolute path to a folder (links followed).
/// Fails "not-found" with "{} is not a folder Vantorel can write to" (empty, relative,
/// missing, not a folder, or holding a NUL byte). Whether it is writable is not tested.
[[nodiscard]] Result<void> check_destination_folder(std::string_view path);

/// The archive's file name: Unicode white space trimmed, ".zip" added unless it already ends
/// so in any ASCII case. Fails "invalid" for an empty name, one that begins with ".", or one
/// holding "/", ":" or a NUL byte.
[[nodiscard]] Result<std::string> check_archive_file_name(std::string_view name);

/// Today in the local time zone as "%Y-%m-%d".
[[nodiscard]] std::string local_date_stamp();

/// How many names a suggestion tries at most in one folder.
inline constexpr std::uint64_t kMaxNameProbes = 100'000;

/// "{base} {date}.zip"; with a folder, the first of that and "{base} {date} {n}.zip"
/// (n = 2, 3, ...) that nothing stands at (a dangling link counts as taken). A folder that
/// holds a NUL byte names no place to look: the first form is given. The search gives up after
/// `kMaxNameProbes` names (a file system that answers every name as taken), giving the last.
[[nodiscard]] std::string suggested_archive_name(std::string_view base, std::string_view date,
                                                 const std::optional<std::string>& folder);

/// `name` without every trailing ".zip", then every trailing ".ZIP" (exact case only).
[[nodiscard]] std::string strip_zip_suffixes(std::string_view name);

/// The name the top folder carries inside the archive (bytes) and in the estimate: the last
/// component of `source` when that is a plain name, else the last component of its canonical
/// path, so that "/x/.." is named after the folder it means; the display name of the path when
/// neither gives one.
[[nodiscard]] std::string source_top_name(std::string_view source);

/// MS-DOS date and time (date in the high 16 bits) of `seconds` in the local time zone;
/// 1980-01-01 00:00:00 for a time outside 1980..2107 or one that cannot be converted.
[[nodiscard]] std::uint32_t dos_date_time(std::int64_t seconds);

}  // namespace vantorel::archive
