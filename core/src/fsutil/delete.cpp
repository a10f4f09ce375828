#include "fsutil/delete.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/fd.h"
#include "base/text.h"
#include "platform/dirent.h"
#include "platform/folders.h"
#include "platform/walk_fds.h"
#include "platform/words.h"

namespace vantorel::fsutil {
namespace {

/// The first failure of one delete walk, by the order in which its entries were listed, and
/// the flag that keeps the walk's other workers from starting on anything new once there is
/// one (a serial walk stops at its first failure too) or once the caller's stop flag is set;
/// and the walk's one budget of waiting for descriptors.
class WalkStop {
public:
    explicit WalkStop(const std::atomic<bool>* cancel) : cancel_(cancel), wait_(cancel) {}

    [[nodiscard]] bool stopped() const {
        return stopped_.load(std::memory_order_relaxed) || cancelled();
    }
    /// Whether the caller's stop flag is set.
    [[nodiscard]] bool cancelled() const {
        return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed);
    }
    [[nodiscard]] platform::WalkWait& wait() { return wait_; }
    /// Notes that the entry whose status was `st` went: its allocated bytes count once, a file
    /// with other links only at its first link met, as du counts a tree.
    void note_removed(const struct stat& st) {
        if (!removed_.load(std::memory_order_relaxed))
            removed_.store(true, std::memory_order_relaxed);
        // A file with other links is noted at the first one met; a later link of it (by then
        // perhaps its last) is not counted again.
        if (!S_ISDIR(st.st_mode) && (st.st_nlink > 1 || linked_.load(std::memory_order_acquire))) {
            std::lock_guard guard(links_lock_);
            if (st.st_nlink > 1) {
                linked_.store(true, std::memory_order_release);
                if (!links_.insert({st.st_dev, st.st_ino}).second) return;
            } else if (links_.contains({st.st_dev, st.st_ino})) {
                return;
            }
        }
        bytes_.fetch_add(static_cast<std::uint64_t>(st.st_blocks) * 512, std::memory_order_relaxed);
    }
    [[nodiscard]] bool removed_any() const { return removed_.load(std::memory_order_relaxed); }
    /// The allocated bytes of what went.
    [[nodiscard]] std::uint64_t removed_bytes() const {
        return bytes_.load(std::memory_order_relaxed);
    }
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
    std::atomic<bool> removed_{false};
    std::atomic<std::uint64_t> bytes_{0};
    /// Guards `links_`: the files with other links already counted; `linked_` once there is one.
    std::atomic<bool> linked_{false};
    std::mutex links_lock_;
    std::set<std::pair<dev_t, ino_t>> links_;
    const std::atomic<bool>* cancel_;
    platform::WalkWait wait_;
    /// Guards `failure_path_` and `failure_`.
    std::mutex lock_;
    std::vector<std::size_t> failure_path_;
    std::optional<DeleteFailure> failure_;
};

std::unexpected<DeleteFailure> failure(int error_number) {
    return std::unexpected(DeleteFailure{error_number, false});
}

/// The open folder `fd`, which the walk does not enter: a volume mounted there, or, when it
/// has a device of its own (`other_device`) and is no mount root, a subvolume.
std::unexpected<DeleteFailure> other_volume(int fd, bool other_device) {
    return std::unexpected(DeleteFailure{
        .mounted_volume = true,
        .subvolume = other_device && platform::is_known_not_mount_root(fd),
    });
}

std::unexpected<DeleteFailure> stopped() {
    return std::unexpected(DeleteFailure{.stopped = true});
}

/// Runs each time the walk enters a folder (tests only); `pause_set` tells whether there is one.
std::atomic<bool> pause_set{false};
/// Guards `pause_hook`.
std::mutex pause_lock;
std::function<void(std::size_t)> pause_hook;

void pause_at(std::size_t depth) {
    if (!pause_set.load(std::memory_order_acquire)) return;
    std::function<void(std::size_t)> hook;
    {
        std::lock_guard guard(pause_lock);
        hook = pause_hook;
    }
    if (hook) hook(depth);
}

std::unexpected<DeleteFailure> folder_changed() {
    return std::unexpected(DeleteFailure{.folder_changed = true});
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
    // One buffer per thread, not on the stack, which stays small in every walk.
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
    OpenFolder() = default;
    OpenFolder(platform::WalkFd open, dev_t dev, ino_t ino)
        : fd(std::move(open)), device(dev), inode(ino) {}

    platform::WalkFd fd;
    dev_t device = 0;
    ino_t inode = 0;
    /// The mode it had before the walk opened it up (`kNotOpenedUp`: it was not), to give back
    /// when the walk is done with it. Atomic: workers of a shared folder open it up side by side.
    struct WasMode {
        std::atomic<std::uint32_t> mode{kNotOpenedUp};
        WasMode() = default;
        WasMode(WasMode&& other) noexcept : mode(other.mode.load(std::memory_order_relaxed)) {}
        WasMode& operator=(WasMode&& other) noexcept {
            mode.store(other.mode.load(std::memory_order_relaxed), std::memory_order_relaxed);
            return *this;
        }
    };
    static constexpr std::uint32_t kNotOpenedUp = static_cast<std::uint32_t>(-1);
    mutable WasMode was;
};

/// Why the item open as `fd` (status `st`) is not to be touched: it is a mount root (a volume
/// or a folder bound over the entry), or not the entry the caller examined (`judged`), which
/// a mount landing there meanwhile also makes it. Nothing when it is that entry.
std::optional<DeleteFailure> not_the_judged_item(int fd, const struct stat& st,
                                                 const std::optional<FileId>& judged) {
    if (platform::is_mount_root(fd)) return DeleteFailure{.mount_point = true};
    if (judged && FileId::of(st) != *judged) {
        // A folder bound there shares the device and is a mount root; anything else is a
        // folder put in the item's place.
        return DeleteFailure{.folder_changed = true};
    }
    return std::nullopt;
}

/// What `open_up` found: the folder was given its owner's bits, already had them (another
/// worker of the walk, or the user, gave them), or may not be changed.
enum class OpenedUp : std::uint8_t { Changed, AlreadyOpen, Refused };

/// Gives the open folder `fd` its owner's read, write and search bits when it lacks one of them
/// and belongs to the user running the walk, as a tool's read-only cache needs before anything
/// in it can go. What it refused may be tried again unless the answer is `Refused`. Safety: only
/// a folder of the item that this walk holds open and has checked comes here, never the folder
/// holding the item, and never one that belongs to another user.
/// `was` receives the mode it had when it changed.
OpenedUp open_up(int fd, mode_t& was) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return OpenedUp::Refused;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return OpenedUp::Refused;
    if ((st.st_mode & S_IRWXU) == S_IRWXU) return OpenedUp::AlreadyOpen;
    was = st.st_mode & 07777;
    return platform::change_mode_of_open(fd, was | S_IRWXU) == 0 ? OpenedUp::Changed
                                                                 : OpenedUp::Refused;
}

