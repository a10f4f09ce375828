#include "fsutil/measure.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_for_each.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "base/fd.h"
#include "base/text.h"
#include "fsutil/descent.h"
#include "platform/dirent.h"
#include "platform/folders.h"
#include "platform/hash_listing.h"
#include "platform/trash.h"
#include "platform/walk_fds.h"

namespace vantorel::fsutil {

struct MeasureRun {
    /// Silent handle sharing the caller's flag: the per-folder reports of each walk go nowhere.
    ProgressHandle inner;
    const ProgressHandle& outer;
    std::uint64_t total = 0;
    RootLink root_link = RootLink::AsFile;
    std::atomic<std::uint64_t> paths_done{0};
    std::atomic<std::uint64_t> bytes_done{0};
};

namespace {

constexpr std::uint64_t kBlockSize = 512;
// Entries of one folder from which their status is read in parallel, and per task.
constexpr std::size_t kParallelStatEntries = 256;
constexpr std::size_t kStatChunk = 64;
// A folder whose listing takes this many bytes on disk is listed in ranges where it can be.
constexpr std::uint64_t kRangedListingBytes = 256 * 1024;

/// Figures gathered by one thread for one folder before they join the shared counters.
struct Tally {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::uint64_t unreadable = 0;
    std::int64_t modified = 0;

    void file(const struct stat& st) {
        bytes += static_cast<std::uint64_t>(st.st_blocks) * kBlockSize;
        files += 1;
        if (st.st_mtim.tv_sec > modified) modified = st.st_mtim.tv_sec;
    }
    void folder(const struct stat& st) {
        bytes += static_cast<std::uint64_t>(st.st_blocks) * kBlockSize;
        folders += 1;
    }
};

/// State shared by every thread of one `measure_tree` call.
struct Walk {
    const ProgressHandle& progress;
    dev_t device = 0;
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> files{0};
    std::atomic<std::uint64_t> folders{0};
    std::atomic<std::uint64_t> unreadable{0};
    std::atomic<std::int64_t> modified{0};
    // Guards `links`: (device, inode) of every multiply-linked file counted so far.
    std::mutex links_lock;
    std::set<std::pair<dev_t, ino_t>> links;

    explicit Walk(const ProgressHandle& handle) : progress(handle) {}

    /// Adds one folder's figures at once, so threads meet on the shared counters once per
    /// folder rather than once per entry.
    void add(const Tally& tally) {
        if (tally.bytes) bytes.fetch_add(tally.bytes, std::memory_order_relaxed);
        if (tally.files) files.fetch_add(tally.files, std::memory_order_relaxed);
        if (tally.folders) folders.fetch_add(tally.folders, std::memory_order_relaxed);
        if (tally.unreadable) unreadable.fetch_add(tally.unreadable, std::memory_order_relaxed);
        std::int64_t seen = modified.load(std::memory_order_relaxed);
        while (tally.modified > seen &&
               !modified.compare_exchange_weak(seen, tally.modified, std::memory_order_relaxed)) {
        }
    }

    /// False when the file was already counted through another of its links.
    bool first_sight(const struct stat& st) {
        // Only files with several links can be met twice; the lock stays off the common path.
        if (st.st_nlink < 2) return true;
        std::lock_guard guard(links_lock);
        return links.emplace(st.st_dev, st.st_ino).second;
    }

    [[nodiscard]] TreeSize result() const {
        TreeSize size;
        size.bytes = bytes.load();
        size.files = files.load();
        size.folders = folders.load();
        size.unreadable = unreadable.load();
        if (const auto newest = modified.load(); newest > 0) size.modified = newest;
        return size;
    }
};

// A folder of the user's own given its owner's read and search bits for the look: held, with
// the mode it had, which it gets back when this goes (once it and every folder below it are
// measured, or the walk let it go).
struct LentBits {
    platform::WalkFd folder;
    mode_t mode = 0;

    LentBits() = default;
    LentBits(const LentBits&) = delete;
    LentBits& operator=(const LentBits&) = delete;
    ~LentBits() { give_back(); }

