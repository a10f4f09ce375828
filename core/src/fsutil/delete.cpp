#include "fsutil/delete.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/fd.h"
#include "platform/dirent.h"
#include "platform/folders.h"
#include "platform/walk_fds.h"

namespace vantorel::fsutil {
namespace {

/// The first failure of one delete walk, by the order in which its entries were listed, and
/// the flag that keeps the walk's other workers from starting on anything new once there is
/// one (a serial walk stops at its first failure too).
class WalkStop {
public:
    [[nodiscard]] bool stopped() const { return stopped_.load(std::memory_order_relaxed); }
    /// Notes `failure` met at position `path` (listing indices from the top down).
    void fail(std::vector<std::size_t> path, DeleteFailure failure) {
        stopped_.store(true, std::memory_order_relaxed);
        std::lock_guard guard(lock_);
        if (!failure_ || path < failure_path_) {
            failure_path_ = std::move(path);
            failure_ = failure;
        }
    }
    [[nodiscard]] std::optional<DeleteFailure> failure() {
        std::lock_guard guard(lock_);
        return failure_;
    }

private:
    std::atomic<bool> stopped_{false};
    /// Guards `failure_path_` and `failure_`.
    std::mutex lock_;
    std::vector<std::size_t> failure_path_;
    std::optional<DeleteFailure> failure_;
};

std::unexpected<DeleteFailure> failure(int error_number) {
    return std::unexpected(DeleteFailure{error_number, false});
}

std::unexpected<DeleteFailure> mounted_volume() {
    return std::unexpected(DeleteFailure{0, true});
}

/// Why unlinking the entry `name` of `dir_fd` failed with `error_number`: a file bound over it
/// from another place (a mount, which refuses as busy) is a mounted volume like a folder's.
DeleteFailure unlink_failure(int dir_fd, const char* name, int error_number) {
    if (error_number == EBUSY && platform::is_mount_root_at(dir_fd, name)) return {0, true};
    return {error_number, false};
}

/// The entries of an open folder, read completely before anything is removed: every name in
/// one buffer (each ending in a NUL), and per entry where its name starts and the type the
/// listing gave (DT_UNKNOWN when none).
struct Listing {
    struct Entry {
        std::size_t name = 0;
        unsigned char type = DT_UNKNOWN;
    };
    std::vector<char> names;
    std::vector<Entry> entries;

    [[nodiscard]] const char* name(const Entry& entry) const { return names.data() + entry.name; }
};

/// Lists the open folder `dir_fd`, which this walk opened itself and reads from the start.
std::expected<Listing, DeleteFailure> folder_entries(int dir_fd) {
    // One buffer per thread, not on the stack: the walk recurses once per folder level.
    alignas(platform::KernelDirent64) thread_local std::array<std::byte, 32 * 1024> buffer;
    Listing listing;
    for (;;) {
        const long n = platform::read_dirents(dir_fd, buffer);
        if (n < 0) return failure(static_cast<int>(-n));
        if (n == 0) break;
        platform::for_each_dirent(buffer, n, [&](const platform::KernelDirent64& d) {
            if (platform::is_dot_or_dotdot(d.d_name)) return true;
            const std::size_t length = std::strlen(d.d_name) + 1;
            listing.entries.push_back({listing.names.size(), d.d_type});
            listing.names.insert(listing.names.end(), d.d_name, d.d_name + length);
            return true;
        });
    }
    return listing;
}

/// A folder being emptied: its descriptor, and which folder it is, to open it again through a
/// folder below it should it have let its descriptor go while the walk was down there.
struct OpenFolder {
    platform::WalkFd fd;
    dev_t device = 0;
    ino_t inode = 0;
};

/// Opens the folder entry `name` of `dir_fd` for listing, never through a link. Safety: a
/// folder on another device than `device`, or one the kernel marks as a mount root (a bind
/// mount shares the device), is a mounted volume and is never entered.
std::expected<OpenFolder, DeleteFailure> open_subfolder(int dir_fd, const char* name,
                                                        dev_t device) {
    auto child = platform::open_walk_fd(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!child) return failure(child.error());
    struct stat opened {};
    if (::fstat(child->get(), &opened) != 0) return failure(errno);
    if (opened.st_dev != device || platform::is_mount_root(child->get())) return mounted_volume();
    return OpenFolder{std::move(*child), opened.st_dev, opened.st_ino};
}

/// Opens `parent` again as the folder above `below`. Safety: it must be the same folder as
/// before (device and inode); a folder moved elsewhere meanwhile has another one above it,
/// which is then left alone (ESTALE).
std::expected<void, DeleteFailure> reopen_above(OpenFolder& parent, const OpenFolder& below) {
    if (!below.fd.valid()) return failure(EBADF);
    auto up = platform::open_walk_fd(below.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!up) return failure(up.error());
    struct stat st {};
    if (::fstat(up->get(), &st) != 0) return failure(errno);
    if (st.st_dev != parent.device || st.st_ino != parent.inode) return failure(ESTALE);
    parent.fd = std::move(*up);
    return {};
}

/// Entries per task when a folder's entries are removed on the pool.
constexpr std::size_t kEntriesPerTask = 16;

/// Whether a folder's entries are removed side by side, its descriptor shared by the tasks, or
/// one after another by one thread, which may then let it go while it is below.
enum class Emptying : std::uint8_t { Shared, Alone };

void empty_folder(OpenFolder& folder, dev_t device, WalkStop& stop,
                  const std::vector<std::size_t>& at);

/// Empties the subfolder `name` of `parent`, open as `sub`, and removes it. A folder emptied
/// by one thread alone lets its descriptor go while the walk is below it when the walks'
/// descriptors are short (so a deep tree holds few open, not one per level), and opens it again
/// afterwards through the subfolder's "..".
void remove_subfolder(OpenFolder& parent, Emptying emptying, const char* name, OpenFolder& sub,
                      dev_t device, WalkStop& stop, const std::vector<std::size_t>& at) {
    if (emptying == Emptying::Alone && !platform::may_keep_walk_fd()) parent.fd.reset();
    empty_folder(sub, device, stop, at);
    if (!parent.fd.valid()) {
        if (const auto reopened = reopen_above(parent, sub); !reopened) {
            // After a failure elsewhere the walk ends anyway: that one is reported.
            if (!stop.stopped()) stop.fail(at, reopened.error());
            return;
        }
    }
    if (stop.stopped()) return;
    sub.fd.reset();
    if (::unlinkat(parent.fd.get(), name, AT_REMOVEDIR) != 0) return stop.fail(at, {errno, false});
}

/// Removes one listed entry of the open folder `parent`; a failure goes to `stop`.
void remove_listed(OpenFolder& parent, Emptying emptying, dev_t device, const char* name,
                   unsigned char type, WalkStop& stop, const std::vector<std::size_t>& at) {
    const int dir_fd = parent.fd.get();
    // An entry the listing calls anything but a folder goes with one unlink, which removes a
    // link as the link and refuses a folder (EISDIR): one that became a folder since the
    // listing is then examined like an entry of unknown type.
    if (type != DT_DIR && type != DT_UNKNOWN) {
        if (::unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT) return;
        if (errno != EISDIR) return stop.fail(at, unlink_failure(dir_fd, name, errno));
    }
    // A folder by the listing's own type is opened straight away (its status then comes from
    // the open folder); a folder that turned into something else since the listing, or an
    // entry of unknown type, is examined first.
    if (type == DT_DIR) {
        auto child = open_subfolder(dir_fd, name, device);
        if (child) return remove_subfolder(parent, emptying, name, *child, device, stop, at);
        if (child.error().mounted_volume) return stop.fail(at, child.error());
        if (child.error().error_number == ENOENT) return;  // already gone
        if (child.error().error_number != ENOTDIR) return stop.fail(at, child.error());
    }
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return;  // already gone: nothing left to remove
        return stop.fail(at, {errno, false});
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dir_fd, name, 0) != 0 && errno != ENOENT)
            stop.fail(at, unlink_failure(dir_fd, name, errno));
        return;
    }
    if (st.st_dev != device) return stop.fail(at, DeleteFailure{0, true});
    auto child = open_subfolder(dir_fd, name, device);
    if (!child) return stop.fail(at, child.error());
    remove_subfolder(parent, emptying, name, *child, device, stop, at);
}