/// `open_up` of the walk's open `folder`, which keeps the mode it had to give it back.
OpenedUp open_up(const OpenFolder& folder) {
    mode_t was = 0;
    const OpenedUp opened = open_up(folder.fd.get(), was);
    if (opened == OpenedUp::Changed) folder.was.mode.store(was, std::memory_order_relaxed);
    return opened;
}

/// Gives the open `folder` back the mode it had before the walk opened it up, once the walk is
/// done with it: removed next, or left (a failure inside, a Stop, a refused entry) as it was.
void give_back(const OpenFolder& folder) {
    const std::uint32_t was =
        folder.was.mode.exchange(OpenFolder::kNotOpenedUp, std::memory_order_relaxed);
    if (was == OpenFolder::kNotOpenedUp || !folder.fd.valid()) return;
    static_cast<void>(platform::change_mode_of_open(folder.fd.get(), static_cast<mode_t>(was)));
}

[[nodiscard]] bool opened_up(const OpenFolder& folder) {
    return folder.was.mode.load(std::memory_order_relaxed) != OpenFolder::kNotOpenedUp;
}

/// `call()` (0 or an errno) on an entry of `folder` (null: a folder that is not the item's);
/// refused for want of permission in a folder of the user's own, once more after `open_up`,
/// also when another worker opened it up first (both were refused while it was closed).
template <typename Call>
int opening_up(const OpenFolder* folder, Call&& call) {
    const int error = call();
    if (error != EACCES || folder == nullptr || open_up(*folder) == OpenedUp::Refused) return error;
    return call();
}

