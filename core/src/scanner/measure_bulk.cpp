#include "scanner/measure_bulk.h"

#include <fcntl.h>
#include <oneapi/tbb/parallel_for.h>
#include <sys/stat.h>

#include <atomic>

#include "base/text.h"
#include "platform/walk_fds.h"
#include "scanner/bulk.h"
#include "scanner/read_ahead.h"
#include "scanner/scan.h"
#include "scanner/walk_order.h"

namespace vantorel::scanner {
namespace {

constexpr std::string_view kDsStore = ".DS_Store";

// The running totals of one measured path, shared by every thread that walks it.
struct BulkTotals {
    HardLinkSet links;
    std::int64_t device = 0;
    // The totals every worker adds to, on a cache line apart from the device read per entry.
    alignas(64) std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> files{0};
    std::atomic<std::int64_t> modified{0};
};

void raise_to(std::atomic<std::int64_t>& value, std::int64_t candidate) {
    std::int64_t seen = value.load(std::memory_order_relaxed);
    while (seen < candidate &&
           !value.compare_exchange_weak(seen, candidate, std::memory_order_relaxed)) {
    }
}

// Applies one entry; returns the bytes and files it added (0 and 0 when it added none).
// A subfolder to measure: its full path and its device and inode as listed.
struct PendingDir {
    std::string path;
    std::int64_t device = 0;
    std::uint64_t file_id = 0;
};

std::pair<std::uint64_t, std::uint64_t> measure_entry(
    BulkTotals& totals, std::string_view dir_path, std::vector<PendingDir>& pending,
    const BulkEntry& entry, std::vector<std::pair<std::int64_t, std::uint64_t>>& links) {
    if (entry.entry_type != EntryType::Directory) {
        if (entry.link_count >= 2) {
            if (!totals.links.insert(entry.device, entry.file_id)) return {0, 0};
            links.emplace_back(entry.device, entry.file_id);
        }
        totals.bytes.fetch_add(entry.allocated_size, std::memory_order_relaxed);
        totals.files.fetch_add(1, std::memory_order_relaxed);
        if (entry.name != kDsStore) raise_to(totals.modified, entry.modified);
        return {entry.allocated_size, 1};
    }
    if (entry.device != totals.device || entry.mount_point) return {0, 0};
    // A subfolder's own storage belongs to the measured tree as much as its files do: the
    // total is what `du -sx` reports for the path.
    totals.bytes.fetch_add(entry.allocated_size, std::memory_order_relaxed);
    raise_to(totals.modified, entry.modified);
    std::string path(dir_path);
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(entry.name);
    pending.push_back(PendingDir{std::move(path), entry.device, entry.file_id});
    return {entry.allocated_size, 0};
}

// Applies a folder's entries to the totals. Should the plain listing read the folder again,
// what the first reading added is taken back first so nothing counts twice (the modification
// time only ever rises, and the second reading raises it to the same value).
class MeasureSink final : public DirEntrySink {
public:
    MeasureSink(BulkTotals& totals, const std::string& path, std::vector<PendingDir>& pending)
        : totals_(totals), path_(path), pending_(pending) {}

    void entry(const BulkEntry& entry) override {
        const auto [bytes, files] = measure_entry(totals_, path_, pending_, entry, links_);
        added_bytes_ += bytes;
        added_files_ += files;
    }

