#include "scanner/measure_bulk.h"

#include <fcntl.h>
#include <oneapi/tbb/parallel_for.h>
#include <sys/stat.h>

#include <atomic>

#include "base/text.h"
#include "fsutil/descent.h"
#include "platform/walk_fds.h"
#include "scanner/bulk.h"
#include "scanner/read_ahead.h"
#include "scanner/scan.h"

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

// What the walk keeps of a folder: its own storage, counted once it is opened (a folder
// mounted over since it was listed counts nothing).
struct OwnSize {
    std::uint64_t bytes = 0;
};
using Folder = fsutil::WalkFolder<OwnSize>;

// Applies a folder's entries to the totals and gathers its subfolders. Should the plain listing
// read the folder again, what the first reading added is taken back first so nothing counts
// twice (the modification time only ever rises, and the second reading raises it to the same
// value).
class MeasureSink final : public DirEntrySink {
public:
    MeasureSink(BulkTotals& totals, fsutil::Subfolders<OwnSize>& found)
        : totals_(totals), found_(found) {}

    void entry(const BulkEntry& entry) override {
        if (entry.entry_type != EntryType::Directory) {
            if (entry.link_count >= 2) {
                if (!totals_.links.insert(entry.device, entry.file_id)) return;
                links_.emplace_back(entry.device, entry.file_id);
            }
            totals_.bytes.fetch_add(entry.allocated_size, std::memory_order_relaxed);
            totals_.files.fetch_add(1, std::memory_order_relaxed);
            if (entry.name != kDsStore) raise_to(totals_.modified, entry.modified);
            added_bytes_ += entry.allocated_size;
            added_files_ += 1;
            return;
        }
        if (entry.device != totals_.device || entry.mount_point) return;
        raise_to(totals_.modified, entry.modified);
        // A subfolder's own storage belongs to the measured tree as much as its files do (the
        // total is what `du -sx` reports for the path); it is added once the folder is opened.
        found_.add(entry.name, static_cast<dev_t>(entry.device), static_cast<ino_t>(entry.file_id))
            .bytes = entry.allocated_size;
    }

    void restart() override {
        totals_.bytes.fetch_sub(added_bytes_, std::memory_order_relaxed);
        totals_.files.fetch_sub(added_files_, std::memory_order_relaxed);
        added_bytes_ = 0;
        added_files_ = 0;
        found_.clear();
        for (const auto& [device, file_id] : links_) totals_.links.erase(device, file_id);
        links_.clear();
    }

private:
    BulkTotals& totals_;
    fsutil::Subfolders<OwnSize>& found_;
    std::uint64_t added_bytes_ = 0;
    std::uint64_t added_files_ = 0;
    std::vector<std::pair<std::int64_t, std::uint64_t>> links_;
};

// The bulk measure's part of the shared descent. A measured path is opened by its path, its
// final link not followed; a failed read is dropped (what was read stays, and the subfolders
// found are still walked).
class BulkWalker {
public:
    using Data = OwnSize;

    BulkWalker(const ProgressHandle& progress, BulkTotals& totals)
        : progress_(progress), totals_(totals) {}

    bool stopped() const { return progress_.is_cancelled(); }

    std::expected<platform::WalkFd, int> open_top(Folder& top, platform::WalkWait& wait) {
        return platform::open_walk_fd(AT_FDCWD, top.name.c_str(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW, wait);
    }

    void not_read(Folder& folder, int error) {
        // A folder that cannot be read still takes its own storage; another mount does not.
        if (error != platform::kMountedOver && error != ECANCELED)
            totals_.bytes.fetch_add(folder.data.bytes, std::memory_order_relaxed);
    }

    int read(Folder& folder, int fd, fsutil::Subfolders<OwnSize>& found) {
        totals_.bytes.fetch_add(folder.data.bytes, std::memory_order_relaxed);
        MeasureSink sink(totals_, found);
        const int error = read_open_folder(fd, sink, wait_);
        if (!found.empty() && list_ahead_wanted(found.size())) {
            std::vector<std::string> names;
            names.reserve(found.size());
            for (std::size_t i = 0; i < found.size(); ++i) names.push_back(found[i].name);
            post_read_ahead_entries(fd, std::move(names), true);
        }
        return error;
    }

    void done(Folder&) {}

    platform::WalkWait& wait() { return wait_; }

private:
    const ProgressHandle& progress_;
    BulkTotals& totals_;
    platform::WalkWait wait_{progress_.cancel_flag().get()};
};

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
                BulkWalker walker(progress, totals);
                Folder top;
                top.name = path;
                fsutil::descend(walker, top, walker.wait());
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