/// Opens the folder `name` of `dir_fd`, which refused to be opened for listing (a folder of
/// mode 000, say), after giving it its owner's bits. Safety: what is changed is what this open
/// holds and has checked: the entry itself (never through a link), a folder on the walk's
/// `device` that is no mount root, owned by the user running the walk, and, when `judged` is
/// given, that very entry; what is listed is that same folder.
std::expected<OpenFolder, DeleteFailure> open_closed_folder(int dir_fd, const char* name,
                                                            dev_t device, platform::WalkWait& wait,
                                                            const std::optional<FileId>& judged) {
    auto held = platform::open_walk_fd(dir_fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW, wait);
    if (!held) return failure(held.error());
    struct stat st {};
    if (::fstat(held->get(), &st) != 0) return failure(errno);
    if (judged) {
        if (const auto refused = not_the_judged_item(held->get(), st, *judged))
            return std::unexpected(*refused);
    } else if (st.st_dev != device || platform::is_mount_root(held->get())) {
        return other_volume(held->get(), st.st_dev != device);
    }
    mode_t was = 0;
    const OpenedUp opened = open_up(held->get(), was);
    if (opened == OpenedUp::Refused) return failure(EACCES);
    auto child = platform::open_walk_fd(held->get(), ".", O_RDONLY | O_DIRECTORY, wait);
    if (!child) {
        if (opened == OpenedUp::Changed)
            static_cast<void>(platform::change_mode_of_open(held->get(), was));
        return failure(child.error());
    }
    OpenFolder folder{std::move(*child), st.st_dev, st.st_ino};
    if (opened == OpenedUp::Changed) folder.was.mode.store(was, std::memory_order_relaxed);
    return folder;
}

/// Opens the folder entry `name` of `parent` for listing, never through a link; one of the
/// user's own that refuses for want of permission is opened up first. Safety: a folder on
/// another device than `device`, or one the kernel marks as a mount root (a bind mount shares
/// the device), is another volume and is never entered. `parent` is null for the folder
/// holding the item, `dir_fd`.
std::expected<OpenFolder, DeleteFailure> open_subfolder(int dir_fd, const OpenFolder* parent,
                                                        const char* name, dev_t device,
                                                        platform::WalkWait& wait) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
    auto child = platform::open_walk_fd(dir_fd, name, kFlags, wait);
    // Refused: the folder above may lack its search bit, or the folder its read bit.
    if (!child && child.error() == EACCES && parent != nullptr &&
        open_up(*parent) != OpenedUp::Refused)
        child = platform::open_walk_fd(dir_fd, name, kFlags, wait);
    if (!child && child.error() == EACCES)
        return open_closed_folder(dir_fd, name, device, wait, std::nullopt);
    if (!child) return failure(child.error());
    struct stat opened {};
    if (::fstat(child->get(), &opened) != 0) return failure(errno);
    if (opened.st_dev != device || platform::is_mount_root(child->get()))
        return other_volume(child->get(), opened.st_dev != device);
    return OpenFolder{std::move(*child), opened.st_dev, opened.st_ino};
}

/// Opens `parent` again as the folder above `below` (for listing, or with `O_PATH` only to
/// reach it). Safety: it must be the same folder as before (device and inode); a folder moved
/// elsewhere meanwhile has another one above it, which is then left alone (the folder changed).
std::expected<void, DeleteFailure> reopen_above(OpenFolder& parent, const OpenFolder& below,
                                                platform::WalkWait& wait, int flags = O_RDONLY) {
    if (!below.fd.valid()) return failure(EBADF);
    auto up = platform::open_walk_fd(below.fd.get(), "..", flags | O_DIRECTORY | O_NOFOLLOW, wait);
    if (!up) return failure(up.error());
    struct stat st {};
    if (::fstat(up->get(), &st) != 0) return failure(errno);
    if (st.st_dev != parent.device || st.st_ino != parent.inode) return folder_changed();
    parent.fd = std::move(*up);
    return {};
}

