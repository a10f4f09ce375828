#include "scanner/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>

#include "base/text.h"
#include "platform/memory.h"
#include "platform/words.h"
#include "scanner/read_ahead.h"
#include "scanner/scan_pool.h"

namespace vantorel::scanner {
namespace {

constexpr std::string_view kDsStore = ".DS_Store";
constexpr std::uint64_t kProgressEveryFolders = 32;

std::string join(std::string_view folder, std::string_view name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path.append(folder);
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

DirRecord fresh_record(std::string name, std::uint64_t own_size, std::int64_t modified) {
    DirRecord record;
    record.name = std::move(name);
    record.bytes = own_size;
    record.modified = modified;
    return record;
}

// Applies the entries of one folder read to its record. The shared counters are added to
// once, after the read (`flush`), from the ledger: the workers then touch the shared cache
// line once per folder instead of twice per file, and a folder read again from the start by
// the plain listing only has to forget its ledger.
// The subfolders of one folder waiting to be walked: name, own storage and time of each, and
// the raw names, one after another, by which they are opened. Their records are made once the
// listing is done, at the list's final length: the records are the walk's largest objects, and
// a list of them grown entry by entry would leave its outgrown copies behind as free memory.
// Full paths exist only for the folders being walked.
struct WaitingDir {
    std::string name;
    std::uint64_t own_size = 0;
    std::int64_t modified = 0;
    /// End of the raw name in `Waiting::raw_names`.
    std::uint32_t raw_end = 0;
    /// The folder's link count: on most file systems two more than its subfolders.
    std::uint32_t links = 0;
};

// Subfolders a folder's link count says it has (0 when it does not tell), to size its list of
// waiting subfolders once instead of growing it entry by entry.
std::size_t subfolders_expected(std::uint32_t links) {
    constexpr std::size_t kMostExpected = 65'536;
    return links > 2 ? std::min<std::size_t>(links - 2, kMostExpected) : 0;
}

struct Waiting {
    std::vector<WaitingDir> dirs;
    std::string raw_names;

    [[nodiscard]] std::string_view raw_name(std::size_t i) const {
        const std::uint32_t begin = i == 0 ? 0 : dirs[i - 1].raw_end;
        return std::string_view(raw_names).substr(begin, dirs[i].raw_end - begin);
    }
    void clear() {
        dirs.clear();
        raw_names.clear();
    }
};

void add_file(WalkState& state, DirRecord& record, const BulkEntry& entry, EntryLedger& ledger);
bool add_subfolder(WalkState& state, DirRecord& record, std::string_view dir_path,
                   const BulkEntry& entry, EntryLedger& ledger, std::string& name,
                   std::uint64_t& own);

class WalkSink final : public DirEntrySink {
public:
    WalkSink(WalkState& state, DirRecord& record, const std::string& path, Waiting& waiting)
        : state_(state),
          record_(record),
          path_(path),
          waiting_(waiting),
          own_size_(record.bytes),
          modified_(record.modified) {}

    void entry(const BulkEntry& entry) override {
        if (entry.entry_type != EntryType::Directory) {
            add_file(state_, record_, entry, ledger_);
            return;
        }
        std::string name;
        std::uint64_t own = 0;
        if (!add_subfolder(state_, record_, path_, entry, ledger_, name, own)) return;
        waiting_.raw_names.append(entry.name);
        waiting_.dirs.push_back(WaitingDir{std::move(name), own, entry.modified,
                                           static_cast<std::uint32_t>(waiting_.raw_names.size()),
                                           entry.link_count});
    }

    void restart() override {
        // Everything the entries before changed is taken back: the record, the pending
        // subfolders, the ledger and the hard links they inserted (so the second reading
        // meets each link as new again).
        for (const auto& [device, file_id] : ledger_.links) state_.links.erase(device, file_id);
        ledger_ = {};
        waiting_.clear();
        record_ = fresh_record(std::move(record_.name), own_size_, modified_);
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
    const std::string& path_;
    Waiting& waiting_;
    std::uint64_t own_size_;
    std::int64_t modified_;
    EntryLedger ledger_;
};

void record_inaccessible(WalkState& state, std::string_view path) {
    state.inaccessible.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard guard(state.inaccessible_lock);
    if (state.inaccessible_paths.size() < kInaccessiblePathsKept)
        state.inaccessible_paths.push_back(lossy_utf8(path));
}

std::uint64_t elapsed_ms(std::uint64_t start_ns) {
    const std::uint64_t now = monotonic_now_ns();
    return now < start_ns ? 0 : (now - start_ns) / 1'000'000ULL;
}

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

namespace {

// Applies one entry that is not a directory.
void add_file(WalkState& state, DirRecord& record, const BulkEntry& entry, EntryLedger& ledger) {
    const ScanOptions& options = state.options;
    // A file with several links counts once, at the first link met.
    if (entry.link_count >= 2) {
        if (!state.links.insert(entry.device, entry.file_id)) return;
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
        record.small_modified = std::max(record.small_modified, stamp);
    } else {
        record.files.push_back(FileItem{lossy_utf8(entry.name), size, stamp});
    }
}

// Applies one directory entry: true when the folder is to be walked, with its name as text
// in `name` and its own storage in `own`.
bool add_subfolder(WalkState& state, DirRecord& record, std::string_view dir_path,
                   const BulkEntry& entry, EntryLedger& ledger, std::string& name,
                   std::uint64_t& own) {
    const ScanOptions& options = state.options;
    // Other volumes are neither entered nor counted.
    if (entry.device != state.root_device || entry.mount_point) return false;
    name = lossy_utf8(entry.name);
    own = options.logical_sizes ? 0 : entry.allocated_size;
    const ExclusionVerdict verdict = options.exclude
                                         ? options.exclude(join(dir_path, entry.name), name)
                                         : ExclusionVerdict::Include;
    if (verdict == ExclusionVerdict::Include) return true;
    if (verdict == ExclusionVerdict::Exclude) {
        ledger.directories += 1;
        ledger.bytes += own;
        record.flags |= kHasExcluded;
        record.bytes += own;
        DirRecord excluded = fresh_record(std::move(name), own, 0);
        excluded.flags = kExcluded;
        record.children.push_back(std::move(excluded));
    }
    // Skip, and any value that is not a known verdict: nothing.
    return false;
}

}  // namespace

void add_entry(WalkState& state, DirRecord& record, std::string_view dir_path,
               std::vector<PendingDir>& pending, const BulkEntry& entry, EntryLedger& ledger) {
    if (entry.entry_type != EntryType::Directory) {
        add_file(state, record, entry, ledger);
        return;
    }
    std::string name;
    std::uint64_t own = 0;
    if (!add_subfolder(state, record, dir_path, entry, ledger, name, own)) return;
    pending.push_back(PendingDir{join(dir_path, entry.name), std::move(name), own, entry.modified,
                                 static_cast<std::uint32_t>(entry.name.size())});
}

namespace {

// `walk_dir` for the folder `open_name` of the open folder `parent_fd` (AT_FDCWD for the
// root, by its path). The folder stays open while its subfolders are walked: they are opened
// relative to it, and their display paths are built from the names.
DirRecord walk_dir_at(WalkState& state, int parent_fd, std::string_view open_name,
                      FinalLink final_link, const std::string& path, std::string name,
                      std::uint64_t own_size, std::int64_t modified, std::uint32_t links) {
    DirRecord record = fresh_record(std::move(name), own_size, modified);
    if (state.progress.is_cancelled()) {
        state.directories.fetch_add(1, std::memory_order_relaxed);
        state.bytes.fetch_add(own_size, std::memory_order_relaxed);
        return record;
    }

    Waiting waiting;
    waiting.dirs.reserve(subfolders_expected(links));
    WalkSink sink(state, record, path, waiting);
    UniqueFd folder;
    const int error = read_dir_entries_at(parent_fd, open_name, final_link, sink, folder);
    // The shared counters are touched once per folder, this folder included.
    const std::uint64_t sequence = sink.flush(1, own_size);
    if (error != 0) {
        // What was read before the failure stays; the subfolders found are not walked.
        record_inaccessible(state, path);
        record.kind = NodeKind::Inaccessible;
        return record;
    }

    if (sequence % kProgressEveryFolders == kProgressEveryFolders - 1) {
        ProgressUpdate update;
        update.phase = "scanning";
        update.done = state.files.load(std::memory_order_relaxed);
        update.bytes = state.bytes.load(std::memory_order_relaxed);
        update.current = lossy_utf8(path);
        state.progress.update(std::move(update));
    }

    if (waiting.dirs.empty()) return record;
    if (read_ahead_wanted()) {
        std::vector<std::string> names;
        names.reserve(waiting.dirs.size());
        for (std::size_t i = 0; i < waiting.dirs.size(); ++i)
            names.emplace_back(waiting.raw_name(i));
        post_read_ahead_entries(folder.get(), std::move(names), true);
    }
    // Each subfolder's result replaces its waiting record, so the order is the listing order
    // whichever worker walks it.
    std::vector<DirRecord> walked;
    walked.reserve(waiting.dirs.size());
    for (WaitingDir& dir : waiting.dirs)
        walked.push_back(fresh_record(std::move(dir.name), dir.own_size, dir.modified));
    auto walk_one = [&](std::size_t i) {
        DirRecord& slot = walked[i];
        const std::string_view raw = waiting.raw_name(i);
        slot = walk_dir_at(state, folder.get(), raw, FinalLink::NoFollow, join(path, raw),
                           std::move(slot.name), slot.bytes, slot.modified, waiting.dirs[i].links);
    };
    if (walked.size() == 1) {
        walk_one(0);
    } else {
        tbb::parallel_for(std::size_t{0}, walked.size(), walk_one);
    }
    folder.reset();
    std::string().swap(waiting.raw_names);
    std::vector<WaitingDir>().swap(waiting.dirs);

    for (const DirRecord& child : walked) {
        record.bytes += child.bytes;
        record.file_count += child.file_count;
        record.modified = std::max(record.modified, child.modified);
        if (child.kind == NodeKind::Inaccessible || (child.flags & (kExcluded | kHasExcluded)) != 0)
            record.flags |= kHasExcluded;
    }
    // Without excluded subfolders the walked records are the children list as they stand: no
    // second list of records is made.
    if (record.children.empty()) {
        record.children = std::move(walked);
    } else {
        record.children.reserve(record.children.size() + walked.size());
        std::move(walked.begin(), walked.end(), std::back_inserter(record.children));
    }
    return record;
}

}  // namespace

DirRecord walk_dir(WalkState& state, const std::string& path, std::string name,
                   std::uint64_t own_size, std::int64_t modified) {
    return walk_dir_at(state, AT_FDCWD, path, FinalLink::Follow, path, std::move(name), own_size,
                       modified, 0);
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
    if (DIR* probe = ::opendir(root_path.c_str())) {
        ::closedir(probe);
    } else {
        const int error = errno;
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
    run_in_scan_pool(
        [&] { root_record = walk_dir(state, root_path, std::string(), own, modified); });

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
    }
    tree.files = state.files.load(std::memory_order_relaxed);
    tree.directories = state.directories.load(std::memory_order_relaxed);
    tree.inaccessible = state.inaccessible.load(std::memory_order_relaxed);
    tree.node_count = tree.nodes.size();
    return tree;
}

}  // namespace vantorel::scanner