    void give_back() {
        if (folder.valid()) static_cast<void>(platform::change_mode_of_open(folder.get(), mode));
        folder.reset();
    }
};

// What the walk keeps of a folder: its own size, counted once it is opened (a folder mounted
// over since it was listed counts nothing), its listing's bytes on disk, and the bits it was
// lent.
struct FolderSizes {
    std::uint64_t own = 0;
    std::uint64_t listing_bytes = 0;
    LentBits lent;
};
using Folder = WalkFolder<FolderSizes>;

// The names of a large hash-ordered folder, its ranges listed side by side on the pool; the
// error of a range that failed, or 0 (what was listed stays).
int list_in_ranges(int fd, std::uint64_t listing_bytes, std::vector<std::string>& names) {
    const std::vector<platform::HashRange> ranges =
        platform::split_hash_positions(0, platform::hash_range_count(listing_bytes));
    std::vector<std::vector<std::string>> parts(ranges.size());
    std::vector<int> errors(ranges.size(), 0);
    tbb::parallel_for(std::size_t{0}, ranges.size(), [&](std::size_t i) {
        errors[i] = platform::list_hash_range(
            fd, ranges[i], [&](const char* name, int) { parts[i].emplace_back(name); });
    });
    for (std::vector<std::string>& part : parts)
        std::move(part.begin(), part.end(), std::back_inserter(names));
    for (const int error : errors)
        if (error != 0) return error;
    return 0;
}

// The names of the open folder `fd` read from its start, "." and ".." left out; the error
// that ended the listing, or 0 (what was read stays).
int list_names(int fd, std::vector<std::string>& names) {
    // One buffer per thread, not on the stack.
    alignas(platform::KernelDirent64) thread_local std::array<std::byte, 32 * 1024> buffer;
    for (;;) {
        const long n = platform::read_dirents(fd, buffer);
        if (n < 0) return static_cast<int>(-n);
        if (n == 0) return 0;
        platform::for_each_dirent(buffer, n, [&](const platform::KernelDirent64& d) {
            if (!platform::is_dot_or_dotdot(d.d_name)) names.emplace_back(d.d_name);
            return true;
        });
    }
}

// Tree sizing's part of the shared descent: what it does with each folder's entries.
class SizeWalker {
public:
    using Data = FolderSizes;

    SizeWalker(Walk& walk, int top_fd, ClosedFolders closed, ino_t top_inode)
        : walk_(walk), top_fd_(top_fd), closed_(closed), top_inode_(top_inode) {}

    bool stopped() const { return walk_.progress.is_cancelled(); }

    std::expected<platform::WalkFd, int> open_top(Folder& top, platform::WalkWait& wait) {
        const auto open_as = [&](int flags) {
            return platform::open_walk_fd(top_fd_, top.name.c_str(),
                                          flags | O_DIRECTORY | O_NOFOLLOW, wait);
        };
        return opening_up(top, open_as(O_RDONLY), top_inode_, open_as, wait);
    }

    std::expected<platform::WalkFd, int> open(Folder& folder, platform::WalkWait& wait) {
        const auto open_as = [&](int flags) {
            return platform::open_place(folder.place, flags, wait);
        };
        return opening_up(folder, open_as(O_RDONLY), folder.place.inode, open_as, wait);
    }

    void not_read(Folder& folder, int error) {
        // Another mount is neither counted nor entered; a folder met after Stop counts as
        // listed; any other is a folder that could not be read.
        if (error == platform::kMountedOver) return;
        Tally tally;
        count_own(folder, tally);
        if (error != ECANCELED) tally.unreadable += 1;
        walk_.add(tally);
    }

    // The names first, then their status: a large listing has its status calls split into
    // chunks on the pool (one folder of many files would otherwise keep one thread busy while
    // the others idle). The entries are then applied in listing order, as a serial read would.
    // A failing listing ends there; what was read so far stays counted. A large hash-ordered
    // folder is listed as ranges side by side.
    int read(Folder& folder, int fd, Subfolders<FolderSizes>& found) {
        Tally tally;
        count_own(folder, tally);
        std::vector<std::string> names;
        const std::uint64_t listing_bytes = folder.data.listing_bytes;
        const int error = platform::read_while_descriptors_come(
            fd, wait_,
            [&] {
                return listing_bytes >= kRangedListingBytes && platform::hash_ordered_folder(fd)
                           ? list_in_ranges(fd, listing_bytes, names)
                           : list_names(fd, names);
            },
            [&] { names.clear(); });
        // A listing Stop ended while it waited for a descriptor is not an unreadable folder.
        if (error != 0 && error != ECANCELED) tally.unreadable += 1;
        struct Status {
            struct stat st;
            bool ok;
        };
        std::vector<Status> status(names.size());
        const auto stat_range = [&](std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i)
                status[i].ok =
                    ::fstatat(fd, names[i].c_str(), &status[i].st, AT_SYMLINK_NOFOLLOW) == 0;
        };
        if (names.size() < kParallelStatEntries) {
            stat_range(0, names.size());
        } else {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, names.size(), kStatChunk),
                              [&](const tbb::blocked_range<std::size_t>& range) {
                                  stat_range(range.begin(), range.end());
                              });
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!status[i].ok) {
                tally.unreadable += 1;
                continue;
            }
            const struct stat& st = status[i].st;
            if (!S_ISDIR(st.st_mode)) {
                if (walk_.first_sight(st)) tally.file(st);
                continue;
            }
            // A folder on another device is a mounted volume: neither counted nor entered.
            if (st.st_dev != walk_.device) continue;
            FolderSizes& sizes = found.add(names[i], st.st_dev, st.st_ino);
            sizes.own = static_cast<std::uint64_t>(st.st_blocks) * kBlockSize;
            sizes.listing_bytes = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
        }
        walk_.add(tally);
        report(folder);
        return error;
    }

    void done(Folder&) {}

    platform::WalkWait& wait() { return wait_; }