/// Reaches `folder` again as the entry `name` of the open folder `dir_fd`, with `O_PATH`, never
/// through a link. Safety: it must be the same folder as before (device and inode); one renamed
/// away, put in its place or mounted over is not reached. False when it is not.
bool reach_by_name(int dir_fd, const char* name, OpenFolder& folder, platform::WalkWait& wait) {
    auto held = platform::open_walk_fd(dir_fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW, wait);
    if (!held) return false;
    struct stat st {};
    if (::fstat(held->get(), &st) != 0 || st.st_dev != folder.device || st.st_ino != folder.inode)
        return false;
    folder.fd = std::move(*held);
    return true;
}

/// Removes the emptied folder `sub`, the entry `name` of the open folder `parent_fd` (`parent`,
/// or null for the folder holding the item). Safety: the entry must still be that folder; one
/// moved away or put in its place meanwhile is left alone (the folder changed), never taken for
/// it.
std::expected<void, DeleteFailure> remove_emptied(int parent_fd, const OpenFolder* parent,
                                                  const char* name, OpenFolder& sub,
                                                  WalkStop* stop) {
    // Removing an empty folder needs nothing of its own mode: it has its own back first, so
    // it stays as it was should the removal be refused.
    give_back(sub);
    struct stat st {};
    if (const int error = opening_up(
            parent,
            [&] { return ::fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno; });
        error != 0) {
        if (error == ENOENT) return folder_changed();
        return failure(error);
    }
    if (st.st_dev != sub.device || st.st_ino != sub.inode) return folder_changed();
    sub.fd.reset();
    if (const int error = opening_up(
            parent, [&] { return ::unlinkat(parent_fd, name, AT_REMOVEDIR) == 0 ? 0 : errno; });
        error != 0)
        return failure(error);
    if (stop != nullptr) stop->note_removed(st);
    return {};
}

/// Entries per task when a folder's entries are removed on the pool.
constexpr std::size_t kEntriesPerTask = 16;
/// Folders emptied side by side, one inside another, on one thread at most. Each is one wait of
/// the pool on that thread's stack; below them a walk goes on alone, so the stack a delete
/// takes is bounded whatever the tree's depth.
constexpr int kSharedNesting = 8;
/// Folders emptied side by side that the current thread waits in.
thread_local int shared_nesting = 0;

/// Whether a folder's entries are removed side by side, its descriptor shared by the tasks, or
/// one after another by one thread, which may then let it go while it is below.
enum class Emptying : std::uint8_t { Shared, Alone };

/// What to do with one listed entry after its first step: nothing more (it went, was already
/// gone, or failed), or empty the folder it is, opened here, before removing it.
using EntryStep = std::optional<OpenFolder>;

/// The first step on the listed entry `name` of the open folder `parent`: anything but a folder
/// is unlinked, a folder is opened for emptying. A failure goes to `fail`.
template <typename Fail>
EntryStep start_entry(const OpenFolder& parent, dev_t device, const char* name, unsigned char type,
                      WalkStop& stop, Fail&& fail) {
    const int dir_fd = parent.fd.get();
    platform::WalkWait& wait = stop.wait();
    // Its status first, so what went counts as it stood (read in a closed folder only once it
    // is opened up, like the unlink).
    const auto unlink = [&] {
        struct stat st {};
        if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        if (::unlinkat(dir_fd, name, 0) != 0) return errno;
        stop.note_removed(st);
        return 0;
    };
    // An entry the listing calls anything but a folder goes with one unlink, which removes a
    // link as the link and refuses a folder (EISDIR): one that became a folder since the
    // listing is then examined like an entry of unknown type.
    if (type != DT_DIR && type != DT_UNKNOWN) {
        const int error = opening_up(&parent, unlink);
        if (error == 0 || error == ENOENT) return std::nullopt;
        if (error != EISDIR) {
            fail(unlink_failure(dir_fd, name, error));
            return std::nullopt;
        }
    }
    // A folder by the listing's own type is opened straight away (its status then comes from
    // the open folder); a folder that turned into something else since the listing, or an
    // entry of unknown type, is examined first.
    if (type == DT_DIR) {
        auto child = open_subfolder(dir_fd, &parent, name, device, wait);
        if (child) return std::move(*child);
        const DeleteFailure why = child.error();
        if (why.mounted_volume || (why.error_number != ENOENT && why.error_number != ENOTDIR))
            fail(why);
        if (why.error_number != ENOTDIR) return std::nullopt;  // gone, or failed
    }
    struct stat st {};
    if (const int error = opening_up(
            &parent,
            [&] { return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno; });
        error != 0) {
        if (error != ENOENT) fail(DeleteFailure{error, false});  // gone: nothing left to do
        return std::nullopt;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (const int error = opening_up(&parent, unlink); error != 0 && error != ENOENT)
            fail(unlink_failure(dir_fd, name, error));
        return std::nullopt;
    }
    // A folder on another device is told apart (mounted or a subvolume) once it is open.
    auto child = open_subfolder(dir_fd, &parent, name, device, wait);
    if (!child) {
        fail(child.error());
        return std::nullopt;
    }
    return std::move(*child);
}

