/*
 * Builds the Downloads scan from two listings: the Downloads folder, minus the ignored names, and
 * the entries of the Applications folder that carry the system-installer prefix. For each list,
 * Spotlight is asked once for every path's date added. Each entry is then described and measured
 * in parallel into a DownloadItem whose kind comes from its extension and whose age counts from
 * its date added, its creation time or its modification time. Both lists are sorted largest first
 * and summed into one total.
 */
#include "downloads/downloads.h"

#include <sys/stat.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/paths.h"
#include "base/text.h"
#include "fsutil/dates.h"
#include "fsutil/folders.h"
#include "fsutil/measure.h"
#include "platform/env.h"
#include "platform/file_kinds.h"
#include "platform/file_times.h"
#include "platform/user_dirs.h"
#include "process/spotlight.h"

namespace vantorel::downloads {
namespace {

constexpr std::string_view kDateAdded = "kMDItemDateAdded";
constexpr std::int64_t kSecondsPerDay = 86'400;

// The lower-cased extension of the last component, or nothing (no ".", or only a leading one).
std::optional<std::string> extension_of(std::string_view name) {
    while (name.size() > 1 && name.ends_with('/')) name.remove_suffix(1);
    // Trailing slashes are stripped first, so "Tools/Foo.app/" becomes "Foo.app" and yields "app".
    // A bare "/" is left empty and has no extension.
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos)
        name = name.substr(slash + 1);
    if (name == "." || name == "..") return std::nullopt;
    const std::size_t dot = name.rfind('.');
    // A dot at position 0 is a hidden file's leading dot, so ".bashrc" has none. "a." yields an
    // empty extension, which download_kind treats as none.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return ascii_lower(lossy_utf8(name.substr(dot + 1)));
}

// Compares whole blank-separated words, so "gz" never matches inside "tgz". The loop runs until
// start passes size, so the last word is also tested.
bool listed_in(std::string_view extensions, std::string_view extension) {
    std::size_t start = 0;
    while (start <= extensions.size()) {
        std::size_t end = extensions.find(' ', start);
        if (end == std::string_view::npos) end = extensions.size();
        if (extensions.substr(start, end - start) == extension) return true;
        start = end + 1;
    }
    return false;
}

// Returns nothing when lstat fails, and the caller drops that entry. lstat does not follow links,
// so a link to a folder is not is_directory.
std::optional<DownloadItem> describe(const std::string& path,
                                     const std::optional<std::string>& spotlight_added,
                                     std::int64_t now, const ProgressHandle& progress) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    DownloadItem item;
    item.path = std::string(path);
    item.name = path_display_name(path);
    item.bytes = fsutil::measure_tree(path, progress).bytes;
    item.is_directory = S_ISDIR(status.st_mode);
    item.kind = download_kind(path, item.is_directory);
    item.added_at = spotlight_added;
    // The creation time stands in where Spotlight knows no date; a time at the epoch is none.
    if (!item.added_at)
        if (const auto born = platform::birth_time(path); born && *born >= 1)
            item.added_at = fsutil::unix_to_rfc3339(*born);
    // Age counts from the date added when it parses, else from the modification time. An item
    // added 3 days and 5 hours ago gives (259200 + 18000) / 86400 = 3.
    std::int64_t reference = status.st_mtime;
    if (item.added_at)
        if (const auto added = fsutil::rfc3339_to_unix(*item.added_at)) reference = *added;
    item.modified_at = fsutil::unix_to_rfc3339(status.st_mtime);
    // A negative now counts as 0. A reference at or after now leaves age_days at 0.
    const std::int64_t clamped_now = std::max<std::int64_t>(now, 0);
    if (clamped_now > reference)
        item.age_days = static_cast<std::uint32_t>((clamped_now - reference) / kSecondsPerDay);
    return item;
}

}  // namespace

std::string_view kind_text(DownloadKind kind) {
    switch (kind) {
        case DownloadKind::Installer:
            return "installer";
        case DownloadKind::Archive:
            return "archive";
        case DownloadKind::Video:
            return "video";
        case DownloadKind::Audio:
            return "audio";
        case DownloadKind::Image:
            return "image";
        case DownloadKind::Document:
            return "document";
        case DownloadKind::Folder:
            return "folder";
        case DownloadKind::Other:
            return "other";
    }
    return "other";
}

