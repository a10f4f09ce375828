#pragma once

// What a Photos library's own database tells: how many photos and videos it holds, how many
// iCloud holds, what exists only on this Mac and what waits in Recently Deleted. The live
// database is never opened: its files are copied into a private folder, the copy is opened
// read-only, a few aggregate queries run, and the folder goes again before the call returns.
// The schema belongs to another program and changes between its versions: the tables and
// columns are looked up first and every query is built only from what was found; a figure
// that cannot be asked stays absent.
//
// Safety rules (stated again at the checks in database.cpp):
//  - the private folder is made 0700 and never taken over: when anything stands at its name,
//    another clock reading names another;
//  - copies are created exclusively, never through a symbolic link;
//  - the folder is removed without following links;
//  - queries are built from this file's constants only; the one bound value is a table name.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/progress.h"

struct sqlite3;

namespace vantorel::photos {

/// How far the reading of one library got. Sent to the page by name.
enum class LibraryStatus : std::uint8_t {
    Ok = 0,
    /// The library folder could not be listed: the system refused access.
    NeedsFullDiskAccess = 1,
    /// Anything else up to the first query failed.
    DatabaseUnreadable = 2,
};

/// "ok", "needs-full-disk-access" or "database-unreadable".
[[nodiscard]] std::string_view status_text(LibraryStatus status);

/// The eight figures; each absent when it could not be asked. Assets are photos and videos;
/// bytes are the originals' data lengths as the database records them.
struct PhotosCloudCounts {
    /// Assets not in Recently Deleted.
    std::optional<std::uint64_t> total_assets;
    /// Of those, the assets iCloud holds.
    std::optional<std::uint64_t> cloud_assets;
    /// `total_assets` minus `cloud_assets`, never below 0.
    std::optional<std::uint64_t> local_only_assets;
    /// Assets with an original on this Mac that iCloud also holds.
    std::optional<std::uint64_t> offloadable_assets;
    std::optional<std::uint64_t> offloadable_bytes;
    /// Bytes of originals on this Mac that iCloud does not hold.
    std::optional<std::uint64_t> local_only_bytes;
    std::optional<std::uint64_t> recently_deleted_assets;
    /// Bytes of the originals of those assets kept on this Mac.
    std::optional<std::uint64_t> recently_deleted_bytes;

    bool operator==(const PhotosCloudCounts&) const = default;
};

/// The reading of one library.
struct DatabaseFindings {
    LibraryStatus status = LibraryStatus::Ok;
    PhotosCloudCounts counts;
    /// Whether iCloud Photos looks on for the library.
    bool icloud_enabled = false;

    bool operator==(const DatabaseFindings&) const = default;
};

/// The prefix of every private folder's name: "vantorel-photos-{pid}-{nanoseconds}".
inline constexpr std::string_view kPrivateFolderPrefix = "vantorel-photos-";

/// Wall-clock reading in nanoseconds since 1970 (0 before it); tests inject their own.
using WallClockNs = std::uint64_t (*)();
[[nodiscard]] std::uint64_t wall_clock_ns();

/// A private folder that exists for as long as the object: made 0700 inside `parent`, and
/// removed with everything in it (never following a link) when the object goes.
class PrivateFolder {
public:
    PrivateFolder(int parent_fd, int fd, std::string parent, std::string name);
    ~PrivateFolder();
    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    PrivateFolder& operator=(PrivateFolder&&) = delete;

    /// The folder's open descriptor.
    [[nodiscard]] int fd() const { return fd_; }
    /// The folder's path.
    [[nodiscard]] std::string path() const;
    [[nodiscard]] const std::string& name() const { return name_; }

private:
    int parent_fd_ = -1;
    int fd_ = -1;
    std::string parent_;
    std::string name_;
};

/// Makes "vantorel-photos-{pid}-{clock}" in `parent` (created with its missing parents).
/// Whatever already stands at a name (a folder, a file, a link) is left alone and the next
/// clock reading (at least one above the last) names another folder, up to 64 tries. Gives
/// the error number of the failing call.
[[nodiscard]] std::expected<PrivateFolder, int> make_private_folder(std::string_view parent,
                                                                    WallClockNs clock);

/// Reads the library's database through a private copy in the temporary-files folder. Never
/// fails: a library folder the system refuses to list is `NeedsFullDiskAccess`; any other
/// failure up to the first query is `DatabaseUnreadable` with every figure absent; a failing
/// query leaves only its figure absent. The copy sends throttled "reading" updates (`bytes`:
/// how far into the database files it has come) and stops at the next piece once `progress`
/// is cancelled, which then also gives `DatabaseUnreadable`.
[[nodiscard]] DatabaseFindings analyze_photos_database(
    std::string_view library, const ProgressHandle& progress = ProgressHandle::silent(),
    WallClockNs clock = &wall_clock_ns);

/// True when `table` exists; false also on any failure.
[[nodiscard]] bool sqlite_table_exists(sqlite3* db, std::string_view table);

/// The column names of `table` (a constant of the program: it is put into the statement
/// unchanged); empty on failure, what was read so far when stepping fails.
[[nodiscard]] std::set<std::string> sqlite_table_columns(sqlite3* db, std::string_view table);

/// Column 0 of the first row of `sql` (which must take no parameters): NULL and negative
/// integers give 0; no row, a failure or a value that is no integer gives nothing.
[[nodiscard]] std::optional<std::uint64_t> query_integers(sqlite3* db, std::string_view sql);

}  // namespace vantorel::photos