/// One walk emptying a folder: the folders it is inside of, from its own down to the one being
/// emptied, each with its listing and the entry being removed, on a stack of its own (never one
/// call per level). A large folder's entries are removed side by side, each subfolder by a walk
/// of its own started from the entry's place in this one; a failure's position (the listing
/// indices from the top) is read from these stacks when it happens.
class DeleteWalk {
public:
    /// A walk of the folder `anchor_name` of the open folder `anchor_fd`: the entry `entry` of
    /// the folder at index `frames` in `above`; a walk of the whole item has none above it.
    DeleteWalk(WalkStop& stop, dev_t device, int anchor_fd, const char* anchor_name,
               const DeleteWalk* above = nullptr, std::size_t frames = 0, std::size_t entry = 0)
        : stop_(stop),
          device_(device),
          anchor_fd_(anchor_fd),
          anchor_name_(anchor_name),
          above_(above),
          above_frames_(frames),
          entry_(entry),
          depth_(above == nullptr ? 0 : above->depth_ + frames + 1) {}

    /// Empties `folder` and everything inside it; it is open again on return unless the walk
    /// stopped. True when it was emptied. Safety: every entry is examined and opened relative to
    /// its open folder without following links, and a mounted volume inside stops the removal
    /// instead of being entered.
    bool empty(OpenFolder& folder) {
        if (!push(std::move(folder))) {
            fail_at(0, std::nullopt, last_failure_);
            return false;
        }
        bool emptied = false;
        while (!stop_.stopped()) {
            Frame& top = frames_.back();
            if (top.next < top.listing.entries.size()) {
                top.current = top.next++;
                const Listing::Entry& entry = top.listing.entries[top.current];
                const std::size_t depth = frames_.size();
                EntryStep sub = start_entry(
                    top.folder, device_, top.listing.name(entry), entry.type, stop_,
                    [&](const DeleteFailure& why) { fail_at(depth, std::nullopt, why); });
                if (!sub) continue;
                // Alone, a folder lets its descriptor go while the walk is below it when the
                // walks' descriptors are short (so a deep tree holds few open, not one per
                // level), and opens it again afterwards through the subfolder's "..".
                const bool release =
                    top.emptying == Emptying::Alone && !platform::may_keep_walk_fd();
                if (!push(std::move(*sub), release)) fail_at(depth, std::nullopt, last_failure_);
                continue;
            }
            if (frames_.size() == 1) {
                emptied = true;
                break;
            }
            OpenFolder done = std::move(frames_.back().folder);
            frames_.pop_back();
            Frame& parent = frames_.back();
            if (!parent.folder.fd.valid()) {
                if (const auto reopened = reopen_above(parent.folder, done, stop_.wait());
                    !reopened) {
                    // After a failure elsewhere the walk ends anyway: that one is reported.
                    if (!stop_.stopped()) fail_at(frames_.size(), std::nullopt, reopened.error());
                    give_back(done);
                    break;
                }
                if (stop_.stopped()) {
                    give_back(done);
                    break;
                }
            }
            const char* name = parent.listing.name(parent.listing.entries[parent.current]);
            if (const auto removed =
                    remove_emptied(parent.folder.fd.get(), &parent.folder, name, done, &stop_);
                !removed)
                fail_at(frames_.size(), std::nullopt, removed.error());
        }
        if (!emptied) give_back_all();
        folder = std::move(frames_.front().folder);
        frames_.clear();
        return emptied;
    }

private:
    /// Gives every folder still on the stack that the walk opened up its mode back, no higher
    /// than the highest folder opened up (nothing to do when it opened up none). A folder that
    /// let its descriptor go is reached again from the deepest up through ".." of the folder
    /// below, which keeps the bits it was lent until the one above is open (a folder given its
    /// own mode back may let nobody through). Where that climb cannot pass (a folder below that
    /// lets nobody through, or one that changed), the folders above it are given theirs from
    /// the highest down, each that let its descriptor go reached by name from the one above (the
    /// first from the nearest still open, or from the folder holding the walk's first). Each is
    /// checked to be the folder that was listed; one that cannot be reached as itself keeps the
    /// bits it was lent. At most two descriptors more are open at a time, whatever the depth.
    void give_back_all() {
        std::size_t highest = 0;
        while (highest < frames_.size() && !opened_up(frames_[highest].folder)) ++highest;
        if (highest == frames_.size()) return;
        // Its own wait: a Stop, which is why the walk ends here, must not end the way back.
        platform::WalkWait wait;
        std::size_t below = frames_.size();  // frames_[below..] have their modes back
        if (frames_.back().folder.fd.valid()) {
            std::size_t k = frames_.size() - 1;
            for (; k > highest; --k) {
                OpenFolder& above = frames_[k - 1].folder;
                if (!above.fd.valid() && !reopen_above(above, frames_[k].folder, wait, O_PATH))
                    break;
                give_back(frames_[k].folder);
                frames_[k].folder.fd.reset();
            }
            give_back(frames_[k].folder);
            if (k == highest) return;
            below = k;
        }
        // Down from the highest, by name where a folder let its descriptor go.
        std::size_t from = highest;
        while (from > 0 && !frames_[from].folder.fd.valid()) --from;
        if (!frames_[from].folder.fd.valid() &&
            !reach_by_name(anchor_fd_, anchor_name_, frames_[from].folder, wait))
            ++from;
        for (std::size_t k = from; k < below; ++k) {
            OpenFolder& folder = frames_[k].folder;
            if (!folder.fd.valid()) continue;  // what lies below it is reached by name no more
            if (k + 1 < below && !frames_[k + 1].folder.fd.valid()) {
                const Frame& frame = frames_[k];
                static_cast<void>(reach_by_name(
                    folder.fd.get(), frame.listing.name(frame.listing.entries[frame.current]),
                    frames_[k + 1].folder, wait));
            }
            give_back(folder);
            if (k > 0) folder.fd.reset();
        }
    }

