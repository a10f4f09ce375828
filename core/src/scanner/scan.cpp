#include "scanner/scan.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>

#include "base/text.h"
#include "fsutil/descent.h"
#include "platform/memory.h"
#include "platform/walk_fds.h"
#include "platform/words.h"
#include "scanner/read_ahead.h"
#include "scanner/scan_pool.h"

namespace vantorel::scanner {
namespace {

constexpr std::string_view kDsStore = ".DS_Store";
constexpr std::uint64_t kProgressEveryFolders = 32;

// Appends a name as it is on disk and returns where it ends. Names keep their bytes, so a
// path built from them names the same entry even when it is not valid UTF-8; the page gets
// each invalid byte in a form it shows as a replacement character and sends back unchanged.
std::uint32_t append_name(std::string& names, std::string_view raw) {
    names.append(raw);
    return static_cast<std::uint32_t>(names.size());
}

// One folder's listing while it is read. The totals go straight into the folder's record; the
// subfolders and large files wait here, their names one after another in byte pools,
// until the listing is done: they are then stored in the record's one block at their final
// number, so nothing grows entry by entry inside the walk's records. Full paths exist only for
// the folders being walked.
struct Listing {
    /// A subfolder to walk.
    struct PendingDir {
        /// Ends of its raw name (by which it is opened) and of its name as the map keeps it.
        std::uint32_t raw_end = 0;
        std::uint32_t name_end = 0;
        std::uint64_t own_size = 0;
        std::int64_t modified = 0;
        /// Its link count: on most file systems two more than its subfolders.
        std::uint32_t links = 0;
        /// Its device and inode, to know it again when it is reached by more than its name.
        std::int64_t device = 0;
        std::uint64_t file_id = 0;
    };
    /// An excluded subfolder or a large file: the end of its name in its pool, bytes
    /// and time.
    struct Kept {
        std::uint32_t name_end = 0;
        std::uint64_t bytes = 0;
        std::int64_t modified = 0;
    };
    std::vector<PendingDir> pending;
    std::vector<Kept> excluded;
    std::vector<Kept> files;
    std::string raw_names;
    /// Names as text of the pending subfolders, the excluded ones and the large files.
    std::string names;
    std::string excluded_names;
    std::string file_names;

