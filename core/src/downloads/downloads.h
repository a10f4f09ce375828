#pragma once

// The Downloads scan: every entry of the Downloads folder and the system installers in the
// Applications folder, each measured, dated by when it arrived and sorted into a kind by its
// extension. Nothing is removed here: the page hands chosen entries to the removal executor.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/progress.h"

namespace vantorel::downloads {

enum class DownloadKind : std::uint8_t {
    Installer,
    Archive,
    Video,
    Audio,
    Image,
    Document,
    Folder,
    Other,
};

/// "installer", "archive", "video", "audio", "image", "document", "folder", "other".
[[nodiscard]] std::string_view kind_text(DownloadKind kind);

/// The extensions of one kind, matched exactly after ASCII lower-casing. Installers are the
/// files that install software on this system (platform/file_kinds.h), looked at first.
struct KindExtensions {
    DownloadKind kind;
    std::string_view extensions;  // separated by single blanks
};
// clang-format off
inline constexpr std::array<KindExtensions, 5> kKindExtensions{{
    {DownloadKind::Archive, "zip rar tar tgz bz2 zst cab lzma 7z gz xz lz"},
    {DownloadKind::Video, "mp4 mov mkv avi m4v wmv flv webm"},
    {DownloadKind::Audio, "mp3 wav m4a aac aif ogg flac aiff opus"},
    {DownloadKind::Image, "jpg png gif tif psd raw cr2 cr3 nef arw dng svg jpeg heic heif webp tiff avif"},
    {DownloadKind::Document, "pdf doc xls ppt key txt csv rtf odt ods docx xlsx pptx epub md pages numbers"},
}};
// clang-format on

/// The prefix (case-sensitive) of the system installers' names in the Applications folder.
inline constexpr std::string_view kSystemInstallerPrefix = "Install macOS";

/// Entry names of the Downloads folder that are never listed.
inline constexpr std::array<std::string_view, 2> kIgnoredNames{".DS_Store", ".localized"};

struct DownloadItem {
    /// The entry's path as text.
    std::string path;
    std::string name;
    DownloadKind kind = DownloadKind::Other;
    std::uint64_t bytes = 0;
    /// The entry itself (not following a symbolic link) is a folder.
    bool is_directory = false;
    /// When it arrived (RFC 3339), from Spotlight's date added, else its creation time.
    std::optional<std::string> added_at;
    std::optional<std::string> modified_at;
    /// Whole days since it arrived (since it changed when that is unknown); 0 for the future.
    std::uint32_t age_days = 0;

    bool operator==(const DownloadItem&) const = default;
};

struct DownloadsScanResult {
    /// The Downloads folder as text.
    std::string folder;
    /// The Downloads folder is there but could not be listed: nothing for a refusal (the
    /// platform words say it), else why ("{strerror} (os error {n})"). Its items are then
    /// whatever was listed before the failure.
    std::optional<std::string> folder_unread;
    std::vector<DownloadItem> items;
    std::vector<DownloadItem> system_installers;
    /// Both lists together.
    std::uint64_t total_bytes = 0;
};

/// The kind of an entry named `name` (its last component counts): the extension "app" is an
/// installer, any other folder a folder, else the extension's kind, else other.
[[nodiscard]] DownloadKind download_kind(std::string_view name, bool is_directory);

/// Describes and measures `paths` in parallel (entries whose status cannot be read are left
/// out), dates added asked of Spotlight for all of them at once, `now` in Unix seconds; sorted
/// largest first, equal sizes in input order. Fails only as "cancelled" ("Cancelled").
[[nodiscard]] Result<std::vector<DownloadItem>> collect_download_items(
    const std::vector<std::string>& paths, std::int64_t now, const ProgressHandle& progress);

/// Where the scan looks: the Downloads folder and the Applications folder, already placed.
struct DownloadsPlaces {
    std::string downloads;
    std::string applications;
};

/// The places for the home folder `home` on this system.
[[nodiscard]] DownloadsPlaces downloads_places(std::string_view home);

/// Lists both places and collects their items; the last progress update counts the Downloads
/// items only, its bytes both lists.
[[nodiscard]] Result<DownloadsScanResult> scan_downloads(const DownloadsPlaces& places,
                                                         std::int64_t now,
                                                         const ProgressHandle& progress);

/// The body of `downloads_scan`: `scan_downloads` for the user's home folder, now.
[[nodiscard]] Result<DownloadsScanResult> downloads_scan_job(const ProgressHandle& progress);

}  // namespace vantorel::downloads