// Order matters. "app" wins even for a folder, any other folder is Folder whatever its name, and
// the platform's installer list is checked before the kind table.
DownloadKind download_kind(std::string_view name, bool is_directory) {
    const std::optional<std::string> extension = extension_of(name);
    if (extension == "app") return DownloadKind::Installer;
    if (is_directory) return DownloadKind::Folder;
    if (!extension || extension->empty()) return DownloadKind::Other;
    if (listed_in(platform::installer_extensions(), *extension)) return DownloadKind::Installer;
    for (const KindExtensions& row : kKindExtensions)
        if (listed_in(row.extensions, *extension)) return row.kind;
    return DownloadKind::Other;
}

Result<std::vector<DownloadItem>> collect_download_items(const std::vector<std::string>& paths,
                                                         std::int64_t now,
                                                         const ProgressHandle& progress) {
    TRY(progress.check_cancelled());
    // Dates added for the whole list at once, before the parallel measuring starts. The
    // metadata tool only reads: a stop ends it.
    const std::vector<std::optional<std::string>> added =
        process::spotlight_date(paths, kDateAdded, progress.cancel_flag());
    TRY(progress.check_cancelled());
    // One slot per path, written only by its own task, so the listing order survives.
    std::vector<std::optional<DownloadItem>> slots(paths.size());
    tbb::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t i) {
        // When Spotlight returned fewer dates than there are paths, the rest get none and fall
        // back to the birth time.
        slots[i] = describe(paths[i], i < added.size() ? added[i] : std::nullopt, now, progress);
    });
    TRY(progress.check_cancelled());
    std::vector<DownloadItem> items;
    // Entries whose lstat failed leave an empty slot and drop out here.
    for (std::optional<DownloadItem>& slot : slots)
        if (slot) items.push_back(std::move(*slot));
    // A stable sort keeps listing order among equal sizes.
    std::stable_sort(items.begin(), items.end(), [](const DownloadItem& a, const DownloadItem& b) {
        return a.bytes > b.bytes;
    });
    return items;
}

DownloadsPlaces downloads_places(std::string_view home) {
    return {.downloads = platform::downloads_folder(home),
            .applications = platform::system_location("/Applications")};
}

Result<DownloadsScanResult> scan_downloads(const DownloadsPlaces& places, std::int64_t now,
                                           const ProgressHandle& progress) {
    progress.phase("listing");
    DownloadsScanResult result;
    fsutil::CheckedListing listed = fsutil::list_dir_checked(places.downloads);
    // A refusal (EACCES or EPERM) stores an empty string and any other error its text. Entries
    // listed before the error are still scanned.
    if (const int error = listed.error; error != 0)
        result.folder_unread =
            error == EACCES || error == EPERM ? std::string() : os_error_text(error);
    std::vector<std::string> entries;
    for (std::string& entry : listed.entries) {
        const std::string_view name = last_name(entry);
        if (std::find(kIgnoredNames.begin(), kIgnoredNames.end(), name) == kIgnoredNames.end())
            entries.push_back(std::move(entry));
    }
    result.items = TRY(collect_download_items(entries, now, progress));

    std::vector<std::string> installers;
    for (std::string& entry : fsutil::list_dir(places.applications))
        if (last_name(entry).starts_with(kSystemInstallerPrefix))
            installers.push_back(std::move(entry));
    result.system_installers = TRY(collect_download_items(installers, now, progress));

    result.folder = std::string(places.downloads);
    for (const DownloadItem& item : result.items) result.total_bytes += item.bytes;
    for (const DownloadItem& item : result.system_installers) result.total_bytes += item.bytes;
    // done and total count only the Downloads items, while bytes covers both lists.
    progress.emit({.phase = "done",
                   .done = result.items.size(),
                   .total = result.items.size(),
                   .bytes = result.total_bytes,
                   .current = std::nullopt});
    return result;
}

Result<DownloadsScanResult> downloads_scan_job(const ProgressHandle& progress) {
    // Unix seconds from the system clock. A clock set before the epoch gives a negative value,
    // which describe clamps to 0.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    return scan_downloads(downloads_places(platform::home_or_no_home()), now, progress);
}

}  // namespace vantorel::downloads