    // Entry i's name in `pool`, where `end` gives where each entry's name ends.
    template <typename Entry>
    [[nodiscard]] static std::string_view in_pool(const std::string& pool,
                                                  const std::vector<Entry>& entries, std::size_t i,
                                                  std::uint32_t Entry::*end) {
        const std::uint32_t begin = i == 0 ? 0 : entries[i - 1].*end;
        return std::string_view(pool).substr(begin, entries[i].*end - begin);
    }
    [[nodiscard]] std::string_view raw_name(std::size_t i) const {
        return in_pool(raw_names, pending, i, &PendingDir::raw_end);
    }
    [[nodiscard]] std::string_view pending_name(std::size_t i) const {
        return in_pool(names, pending, i, &PendingDir::name_end);
    }
    [[nodiscard]] std::string_view excluded_name(std::size_t i) const {
        return in_pool(excluded_names, excluded, i, &Kept::name_end);
    }
    [[nodiscard]] std::string_view file_name(std::size_t i) const {
        return in_pool(file_names, files, i, &Kept::name_end);
    }
    void clear() {
        pending.clear();
        excluded.clear();
        files.clear();
        raw_names.clear();
        names.clear();
        excluded_names.clear();
        file_names.clear();
    }
};

// Subfolders a folder's link count says it has (0 when it does not tell), to size its list of
// waiting subfolders once instead of growing it entry by entry.
std::size_t subfolders_expected(std::uint32_t links) {
    constexpr std::size_t kMostExpected = 65'536;
    return links > 2 ? std::min<std::size_t>(links - 2, kMostExpected) : 0;
}

std::uint64_t elapsed_ms(std::uint64_t start_ns) {
    const std::uint64_t now = monotonic_now_ns();
    return now < start_ns ? 0 : (now - start_ns) / 1'000'000ULL;
}

// Applies one entry that is not a directory.
void add_file(WalkState& state, DirRecord& record, Listing& listing, const BulkEntry& entry,
              EntryLedger& ledger) {
    const ScanOptions& options = state.options;
    // A file with several links counts once, at the first link met. Its use still counts for
    // every folder that holds a link to it: a read through one name is a read of the file.
    if (entry.link_count >= 2) {
        if (!state.links.insert(entry.device, entry.file_id)) {
            if (options.aggregate_access_times)
                record.small_modified = std::max(record.small_modified, entry.accessed);
            return;
        }
        ledger.links.emplace_back(entry.device, entry.file_id);
    }
    const std::uint64_t size = options.logical_sizes ? entry.data_length : entry.allocated_size;
    // The Finder's folder settings file changes whenever a folder is viewed; it must not
    // make the folder look recently changed.
    const std::int64_t stamp = entry.name == kDsStore ? 0 : entry.modified;
    ledger.files += 1;
    ledger.bytes += size;
    record.bytes += size;
    record.file_count += 1;
    record.modified = std::max(record.modified, stamp);
    if (size < options.small_file_threshold) {
        record.small_count += 1;
        record.small_bytes += size;
        record.small_modified = std::max(record.small_modified,
                                         options.aggregate_access_times ? entry.accessed : stamp);
    } else {
        listing.files.push_back(
            Listing::Kept{append_name(listing.file_names, entry.name), size, stamp});
    }
}

// Applies one directory entry: other volumes are left out, an excluded folder is kept with its
// own storage, a folder to walk waits in the listing.
void add_subfolder(WalkState& state, DirRecord& record, Listing& listing,
                   const ListedFolder& folder, const BulkEntry& entry, EntryLedger& ledger) {
    const ScanOptions& options = state.options;
    // Other volumes are neither entered nor counted.
    if (entry.device != state.root_device || entry.mount_point) return;
    const std::uint64_t own = options.logical_sizes ? 0 : entry.allocated_size;
    if (!options.exclude) {
        listing.raw_names.append(entry.name);
        listing.pending.push_back(
            Listing::PendingDir{static_cast<std::uint32_t>(listing.raw_names.size()),
                                append_name(listing.names, entry.name), own, entry.modified,
                                entry.link_count, entry.device, entry.file_id});
        return;
    }
    const ExclusionVerdict verdict = options.exclude(folder, entry.name);
    if (verdict == ExclusionVerdict::Include) {
        listing.raw_names.append(entry.name);
        listing.names.append(entry.name);
        listing.pending.push_back(
            Listing::PendingDir{static_cast<std::uint32_t>(listing.raw_names.size()),
                                static_cast<std::uint32_t>(listing.names.size()), own,
                                entry.modified, entry.link_count, entry.device, entry.file_id});
    } else if (verdict == ExclusionVerdict::Exclude) {
        ledger.directories += 1;
        ledger.bytes += own;
        record.flags |= kHasExcluded;
        record.bytes += own;
        listing.excluded_names.append(entry.name);
        listing.excluded.push_back(
            Listing::Kept{static_cast<std::uint32_t>(listing.excluded_names.size()), own, 0});
    }
    // Skip, and any value that is not a known verdict: nothing.
}

// What the walk keeps of a folder: its record (in its parent's block; the root's is the
// caller's), its link count (to size its list of subfolders) and how many of its record's
// children are excluded ones (the walked ones follow them).
struct FolderRecord {
    DirRecord* record = nullptr;
    std::uint32_t links = 0;
    std::uint32_t excluded = 0;
    /// Levels below the walk's top.
    std::uint32_t depth = 0;
    /// Bytes of its path below the walk's top.
    std::uint64_t below = 0;
};
using ScanFolder = fsutil::WalkFolder<FolderRecord>;

// Counts a folder that was not read and keeps its path and why, among the first few: a folder
// that changed while it was read says so, a refusal keeps no text of its own (the page words
// it), any other failure (no descriptor left) is the system's text of its error.
// The folder's path is built only when it is kept.
void record_inaccessible(WalkState& state, const ScanFolder& folder, int error) {
    state.inaccessible.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard guard(state.inaccessible_lock);
    if (state.inaccessible_paths.size() >= kInaccessiblePathsKept) return;
    std::string text = lossy_utf8(fsutil::path_of(folder));
    if (error == EACCES || error == EPERM) {
        // Refused: the page says so in the platform's own words.
        state.inaccessible_reasons.emplace_back();
    } else {
        state.inaccessible_reasons.push_back(
            error == ESTALE
                ? fmt::format(fmt::runtime(platform::words().folder_changed_while_read), text)
                : CommandError::from_io(text, error).message);
    }
    state.inaccessible_paths.push_back(std::move(text));
}

// Applies the entries of one folder read to its record and listing. The shared counters are
// added to once, after the read (`flush`), from the ledger: the workers then touch the shared
// cache line once per folder instead of twice per file, and a folder read again from the start
// by the plain listing only has to forget its ledger.
class WalkSink final : public DirEntrySink, public ListedFolder {
public:
    WalkSink(WalkState& state, DirRecord& record, const ScanFolder& folder, int fd,
             Listing& listing)
        : state_(state),
          record_(record),
          folder_(folder),
          fd_(fd),
          listing_(listing),
          own_size_(record.bytes),
          modified_(record.modified) {}