/// Empties the open folder `folder`, which lies on `device`; `at` is the folder's position in
/// the walk (listing indices from the top). The entries are removed on the general pool, a large
/// folder in chunks and its subfolders side by side, while the walks' descriptors allow;
/// otherwise one after another (see `remove_subfolder`). On return the folder is open again
/// unless the walk stopped. Safety: every entry is examined and opened relative to its open
/// folder without following links, and a mounted volume inside stops the removal instead of
/// being entered.
void empty_folder(OpenFolder& folder, dev_t device, WalkStop& stop,
                  const std::vector<std::size_t>& at) {
    const auto entries = folder_entries(folder.fd.get());
    if (!entries) return stop.fail(at, entries.error());
    const std::size_t count = entries->entries.size();
    const Emptying emptying =
        count > 1 && platform::may_keep_walk_fd() ? Emptying::Shared : Emptying::Alone;
    const auto remove_range = [&](std::size_t first, std::size_t last) {
        std::vector<std::size_t> here = at;
        here.push_back(0);
        for (std::size_t i = first; i < last && !stop.stopped(); ++i) {
            here.back() = i;
            const Listing::Entry& entry = entries->entries[i];
            remove_listed(folder, emptying, device, entries->name(entry), entry.type, stop, here);
        }
    };
    if (emptying == Emptying::Alone) {
        remove_range(0, count);
        return;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, kEntriesPerTask),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          remove_range(range.begin(), range.end());
                      });
}

/// Removes the entry `entry` of the open folder `parent_fd` (a folder with everything in it).
std::expected<void, DeleteFailure> remove_entry(int parent_fd, const std::string& entry) {
    struct stat st {};
    if (::fstatat(parent_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failure(errno);
    if (!S_ISDIR(st.st_mode)) {
        // A file, a symbolic link or anything else goes with one unlink; a link's target stays.
        if (::unlinkat(parent_fd, entry.c_str(), 0) != 0)
            return std::unexpected(unlink_failure(parent_fd, entry.c_str(), errno));
        return {};
    }
    auto opened =
        platform::open_walk_fd(parent_fd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!opened) return failure(opened.error());
    struct stat own {};
    if (::fstat(opened->get(), &own) != 0) return failure(errno);
    OpenFolder folder{std::move(*opened), own.st_dev, own.st_ino};
    WalkStop stop;
    empty_folder(folder, own.st_dev, stop, {});
    if (auto stopped = stop.failure()) return std::unexpected(*stopped);
    folder.fd.reset();
    if (::unlinkat(parent_fd, entry.c_str(), AT_REMOVEDIR) != 0) return failure(errno);
    return {};
}

}  // namespace

DeleteOutcome delete_entry(int parent_fd, std::string_view name) {
    DeleteOutcome outcome;
    const std::string entry(name);
    if (entry.empty() || entry == "." || entry == ".." ||
        entry.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
        outcome.failure = DeleteFailure{EINVAL, false};
        return outcome;
    }
    if (const auto removed = remove_entry(parent_fd, entry); !removed)
        outcome.failure = removed.error();
    return outcome;
}

}  // namespace vantorel::fsutil