private:
    // A folder below the top counts once it is opened or found unreadable; the top was
    // counted with its status.
    static void count_own(const Folder& folder, Tally& tally) {
        if (folder.parent == nullptr) return;
        tally.bytes += folder.data.own;
        tally.folders += 1;
    }

    // One throttled report; the folder's path is built only when the report can go out.
    void report(const Folder& folder) {
        if (!report_gate_.pass()) return;
        walk_.progress.update(ProgressUpdate{
            .phase = "measuring",
            .done = walk_.files.load(std::memory_order_relaxed),
            .total = std::nullopt,
            .bytes = walk_.bytes.load(std::memory_order_relaxed),
            .current = lossy_utf8(path_of(folder)),
        });
    }

    // `opened`: `folder` opened for reading by `open_as(O_RDONLY)`, or why it was not. A folder
    // of the user's own that refused (no read or search bit for its owner), or that lists but
    // lets nothing in it be examined (no search bit), is opened up first when the walk opens up
    // closed folders; otherwise `opened` as it is.
    template <typename OpenAs>
    std::expected<platform::WalkFd, int> opening_up(Folder& folder,
                                                    std::expected<platform::WalkFd, int> opened,
                                                    ino_t inode, OpenAs&& open_as,
                                                    platform::WalkWait& wait) {
        if (closed_ != ClosedFolders::OpenedUp) return opened;
        if (opened) {
            // Listed, but nothing in it may be examined while it refuses to be searched.
            if (::faccessat(opened->get(), ".", X_OK, AT_EACCESS) != 0 && errno == EACCES)
                static_cast<void>(open_up(folder, opened->get(), inode, wait));
            return opened;
        }
        if (opened.error() != EACCES) return opened;
        auto held = open_as(O_PATH);
        if (!held || !open_up(folder, held->get(), inode, wait)) return opened;
        held->reset();
        auto reopened = platform::open_walk_fd(folder.data.lent.folder.get(), ".",
                                               O_RDONLY | O_DIRECTORY, wait);
        if (!reopened) folder.data.lent.give_back();
        return reopened;
    }

    // Gives `folder`, open as `fd`, its owner's read and search bits when it lacks one of them,
    // and holds it until it has its own mode back (`FolderSizes::lent`). Safety: what is changed
    // is what this open holds and has checked: a folder (never reached through a link) with the
    // inode that was listed, on the walk's device, no mount root, owned by the user running the
    // walk; and only while the walks may keep one more folder open. False, unchanged, when it is
    // not such a folder or needs nothing.
    bool open_up(Folder& folder, int fd, ino_t inode, platform::WalkWait& wait) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_ino != inode ||
            st.st_dev != walk_.device || st.st_uid != ::geteuid() ||
            (st.st_mode & (S_IRUSR | S_IXUSR)) == (S_IRUSR | S_IXUSR) ||
            !platform::may_keep_walk_fd() || platform::is_mount_root(fd))
            return false;
        const mode_t mode = st.st_mode & 07777;
        if (platform::change_mode_of_open(fd, mode | S_IRUSR | S_IXUSR) != 0) return false;
        auto held = platform::open_walk_fd(fd, ".", O_PATH | O_DIRECTORY, wait);
        if (!held) {
            static_cast<void>(platform::change_mode_of_open(fd, mode));
            return false;
        }
        folder.data.lent.folder = std::move(*held);
        folder.data.lent.mode = mode;
        return true;
    }

    Walk& walk_;
    int top_fd_;
    ClosedFolders closed_;
    ino_t top_inode_;
    platform::WalkWait wait_{walk_.progress.cancel_flag().get()};
    ReportGate report_gate_;
};

}  // namespace

