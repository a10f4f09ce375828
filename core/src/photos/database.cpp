/*
 * Reads figures about a Photos library from a private copy of its SQLite database.
 * analyze_photos_database first checks that the library folder can be listed, then makes a 0700
 * folder in the temporary-files folder with make_private_folder. It copies the database and its
 * "-wal" and "-shm" companions into that folder, reporting progress and honouring cancellation,
 * opens the copy read-only and hands the connection to read_counts. read_counts uses
 * sqlite_table_exists and sqlite_table_columns to learn which asset table and columns exist, and
 * builds each COUNT or SUM query from those alone, running it through query_integers or query_two.
 * Statement and Connection own the SQLite handles, and PrivateFolder's destructor removes the copy
 * after the connection closes.
 */
#include "photos/database.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "base/paths.h"
#include "base/text.h"
#include "fsutil/delete.h"
#include "platform/env.h"
#include "platform/file_copy.h"

namespace vantorel::photos {
namespace {

constexpr std::string_view kDatabaseFile = "Photos.sqlite";
// SQLite's write-ahead log and shared-memory files. Copying them with the main file keeps changes
// not yet checkpointed into the main file in the copy.
constexpr std::array<std::string_view, 2> kCompanions{"-wal", "-shm"};
// With this timeout, a statement that meets a lock retries for up to 5 seconds before failing with
// SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 5000;
// make_private_folder tries this many names before giving up with EEXIST.
constexpr int kFolderTries = 64;
// The first release of the library that takes SQLITE_OPEN_EXRESCODE.
constexpr int kExtendedCodesFlagVersion = 3'037'000;

// The schema's names the queries use; nothing else of it is read.
constexpr std::string_view kAssetTable = "ZASSET";
// The fallback asset table: read_counts uses it only when ZASSET is absent.
constexpr std::string_view kGenericAssetTable = "ZGENERICASSET";
constexpr std::string_view kResourceTable = "ZINTERNALRESOURCE";

// An always-true condition put in place of a missing column, so the query templates keep their
// shape. With no ZTRASHEDSTATE, for example, the filter becomes "1 = 1" and every asset counts.
constexpr std::string_view kAlways = "1 = 1";

// Owns one prepared statement for its scope and holds null when preparing failed. Callers
// therefore test ready() before stepping.
class Statement {
public:
    Statement(sqlite3* db, std::string_view sql) {
        // The explicit byte length lets a view without a terminating NUL be compiled. The tail
        // pointer is null, so only the first statement in `sql` is compiled.
        if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), 0, &stmt_, nullptr) !=
            SQLITE_OK) {
            // sqlite3_finalize does nothing on a null handle, so this covers whatever the failed
            // prepare left.
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
        }
    }
    ~Statement() {
        if (stmt_ != nullptr) {
            sqlite3_reset(stmt_);
            sqlite3_finalize(stmt_);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    [[nodiscard]] sqlite3_stmt* get() const { return stmt_; }
    /// Prepared, and taking exactly `count` parameters.
    [[nodiscard]] bool ready(int count) const {
        // Comparing the parameter count makes a statement whose placeholders differ from what the
        // caller binds count as not ready.
        return stmt_ != nullptr && sqlite3_bind_parameter_count(stmt_) == count;
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Opens a database read-only for its scope; get() is null when opening failed. NOMUTEX drops
// SQLite's per-connection locking, so a Connection must not be used from two threads at once.
class Connection {
public:
    explicit Connection(const std::string& path) {
        int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
        // Libraries older than 3.37.0 do not know the flag and get extended codes turned on
        // after opening instead.
        const bool flag_known = sqlite3_libversion_number() >= kExtendedCodesFlagVersion;
        if (flag_known) flags |= SQLITE_OPEN_EXRESCODE;
        // sqlite3_open_v2 can hand back a handle even when it fails, and that handle must still be
        // closed; closing null does nothing.
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            sqlite3_close(db_);
            db_ = nullptr;
            return;
        }
        if (!flag_known) sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    }
    // Every Statement lives only inside a helper call, so all are finalized before this close,
    // which would otherwise fail with statements still open.
    ~Connection() { sqlite3_close(db_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    [[nodiscard]] sqlite3* get() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// One column of the current row: NULL and negative integers give 0; not an integer, nothing.
std::optional<std::uint64_t> integer_column(sqlite3_stmt* stmt, int column) {
    // A column beyond the row's width gives nothing rather than a read out of range.
    if (sqlite3_column_count(stmt) <= column) return std::nullopt;
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_NULL:
            return 0;
        case SQLITE_INTEGER: {
            const sqlite3_int64 value = sqlite3_column_int64(stmt, column);
            // SUM over no rows gives NULL, which becomes 0 above, and a negative value such as -5
            // also becomes 0.
            return value < 0 ? 0 : static_cast<std::uint64_t>(value);
        }
        default:
            return std::nullopt;
    }
}

// The two columns of the first row of a query without parameters; both absent on failure.
std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> query_two(
    sqlite3* db, std::string_view sql) {
    const Statement statement(db, sql);
    // Both values come from one step, so a SUM and a COUNT over the same rows are read in a single
    // pass.
    if (!statement.ready(0) || sqlite3_step(statement.get()) != SQLITE_ROW) return {};
    return {integer_column(statement.get(), 0), integer_column(statement.get(), 1)};
}

bool is_folder_following_links(const std::string& path) {
    struct stat info {};
    // stat follows links, so a "resources/cpl" that is a link to a folder also counts.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool icloud_folder_present(std::string_view library) {
    return is_folder_following_links(join_path(library, "resources/cpl"));
}

// Every figure is absent; only the iCloud folder check is still answered, from the file system.
DatabaseFindings unreadable(std::string_view library) {
    return {LibraryStatus::DatabaseUnreadable, {}, icloud_folder_present(library)};
}

// Creates the missing folders leading to `path` (not `path`'s own last component checks: the
// folder itself is made by the caller).
int make_parents(const std::string& path) {
    // Builds the path from the root one component at a time. "/tmp/a/b" makes "/tmp", "/tmp/a" and
    // then "/tmp/a/b", and EEXIST counts as success. The errno of the first other failure is
    // returned.
    std::string built;
    for (const std::string_view component : path_components(path)) {
        built += '/';
        built += component;
        if (::mkdir(built.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    }
    return 0;
}

// The figures of steps 7 to 10, from an open copy.
PhotosCloudCounts read_counts(sqlite3* db) {
    PhotosCloudCounts counts;
    // The asset table is chosen first; with neither table present, every figure stays absent.
    std::string_view assets;
    if (sqlite_table_exists(db, kAssetTable))
        assets = kAssetTable;
    else if (sqlite_table_exists(db, kGenericAssetTable))
        assets = kGenericAssetTable;
    else
        return counts;

    // Every query below is assembled from the constants of this file and the column names
    // found; no text of the database itself ever enters a statement.
    const std::set<std::string> columns = sqlite_table_columns(db, assets);
    // Each optional column becomes a real condition or kAlways, so the same query text works
    // whether the schema has the column or not.
    const bool has_trashed = columns.contains("ZTRASHEDSTATE");
    const std::string not_trashed = has_trashed ? "a.ZTRASHEDSTATE = 0" : std::string(kAlways);
    const std::string unpublished = columns.contains("ZCLOUDBATCHPUBLISHDATE")
                                        ? "a.ZCLOUDBATCHPUBLISHDATE IS NULL"
                                        : std::string(kAlways);
    // Every count shares the unpublished filter and adds its own condition. A failing statement
    // leaves that one figure absent.
    const auto count_where = [&](std::string_view condition) {
        return query_integers(db, fmt::format("SELECT COUNT(*) FROM {} a WHERE {} AND {}", assets,
                                              unpublished, condition));
    };

    counts.total_assets = count_where(not_trashed);
    if (columns.contains("ZCLOUDLOCALSTATE")) {
        counts.cloud_assets =
            count_where(fmt::format("{} AND a.ZCLOUDLOCALSTATE = 1", not_trashed));
        // Computed only when both counts are known. The difference stops at 0, so 90 total and 100
        // in the cloud give 0 local-only rather than a wrapped-around value.
        if (counts.total_assets && counts.cloud_assets)
            counts.local_only_assets = *counts.total_assets > *counts.cloud_assets
                                           ? *counts.total_assets - *counts.cloud_assets
                                           : 0;
    } else if (columns.contains("ZCLOUDASSETGUID")) {
        // Here cloud membership is read from a non-null cloud GUID, and local_only_assets stays
        // absent.
        counts.cloud_assets =
            count_where(fmt::format("{} AND a.ZCLOUDASSETGUID IS NOT NULL", not_trashed));
    }
    // Trashed assets are counted without the not_trashed filter, which would exclude them all.
    if (has_trashed) counts.recently_deleted_assets = count_where("a.ZTRASHEDSTATE = 1");

    if (!sqlite_table_exists(db, kResourceTable)) return counts;
    const std::set<std::string> resource = sqlite_table_columns(db, kResourceTable);
    if (resource.empty()) return counts;
    std::vector<std::string_view> originals;
    // Either marker column identifies an original resource; with both present, a row matching
    // either counts, since they are joined with OR below.
    if (resource.contains("ZRECIPEID")) originals.push_back("r.ZRECIPEID = 0");
    if (resource.contains("ZDATASTORESUBTYPE")) originals.push_back("r.ZDATASTORESUBTYPE = 1");
    if (originals.empty()) return counts;
    // Every query built from `from` uses these three columns, so without any one of them no
    // resource figure is asked.
    if (!resource.contains("ZASSET") || !resource.contains("ZDATALENGTH") ||
        !resource.contains("ZLOCALAVAILABILITY"))
        return counts;
    const std::string_view store_class =
        resource.contains("ZDATASTORECLASSID") ? "r.ZDATASTORECLASSID = 0" : kAlways;
    // The shared tail selects original resources stored locally, joined to their asset and
    // filtered by store class and publish date. Each caller appends its own AND conditions.
    const std::string from = fmt::format(
        "FROM {} r JOIN {} a ON r.ZASSET = a.Z_PK WHERE ({}) AND {} AND {} AND "
        "r.ZLOCALAVAILABILITY = 1",
        kResourceTable, assets, fmt::join(originals, " OR "), store_class, unpublished);

    if (resource.contains("ZREMOTEAVAILABILITY")) {
        // SUM adds bytes per resource row while COUNT DISTINCT counts each asset once: an asset
        // with two originals adds both lengths but counts as one asset.
        const auto [bytes, assets_count] = query_two(
            db, fmt::format("SELECT SUM(r.ZDATALENGTH), COUNT(DISTINCT r.ZASSET) {} AND {} AND "
                            "r.ZREMOTEAVAILABILITY = 1",
                            from, not_trashed));
        counts.offloadable_bytes = bytes;
        counts.offloadable_assets = assets_count;
        // COALESCE turns a NULL remote availability into 0, so such rows count as local-only bytes
        // instead of falling out of the != comparison.
        counts.local_only_bytes =
            query_integers(db, fmt::format("SELECT SUM(r.ZDATALENGTH) {} AND {} AND "
                                           "COALESCE(r.ZREMOTEAVAILABILITY, 0) != 1",
                                           from, not_trashed));
    }
    // Trashed bytes need only ZTRASHEDSTATE, not ZREMOTEAVAILABILITY, and deliberately skip
    // not_trashed.
    if (has_trashed)
        counts.recently_deleted_bytes = query_integers(
            db, fmt::format("SELECT SUM(r.ZDATALENGTH) {} AND a.ZTRASHEDSTATE = 1", from));
    return counts;
}

}  // namespace

std::string_view status_text(LibraryStatus status) {
    switch (status) {
        case LibraryStatus::Ok:
            return "ok";
        case LibraryStatus::NeedsFullDiskAccess:
            return "needs-full-disk-access";
        case LibraryStatus::DatabaseUnreadable:
            return "database-unreadable";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "database-unreadable";
}

std::uint64_t wall_clock_ns() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A clock set before 1970 gives a negative count, which reads as 0.
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

PrivateFolder::PrivateFolder(int parent_fd, int fd, std::string parent, std::string name)
    : parent_fd_(parent_fd), fd_(fd), parent_(std::move(parent)), name_(std::move(name)) {}

// The moved-from object is left with -1 descriptors, so its destructor neither closes nor removes
// anything.
PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : parent_fd_(std::exchange(other.parent_fd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      parent_(std::move(other.parent_)),
      name_(std::move(other.name_)) {}

// The folder's own descriptor is closed first; removal then goes through the parent descriptor.
PrivateFolder::~PrivateFolder() {
    if (fd_ >= 0) ::close(fd_);
    if (parent_fd_ < 0) return;
    // Removed relative to the open parent, never following a link; a failure is ignored.
    (void)fsutil::delete_entry(parent_fd_, name_);
    ::close(parent_fd_);
}

std::string PrivateFolder::path() const {
    return join_path(parent_, name_);
}

std::expected<PrivateFolder, int> make_private_folder(std::string_view parent, WallClockNs clock) {
    const std::string folder(parent);
    // C calls would cut a path short at an embedded NUL, so such a path is refused with EINVAL.
    if (folder.find('\0') != std::string::npos) return std::unexpected(EINVAL);
    if (const int error = make_parents(folder); error != 0) return std::unexpected(error);
    // All later steps work relative to this descriptor, so a rename of the parent's path after
    // this point does not move where the folder is made.
    UniqueFd parent_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd.valid()) return std::unexpected(errno);
    const auto pid = static_cast<long long>(::getpid());
    std::uint64_t last = 0;
    for (int attempt = 0; attempt < kFolderTries; ++attempt) {
        std::uint64_t reading = clock();
        // Readings must rise: a clock that returns 500 twice gives 500 and then 501, so each try
        // names a new folder even when the clock is coarse or stopped.
        if (attempt > 0 && reading <= last) reading = last + 1;
        last = reading;
        std::string name = fmt::format("{}{}-{}", kPrivateFolderPrefix, pid, reading);
        // mkdir never takes over what stands at the name (a folder, a file or a link, followed
        // or not): it fails with EEXIST and the next reading names another folder. 0700: no
        // one else may put a database of their own into it.
        if (::mkdirat(parent_fd.get(), name.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(errno);
        }
        // O_NOFOLLOW refuses a link at the name, so the descriptor refers to the folder itself and
        // not to whatever a link points to.
        const int fd = ::openat(parent_fd.get(), name.c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // errno is saved before unlinkat, which may change it, and the empty folder just made
            // is removed again.
            const int error = errno;
            ::unlinkat(parent_fd.get(), name.c_str(), AT_REMOVEDIR);
            return std::unexpected(error);
        }
        // Ownership of the parent descriptor passes to the PrivateFolder, which closes it after
        // removing the folder.
        return PrivateFolder(parent_fd.release(), fd, folder, std::move(name));
    }
    // Every one of the 64 names was taken.
    return std::unexpected(EEXIST);
}

bool sqlite_table_exists(sqlite3* db, std::string_view table) {
    const Statement statement(
        db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
    if (!statement.ready(1)) return false;
    // The table name is the one value ever bound; SQLite keeps its own copy.
    if (sqlite3_bind_text64(statement.get(), 1, table.data(), table.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8) != SQLITE_OK)
        return false;
    if (sqlite3_step(statement.get()) != SQLITE_ROW) return false;
    const auto count = integer_column(statement.get(), 0);
    // A present table gives a count of 1; a count of 0 or a non-integer value gives false.
    return count && *count > 0;
}

std::set<std::string> sqlite_table_columns(sqlite3* db, std::string_view table) {
    std::set<std::string> names;
    // `table` is one of this program's constants, never text read from anywhere.
    const Statement statement(db, fmt::format("PRAGMA table_info({})", table));
    if (!statement.ready(0)) return names;
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        // Column 1 of each table_info row is the column name. Rows whose name is not text, or not
        // valid UTF-8, are skipped.
        if (sqlite3_column_type(statement.get(), 1) != SQLITE_TEXT) continue;
        const auto* text = sqlite3_column_text(statement.get(), 1);
        // The byte count is read after the text, the order SQLite needs for the count to match the
        // returned text.
        const int length = sqlite3_column_bytes(statement.get(), 1);
        if (text == nullptr || length < 0) continue;
        std::string name(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
        if (!is_valid_utf8(name)) continue;
        names.insert(std::move(name));
    }
    return names;
}

std::optional<std::uint64_t> query_integers(sqlite3* db, std::string_view sql) {
    const Statement statement(db, sql);
    if (!statement.ready(0) || sqlite3_step(statement.get()) != SQLITE_ROW) return std::nullopt;
    return integer_column(statement.get(), 0);
}

DatabaseFindings analyze_photos_database(std::string_view library, const ProgressHandle& progress,
                                         WallClockNs clock) {
    const std::string folder(library);
    // The path cannot be handed to C calls, so even the iCloud folder is not checked.
    if (folder.find('\0') != std::string::npos)
        return {LibraryStatus::DatabaseUnreadable, {}, false};
    // Opening the folder for listing is the access probe. EACCES or EPERM means the system
    // refused; any other failure means unreadable.
    if (DIR* listing = ::opendir(folder.c_str())) {
        ::closedir(listing);
    } else {
        const bool refused = errno == EACCES || errno == EPERM;
        return {refused ? LibraryStatus::NeedsFullDiskAccess : LibraryStatus::DatabaseUnreadable,
                {},
                false};
    }

    auto made = make_private_folder(platform::temp_dir(), clock);
    if (!made) return unreadable(library);
    // Declared before the connection, so the connection closes before the folder goes.
    const PrivateFolder copy = std::move(*made);

    // The copy goes in pieces: each reports how far the reading has come and ends the copy
    // once the job is cancelled, however large the database.
    const std::string shown = lossy_utf8(library);
    std::uint64_t earlier_files = 0;
    std::uint64_t this_file = 0;
    // Progress is the bytes of the files already copied plus this file's bytes so far. After a
    // 1000-byte main file, 200 bytes into "-wal" reports 1200.
    const auto piece_done = [&](std::uint64_t done, std::uint64_t) {
        this_file = done;
        progress.update({"reading", 0, std::nullopt, earlier_files + done, shown});
        return !progress.is_cancelled();
    };
    const std::string source = join_path(join_path(library, "database"), kDatabaseFile);
    const auto copy_in = [&](const std::string& from, std::string_view name) {
        this_file = 0;
        const int error = platform::copy_file_into(from, copy.fd(), name, piece_done);
        earlier_files += this_file;
        return error;
    };
    // The main file must copy. A missing companion (ENOENT) is accepted, but any other error, a
    // cancelled copy included, makes the library unreadable.
    if (copy_in(source, kDatabaseFile) != 0) return unreadable(library);
    for (const std::string_view suffix : kCompanions) {
        const std::string name = std::string(kDatabaseFile) + std::string(suffix);
        const int error = copy_in(source + std::string(suffix), name);
        if (error != 0 && error != ENOENT) return unreadable(library);
    }

    // Opened only after all three files are in place, so SQLite finds the "-wal" beside the main
    // file.
    const Connection connection(join_path(copy.path(), kDatabaseFile));
    if (connection.get() == nullptr) return unreadable(library);
    // sqlite3_open_v2 reads little of the file, so a first query is what shows the copy is a
    // readable database.
    if (!query_integers(connection.get(), "SELECT COUNT(*) FROM sqlite_master"))
        return unreadable(library);

    DatabaseFindings findings;
    findings.counts = read_counts(connection.get());
    const auto above_zero = [](const std::optional<std::uint64_t>& n) { return n && *n > 0; };
    // iCloud counts as on when any cloud figure is above zero; otherwise, when the "resources/cpl"
    // folder exists.
    findings.icloud_enabled = above_zero(findings.counts.cloud_assets) ||
                              above_zero(findings.counts.offloadable_assets) ||
                              icloud_folder_present(library);
    return findings;
}

}  // namespace vantorel::photos