    void restart() override {
        totals_.bytes.fetch_sub(added_bytes_, std::memory_order_relaxed);
        totals_.files.fetch_sub(added_files_, std::memory_order_relaxed);
        added_bytes_ = 0;
        added_files_ = 0;
        pending_.clear();
        for (const auto& [device, file_id] : links_) totals_.links.erase(device, file_id);
        links_.clear();
    }

private:
    BulkTotals& totals_;
    const std::string& path_;
    std::vector<PendingDir>& pending_;
    std::uint64_t added_bytes_ = 0;
    std::uint64_t added_files_ = 0;
    std::vector<std::pair<std::int64_t, std::uint64_t>> links_;
};

// Measures the folder at `place` (a measured path: `path`, its final link not followed). Once
// read, it stays open for opening its subfolders while the walks' descriptors allow (a
// measured path always does), else they are reached by name from the nearest folder above
// that stayed open; the place is let go once the folder is read, so depth never makes a folder
// unreadable nor holds a descriptor per level. `path` is the full path the subfolders' paths
// are joined to.
void measure_bulk(platform::FolderPlace& place, bool top, const std::string& path,
                  const ProgressHandle& progress, BulkTotals& totals) {
    if (progress.is_cancelled()) {
        place = {};
        return;
    }
    std::vector<PendingDir> pending;
    MeasureSink sink(totals, path, pending);
    platform::WalkFd folder;
    // A failure is dropped: what was read stays, and the subfolders found are still walked.
    (void)(top ? read_dir_entries_at(AT_FDCWD, path, FinalLink::NoFollow, sink, folder)
               : read_place_entries(place, sink, folder));
    if (!folder.valid() || pending.empty()) {
        place = {};
        return;
    }
    const auto name_of = [&](const std::string& sub) {
        return std::string_view(sub).substr(path.size() + (path.back() == '/' ? 0 : 1));
    };
    const bool read_ahead = list_ahead_wanted(pending.size());
    if (read_ahead) {
        std::vector<std::string> names;
        names.reserve(pending.size());
        for (const PendingDir& sub : pending) names.emplace_back(name_of(sub.path));
        post_read_ahead_entries(folder.get(), std::move(names), true);
    }
    platform::KeptFolder kept = top ? std::make_shared<const platform::WalkFd>(std::move(folder))
                                    : platform::keep_walk_fd(std::move(folder), place);
    std::vector<platform::FolderPlace> places;
    places.reserve(pending.size());
    for (const PendingDir& sub : pending)
        places.push_back(platform::place_below(place, kept, name_of(sub.path),
                                               static_cast<dev_t>(sub.device),
                                               static_cast<ino_t>(sub.file_id)));
    // From here on only the subfolders' places hold this folder (or the one above) open.
    kept.reset();
    place = {};
    walk_subfolders(pending.size(), read_ahead, [&](std::size_t i) {
        measure_bulk(places[i], false, pending[i].path, progress, totals);
    });
}

}  // namespace

std::vector<BulkMeasure> measure_paths_bulk(const std::vector<std::string>& paths,
                                            const ProgressHandle& progress) {
    std::vector<BulkMeasure> results(paths.size());
    const ReadAheadWalk read_ahead;
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> bytes{0};
    tbb::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t i) {
        const std::string& path = paths[i];
        BulkMeasure result;
        struct stat st;
        if (path.find('\0') == std::string::npos && ::lstat(path.c_str(), &st) == 0) {
            const std::uint64_t own = static_cast<std::uint64_t>(st.st_blocks) * 512ULL;
            if (!S_ISDIR(st.st_mode)) {
                result = {own, 1, st.st_mtim.tv_sec};
            } else {
                BulkTotals totals;
                totals.device = static_cast<std::int64_t>(st.st_dev);
                totals.bytes = own;
                totals.modified = st.st_mtim.tv_sec;
                platform::FolderPlace place;
                measure_bulk(place, true, path, progress, totals);
                result = {totals.bytes.load(), totals.files.load(), totals.modified.load()};
            }
        }
        ProgressUpdate update;
        update.phase = "measuring";
        update.done = done.fetch_add(1, std::memory_order_relaxed) + 1;
        update.bytes = bytes.fetch_add(result.bytes, std::memory_order_relaxed) + result.bytes;
        update.total = paths.size();
        update.current = lossy_utf8(path);
        progress.update(std::move(update));
        results[i] = result;
    });
    return results;
}

}  // namespace vantorel::scanner