    void entry(const BulkEntry& entry) override {
        if (entry.entry_type == EntryType::Directory) {
            add_subfolder(state_, record_, listing_, *this, entry, ledger_);
        } else {
            add_file(state_, record_, listing_, entry, ledger_);
            if (state_.options.file_names && (entry.entry_type == EntryType::Regular ||
                                              entry.entry_type == EntryType::Symlink)) {
                file_names_.count += 1;
                file_names_.bytes += entry.name.size();
                if (entry.name.size() > file_names_.longest.size())
                    file_names_.longest.assign(entry.name);
            }
        }
    }

    void restart() override {
        // Everything the entries before changed is taken back: the record, the listing, the
        // ledger and the hard links they inserted (so the second reading meets each link as
        // new again).
        for (const auto& [device, file_id] : ledger_.links) state_.links.erase(device, file_id);
        ledger_ = {};
        listing_.clear();
        record_.bytes = own_size_;
        record_.file_count = 0;
        record_.modified = modified_;
        record_.small_count = 0;
        record_.small_bytes = 0;
        record_.small_modified = 0;
        record_.flags = 0;
        file_names_ = {};
    }

    std::uint32_t depth() const override { return folder_.data.depth; }
    std::uint64_t bytes_below_root() const override { return folder_.data.below; }
    // Hands the names of the folder's files to the caller who asked for them.
    void tell_file_names() const {
        if (state_.options.file_names) state_.options.file_names(*this, file_names_);
    }
    int fd() const override { return fd_; }
    // Built once, for the first subfolder whose exclusion asks for it.
    const std::string& path() const override {
        if (!path_) path_ = fsutil::path_of(folder_);
        return *path_;
    }

    // Adds the ledger, with the folder itself (`own_directories` and its own storage), to the
    // shared counters; returns the folder count before it.
    std::uint64_t flush(std::uint64_t own_directories, std::uint64_t own_bytes) {
        state_.files.fetch_add(ledger_.files, std::memory_order_relaxed);
        state_.bytes.fetch_add(ledger_.bytes + own_bytes, std::memory_order_relaxed);
        return state_.directories.fetch_add(ledger_.directories + own_directories,
                                            std::memory_order_relaxed);
    }

private:
    WalkState& state_;
    DirRecord& record_;
    const ScanFolder& folder_;
    int fd_;
    mutable std::optional<std::string> path_;
    Listing& listing_;
    std::uint64_t own_size_;
    std::int64_t modified_;
    EntryLedger ledger_;
    FileNames file_names_;
};

// Stores the listing's subfolders (excluded ones first, then those to walk, each with its own
// storage and time) and large files in the record's block.
void store_listing(DirRecord& record, const Listing& listing) {
    const std::size_t excluded = listing.excluded.size();
    const std::size_t children = excluded + listing.pending.size();
    if (children == 0 && listing.files.empty()) return;
    record.fill_contents(
        children, listing.files.size(),
        listing.excluded_names.size() + listing.names.size() + listing.file_names.size(),
        [&](std::size_t i, DirRecord& child) {
            if (i < excluded) {
                child.bytes = listing.excluded[i].bytes;
                child.flags = kExcluded;
                return listing.excluded_name(i);
            }
            const Listing::PendingDir& pending = listing.pending[i - excluded];
            child.bytes = pending.own_size;
            child.modified = pending.modified;
            return listing.pending_name(i - excluded);
        },
        [&](std::size_t i) {
            return FileItem{listing.file_name(i), listing.files[i].bytes,
                            listing.files[i].modified};
        });
}

// The scanner's part of the shared descent. The root is opened by its path (a final link
// followed). A folder's subfolders are walked once its listing is stored; its totals take in
// theirs when the last of them is done.
class ScanWalker {
public:
    using Data = FolderRecord;