    struct Frame {
        OpenFolder folder;
        Listing listing;
        Emptying emptying = Emptying::Alone;
        /// The entry being removed, and the next one to start.
        std::size_t current = 0;
        std::size_t next = 0;
    };

    /// Lists `folder` and makes it the folder being emptied; a large one has its entries removed
    /// side by side at once. False (the failure kept) when it cannot be listed.
    /// With `release_above`, the folder above lets its descriptor go once this one is listed.
    bool push(OpenFolder folder, bool release_above = false) {
        auto listing = folder_entries(folder.fd.get());
        if (!listing) {
            give_back(folder);
            last_failure_ = listing.error();
            return false;
        }
        if (release_above) frames_.back().folder.fd.reset();
        pause_at(depth_ + frames_.size());
        const std::size_t count = listing->entries.size();
        const Emptying emptying =
            count > 1 && shared_nesting < kSharedNesting && platform::may_keep_walk_fd()
                ? Emptying::Shared
                : Emptying::Alone;
        frames_.push_back(Frame{std::move(folder), std::move(*listing), emptying, 0, 0});
        if (emptying == Emptying::Shared) remove_side_by_side();
        return true;
    }

    /// Removes every entry of the top folder on the pool, a chunk at a time. The wait is
    /// isolated: this thread runs only this folder's tasks meanwhile, never an unrelated one
    /// that would go on deepening its stack.
    void remove_side_by_side() {
        const std::size_t at = frames_.size() - 1;
        Frame& frame = frames_.back();
        ++shared_nesting;
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(
                tbb::blocked_range<std::size_t>(0, frame.listing.entries.size(), kEntriesPerTask),
                [&](const tbb::blocked_range<std::size_t>& range) {
                    for (std::size_t i = range.begin(); i < range.end() && !stop_.stopped(); ++i)
                        remove_apart(frame, at, i);
                });
        });
        --shared_nesting;
        frame.next = frame.listing.entries.size();
    }

    /// Removes entry `i` of `frame`, this walk's folder at index `at`, a folder by a walk of its
    /// own.
    void remove_apart(Frame& frame, std::size_t at, std::size_t i) {
        const Listing::Entry& entry = frame.listing.entries[i];
        const char* name = frame.listing.name(entry);
        const auto fail = [&](const DeleteFailure& why) { fail_at(at, i, why); };
        EntryStep sub = start_entry(frame.folder, device_, name, entry.type, stop_, fail);
        if (!sub) return;
        DeleteWalk below(stop_, device_, frame.folder.fd.get(), name, this, at, i);
        if (!below.empty(*sub)) return;
        if (stop_.stopped()) {
            give_back(*sub);
            return;
        }
        if (const auto removed =
                remove_emptied(frame.folder.fd.get(), &frame.folder, name, *sub, &stop_);
            !removed)
            fail(removed.error());
    }

    /// Notes `why` at the entry being removed in each of this walk's first `frames` folders,
    /// then at `entry` when given. After a failure elsewhere the walk ends anyway: one met on
    /// the way back up is not noted then.
    void fail_at(std::size_t frames, std::optional<std::size_t> entry, const DeleteFailure& why) {
        std::vector<std::size_t> position;
        position_into(position, frames);
        if (entry) position.push_back(*entry);
        stop_.fail(std::move(position), why);
    }

    void position_into(std::vector<std::size_t>& position, std::size_t frames) const {
        if (above_ != nullptr) {
            above_->position_into(position, above_frames_);
            position.push_back(entry_);
        }
        for (std::size_t k = 0; k < frames; ++k) position.push_back(frames_[k].current);
    }

    WalkStop& stop_;
    dev_t device_;
    /// The open folder holding the walk's first folder, and that folder's name in it.
    int anchor_fd_;
    const char* anchor_name_;
    const DeleteWalk* above_;
    std::size_t above_frames_;
    std::size_t entry_;
    /// How far below the item the walk's first folder lies.
    std::size_t depth_;
    std::vector<Frame> frames_;
    DeleteFailure last_failure_;
};