TreeSize measure_tree(std::string_view path, const ProgressHandle& progress, RootLink root_link) {
    return measure_tree_at(AT_FDCWD, path, progress, root_link);
}

TreeSize measure_tree_at(int dir_fd, std::string_view name, const ProgressHandle& progress,
                         RootLink root_link, ClosedFolders closed) {
    const std::string root(name);
    struct stat st {};
    if (root.find('\0') != std::string::npos ||
        ::fstatat(dir_fd, root.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return TreeSize{
            .bytes = 0, .files = 0, .folders = 0, .unreadable = 1, .modified = std::nullopt};
    if (S_ISLNK(st.st_mode) && root_link == RootLink::HoldsNothing) return TreeSize{};

    Walk walk(progress);
    walk.device = st.st_dev;
    Tally tally;
    if (S_ISDIR(st.st_mode)) {
        tally.folder(st);
        walk.add(tally);
        SizeWalker walker(walk, dir_fd, closed, st.st_ino);
        Folder top;
        top.name = root;
        top.data.listing_bytes = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
        descend(walker, top, walker.wait());
    } else {
        if (walk.first_sight(st)) tally.file(st);
        walk.add(tally);
    }
    return walk.result();
}

void measure_paths(std::span<const std::string> paths, std::size_t first, std::size_t last,
                   std::span<TreeSize> out, MeasureRun& run) {
    for (std::size_t i = first; i < last; ++i) {
        out[i] = measure_tree(paths[i], run.inner, run.root_link);
        const auto done = run.paths_done.fetch_add(1, std::memory_order_relaxed) + 1;
        const auto bytes =
            run.bytes_done.fetch_add(out[i].bytes, std::memory_order_relaxed) + out[i].bytes;
        run.outer.update(ProgressUpdate{
            .phase = "measuring",
            .done = done,
            .total = run.total,
            .bytes = bytes,
            .current = lossy_utf8(paths[i]),
        });
    }
}

std::vector<TreeSize> run_parallel_measure(std::span<const std::string> paths,
                                           const ProgressHandle& progress, RootLink root_link) {
    MeasureRun run{
        .inner = ProgressHandle(progress.cancel_flag(), std::make_shared<SilentSink>()),
        .outer = progress,
        .total = paths.size(),
        .root_link = root_link,
    };
    std::vector<TreeSize> results(paths.size());
    // Each path writes only its own slot; the order of the input is kept whatever finishes first.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, paths.size()),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          measure_paths(paths, range.begin(), range.end(), results, run);
                      });
    return results;
}

Result<DiskSpace> volume_space(std::string_view path) {
    const std::string text = lossy_utf8(path);
    if (text.find('\0') != std::string::npos)
        return std::unexpected(CommandError::invalid(fmt::format("{} contains a NUL byte", text)));
    struct statfs fs {};
    if (::statfs(std::string(path).c_str(), &fs) != 0)
        return std::unexpected(CommandError::from_io(text, errno));
    // Block counts are in fragment units; f_bsize is only the preferred transfer size.
    const auto block = static_cast<std::uint64_t>(fs.f_frsize > 0 ? fs.f_frsize : fs.f_bsize);
    return DiskSpace{
        .volume_name = "",
        .total_bytes = block * static_cast<std::uint64_t>(fs.f_blocks),
        .free_bytes = block * static_cast<std::uint64_t>(fs.f_bavail),
        .available_bytes = block * static_cast<std::uint64_t>(fs.f_bavail),
        .purgeable_bytes = 0,
    };
}

TrashSummary measure_trash(std::string_view home, const ProgressHandle& progress) {
    const std::string trash = platform::home_trash_dir(home);
    TrashSummary summary{.path = std::string(trash), .bytes = 0, .items = 0, .readable = true};

    const auto files = platform::open_trash_files(trash);
    if (!files) {
        summary.readable = false;
        summary.reason = files.error().reason;
        return summary;
    }
    summary.items = files->names.size();
    if (!files->folder.valid()) return summary;
    std::vector<TreeSize> sizes(files->names.size());
    tbb::parallel_for(std::size_t{0}, files->names.size(), [&](std::size_t i) {
        sizes[i] = measure_tree_at(files->folder.get(), files->names[i], progress);
    });
    for (const TreeSize& size : sizes) {
        summary.bytes += size.bytes;
        summary.unreadable += size.unreadable;
    }
    return summary;
}

}  // namespace vantorel::fsutil