    explicit ScanWalker(WalkState& state) : state_(state) {}

    bool stopped() const { return state_.progress.is_cancelled(); }

    std::expected<platform::WalkFd, int> open_top(ScanFolder& top, platform::WalkWait& wait) {
        return platform::open_walk_fd(AT_FDCWD, top.name.c_str(), O_RDONLY | O_DIRECTORY, wait);
    }

    void not_read(ScanFolder& folder, int error) {
        DirRecord& record = *folder.data.record;
        // A folder mounted over since its parent was listed is another mount: not counted.
        if (error == platform::kMountedOver) {
            record.bytes = 0;
            record.modified = 0;
            return;
        }
        state_.directories.fetch_add(1, std::memory_order_relaxed);
        state_.bytes.fetch_add(record.bytes, std::memory_order_relaxed);
        // A folder met after Stop keeps its own storage only.
        if (error == ECANCELED) return;
        record_inaccessible(state_, folder, error);
        record.kind = NodeKind::Inaccessible;
    }

    int read(ScanFolder& folder, int fd, fsutil::Subfolders<FolderRecord>& found) {
        DirRecord& record = *folder.data.record;
        const std::uint64_t own_size = record.bytes;
        Listing listing;
        listing.pending.reserve(subfolders_expected(folder.data.links));
        WalkSink sink(state_, record, folder, fd, listing);
        const int error = read_open_folder(fd, sink, wait_);
        // The shared counters are touched once per folder, this folder included.
        const std::uint64_t sequence = sink.flush(1, own_size);
        if (error != 0) {
            // What was read before the failure stays; the subfolders found are not walked. A
            // reading that Stop ended while it waited for a descriptor is not a folder that could
            // not be read: the scan is marked stopped instead.
            listing.pending.clear();
            listing.names.clear();
            store_listing(record, listing);
            folder.data.excluded = static_cast<std::uint32_t>(listing.excluded.size());
            if (error == ECANCELED) return error;
            record_inaccessible(state_, folder, error);
            record.kind = NodeKind::Inaccessible;
            return error;
        }
        if (sequence % kProgressEveryFolders == kProgressEveryFolders - 1) report(folder);
        sink.tell_file_names();

        store_listing(record, listing);
        folder.data.excluded = static_cast<std::uint32_t>(listing.excluded.size());
        if (listing.pending.empty()) return 0;
        const std::span<DirRecord> walked = record.children().subspan(listing.excluded.size());
        found.reserve(walked.size());
        for (std::size_t i = 0; i < walked.size(); ++i) {
            const Listing::PendingDir& pending = listing.pending[i];
            FolderRecord& sub = found.add(listing.raw_name(i), static_cast<dev_t>(pending.device),
                                          static_cast<ino_t>(pending.file_id));
            sub.record = &walked[i];
            sub.links = pending.links;
            sub.depth = folder.data.depth + 1;
            sub.below = folder.data.below + 1 + listing.raw_name(i).size();
        }
        if (list_ahead_wanted(found.size())) {
            std::vector<std::string> names;
            names.reserve(found.size());
            for (std::size_t i = 0; i < found.size(); ++i) names.emplace_back(listing.raw_name(i));
            post_read_ahead_entries(fd, std::move(names), true);
        }
        return 0;
    }

    // Every subfolder is done: their totals join this folder's.
    void done(ScanFolder& folder) {
        DirRecord& record = *folder.data.record;
        for (const DirRecord& child : record.children().subspan(folder.data.excluded)) {
            record.bytes += child.bytes;
            record.file_count += child.file_count;
            record.modified = std::max(record.modified, child.modified);
            if (child.kind == NodeKind::Inaccessible ||
                (child.flags & (kExcluded | kHasExcluded)) != 0)
                record.flags |= kHasExcluded;
        }
    }

    platform::WalkWait& wait() { return wait_; }

private:
    // A progress report; the folder's path is built only when the handle's throttle would let
    // the report out.
    void report(const ScanFolder& folder) {
        if (!report_gate_.pass()) return;
        ProgressUpdate update;
        update.phase = "scanning";
        update.done = state_.files.load(std::memory_order_relaxed);
        update.bytes = state_.bytes.load(std::memory_order_relaxed);
        update.current = lossy_utf8(fsutil::path_of(folder));
        state_.progress.update(std::move(update));
    }