/// Why the folder open as `parent_fd` keeps its entry whose status is `st` from being removed
/// by the user running the walk: it lets them change none of its entries (its write or search
/// permission, a read-only volume), or it is a sticky folder of someone else's and the entry is
/// not theirs either. 0 when it lets it go.
int kept_by_its_folder(int parent_fd, const struct stat& st) {
    if (::faccessat(parent_fd, ".", W_OK | X_OK, AT_EACCESS) != 0) return errno;
    struct stat above {};
    if (::fstat(parent_fd, &above) != 0) return errno;
    const uid_t user = ::geteuid();
    if ((above.st_mode & S_ISVTX) != 0 && user != 0 && above.st_uid != user && st.st_uid != user)
        return EPERM;
    return 0;
}

/// Removes the entry `entry` of the open folder `parent_fd` (a folder with everything in it),
/// unless `cancel` is set first. Safety: the item must be the entry `judged` (when given) and
/// no mount point, checked on what was opened before anything of it changes.
std::expected<void, DeleteFailure> remove_entry(int parent_fd, const std::string& entry,
                                                const std::atomic<bool>* cancel,
                                                const std::optional<FileId>& judged,
                                                std::uint64_t& removed_bytes) {
    pause_at(kBeforeOpeningItem);
    struct stat st {};
    if (::fstatat(parent_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failure(errno);
    if (!S_ISDIR(st.st_mode)) {
        if (judged && FileId::of(st) != *judged) {
            if (platform::is_mount_root_at(parent_fd, entry.c_str()))
                return std::unexpected(DeleteFailure{.mount_point = true});
            return folder_changed();
        }
        // A file, a symbolic link or anything else goes with one unlink; a link's target stays.
        if (::unlinkat(parent_fd, entry.c_str(), 0) != 0) {
            DeleteFailure why = unlink_failure(parent_fd, entry.c_str(), errno);
            // A file bound over the item itself is a mount point, not a volume inside it.
            if (why.mounted_volume) why = DeleteFailure{.mount_point = true};
            return std::unexpected(why);
        }
        removed_bytes = static_cast<std::uint64_t>(st.st_blocks) * 512;
        return {};
    }
    WalkStop stop(cancel);
    if (stop.cancelled()) return stopped();
    // An item its folder keeps is not touched at all: nothing in it is opened up or removed.
    if (const int refused = kept_by_its_folder(parent_fd, st); refused != 0)
        return failure(refused);
    // The item itself is the walk's to open up when it refuses to be listed; the folder holding
    // it never is.
    auto opened = platform::open_walk_fd(parent_fd, entry.c_str(),
                                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW, stop.wait());
    std::expected<OpenFolder, DeleteFailure> folder = failure(EBADF);
    if (opened) {
        struct stat own {};
        if (::fstat(opened->get(), &own) != 0) return failure(errno);
        if (const auto refused =
                not_the_judged_item(opened->get(), own, judged ? judged : FileId::of(st)))
            return std::unexpected(*refused);
        folder = OpenFolder{std::move(*opened), own.st_dev, own.st_ino};
    } else if (opened.error() == EACCES) {
        folder = open_closed_folder(parent_fd, entry.c_str(), st.st_dev, stop.wait(),
                                    judged ? judged : FileId::of(st));
    } else {
        folder = failure(opened.error());
    }
    if (!folder) return std::unexpected(folder.error());
    const bool emptied = DeleteWalk(stop, st.st_dev, parent_fd, entry.c_str()).empty(*folder);
    std::expected<void, DeleteFailure> result;
    // Once the caller stopped, an item that is still there was stopped part-way, whatever else
    // the walk met on its way out (a wait for descriptors cut short, say).
    if (stop.cancelled() && (!emptied || stop.failure())) {
        result = stopped();
    } else if (auto failed = stop.failure()) {
        result = std::unexpected(*failed);
    } else if (!emptied) {
        result = stopped();
    } else {
        result = remove_emptied(parent_fd, nullptr, entry.c_str(), *folder, &stop);
    }
    // What stays has its own mode back (`remove_emptied` gave it back already).
    if (!result) give_back(*folder);
    removed_bytes = stop.removed_bytes();
    if (!result) result.error().removed_some = stop.removed_any();
    return result;
}

}  // namespace

DeleteOutcome delete_entry(int parent_fd, std::string_view name, const std::atomic<bool>* stop,
                           std::optional<FileId> judged) {
    DeleteOutcome outcome;
    const std::string entry(name);
    if (entry.empty() || entry == "." || entry == ".." ||
        entry.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
        outcome.failure = DeleteFailure{EINVAL, false};
        return outcome;
    }
    if (const auto removed = remove_entry(parent_fd, entry, stop, judged, outcome.removed_bytes);
        !removed)
        outcome.failure = removed.error();
    return outcome;
}

CommandError subvolume_inside_error(std::string_view path) {
    return CommandError{
        CommandErrorKind::Io,
        fmt::format(fmt::runtime(platform::words().subvolume_inside), lossy_utf8(path))};
}

void set_delete_walk_pause_for_testing(std::function<void(std::size_t depth)> pause) {
    std::lock_guard guard(pause_lock);
    pause_set.store(static_cast<bool>(pause), std::memory_order_release);
    pause_hook = std::move(pause);
}

}  // namespace vantorel::fsutil