    WalkState& state_;
    platform::WalkWait wait_{state_.progress.cancel_flag().get()};
    fsutil::ReportGate report_gate_;
};

}  // namespace

std::size_t HardLinkSet::KeyHash::operator()(const Key& key) const noexcept {
    // The low six bits chose the shard; mix the rest so one shard's table spreads well.
    std::uint64_t h =
        (key.file_id >> 6) ^ (static_cast<std::uint64_t>(key.device) * 0x9E3779B97F4A7C15ULL);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
}

bool HardLinkSet::insert(std::int64_t device, std::uint64_t file_id) {
    Shard& shard = shards_[file_id % kShards];
    std::lock_guard guard(shard.lock);
    return shard.keys.insert(Key{device, file_id}).second;
}

void HardLinkSet::erase(std::int64_t device, std::uint64_t file_id) {
    Shard& shard = shards_[file_id % kShards];
    std::lock_guard guard(shard.lock);
    shard.keys.erase(Key{device, file_id});
}

DirRecord walk_dir(WalkState& state, const std::string& path, std::uint64_t own_size,
                   std::int64_t modified) {
    DirRecord record;
    record.bytes = own_size;
    record.modified = modified;
    ScanWalker walker(state);
    ScanFolder top;
    top.name = path;
    top.data.record = &record;
    fsutil::descend(walker, top, walker.wait());
    return record;
}

Result<ScanTree> scan_folder(std::string_view root, const ScanOptions& options,
                             const ProgressHandle& progress, const TreeLimits& limits) {
    const std::uint64_t start_ns = monotonic_now_ns();
    const std::string display = lossy_utf8(root);
    if (root.find('\0') != std::string_view::npos)
        return std::unexpected(
            CommandError::invalid(fmt::format("{} contains a NUL byte", display)));
    const std::string root_path(root);

    struct stat st;
    if (::stat(root_path.c_str(), &st) != 0)
        return std::unexpected(CommandError::from_io(display, errno));
    if (!S_ISDIR(st.st_mode))
        return std::unexpected(CommandError::invalid(fmt::format("{} is not a folder", display)));
    if (const auto probe =
            platform::open_walk_fd(AT_FDCWD, root_path.c_str(), O_RDONLY | O_DIRECTORY);
        !probe) {
        const int error = probe.error();
        if (error == EACCES || error == EPERM) {
            return std::unexpected(
                CommandError{CommandErrorKind::PermissionDenied,
                             fmt::format(fmt::runtime(platform::words().read_refused), display)});
        }
        return std::unexpected(CommandError::from_io(display, error));
    }

    WalkState state(options, progress, static_cast<std::int64_t>(st.st_dev));
    progress.phase("scanning");
    const std::uint64_t own =
        options.logical_sizes ? 0 : static_cast<std::uint64_t>(st.st_blocks) * 512ULL;
    const std::int64_t modified = st.st_mtim.tv_sec;

    DirRecord root_record;
    const ReadAheadWalk read_ahead;
    run_in_scan_pool([&] { root_record = walk_dir(state, root_path, own, modified); });

    // What the walk freed (paths, listings, per-thread leftovers) goes back to the system
    // before the tree's arrays are built, so they do not come on top of it.
    platform::release_free_memory();
    // The tree is built on the scan pool too: its levels are laid out in parallel.
    std::optional<Result<ScanTree>> built;
    run_in_scan_pool([&] { built.emplace(flatten_tree(root, std::move(root_record), limits)); });
    ScanTree tree = TRY(std::move(*built));
    tree.cancelled = progress.is_cancelled();
    tree.duration_ms = elapsed_ms(start_ns);
    {
        std::lock_guard guard(state.inaccessible_lock);
        tree.inaccessible_paths = std::move(state.inaccessible_paths);
        tree.inaccessible_reasons = std::move(state.inaccessible_reasons);
    }
    tree.files = state.files.load(std::memory_order_relaxed);
    tree.directories = state.directories.load(std::memory_order_relaxed);
    tree.inaccessible = state.inaccessible.load(std::memory_order_relaxed);
    tree.node_count = tree.nodes.size();
    return tree;
}

}  // namespace vantorel::scanner
