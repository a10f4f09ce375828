#pragma once

// The descriptors that folder walks hold, kept within the process's open-file limit. A desktop
// session gives a program 1,024 descriptors; a walk that kept every folder open down to the one
// it reads, on each of its threads, runs out on deep trees. So every walk opens its folders
// through here: the walks' open folders are counted together, a folder is kept open for
// opening what lies below it only while the count stays under half the limit, and a folder
// that was not kept is reached again by name from the nearest one that was, never through a
// link and checked to be the folder that was listed. An open refused for want of descriptors
// waits for a walk to close one and tries again; it is never taken for an unreadable folder.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vantorel::platform {

/// One folder descriptor a walk holds, counted among the walks' descriptors while it is open.
/// Move-only; closing it lets a walk waiting for a descriptor try again.
class WalkFd {
public:
    WalkFd() = default;
    WalkFd(WalkFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    WalkFd& operator=(WalkFd&& other) noexcept;
    WalkFd(const WalkFd&) = delete;
    WalkFd& operator=(const WalkFd&) = delete;
    ~WalkFd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    /// Closes the descriptor (if any).
    void reset();

private:
    friend std::expected<WalkFd, int> open_walk_fd(int, const char*, int);
    explicit WalkFd(int fd) : fd_(fd) {}
    int fd_ = -1;
};

/// `openat(dir_fd, name, flags | O_CLOEXEC)`, counted among the walks' descriptors. When the
/// process or the system has no descriptor left (EMFILE, ENFILE), waits for a walk to close
/// one and tries again; it gives that error only after 10 seconds in which no walk closed any.
/// Any other failure is the system's error number.
[[nodiscard]] std::expected<WalkFd, int> open_walk_fd(int dir_fd, const char* name, int flags);

/// Waits until a walk closes a descriptor (at most 10 seconds in all without any closing).
/// For a read that failed part-way for want of descriptors (a listing's own second
/// descriptor): false when none was closed in that time.
[[nodiscard]] bool wait_for_walk_fd();

/// Whether a walk may keep one more folder open while it goes below it: the walks' open
/// folders are fewer than half the soft open-file limit.
[[nodiscard]] bool may_keep_walk_fd();

/// The walks' folder descriptors open now (for tests).
[[nodiscard]] std::size_t walk_fds_open();

/// Test seam: the number of open walk folders from which none more is kept (0: half the soft
/// limit, as read at first use).
void set_walk_fd_keep_limit_for_testing(std::size_t limit);

/// A folder kept open for opening the folders below it; shared by their places, closed when
/// the last of them has gone.
using KeptFolder = std::shared_ptr<const WalkFd>;

/// Where a folder to walk lies: a kept folder above it and the names from there down.
struct FolderPlace {
    KeptFolder above;
    /// One name, or several joined by '/' when the folders between were not kept.
    std::string below;
    /// Device and inode number of the folder as its parent's listing gave them.
    dev_t device = 0;
    ino_t inode = 0;
};

/// The place of the entry `name` of the folder at `parent`, which was kept as `kept` (the
/// entry's place is then the name below it) or not kept (null: the names lengthen `parent`'s).
[[nodiscard]] FolderPlace place_below(const FolderPlace& parent, const KeptFolder& kept,
                                      std::string_view name, dev_t device, ino_t inode);

/// Opens the folder at `place` with `flags` (O_DIRECTORY and O_NOFOLLOW added): name by name
/// from the kept folder, never through a symbolic link. A folder reached through more than one
/// name must have the device and inode its listing gave, else it fails with ESTALE (it was
/// moved or swapped since). Waits for descriptors as `open_walk_fd`.
[[nodiscard]] std::expected<WalkFd, int> open_place(const FolderPlace& place, int flags);

/// Folders a place's names may go down from the kept folder before the folder at the end of them
/// is kept whatever the count: so reaching a folder again costs at most this many opens, and
/// a walk that is refused holds one folder per this many levels.
inline constexpr std::size_t kMostNamesBelowKept = 32;

/// Keeps `fd`, the folder at `place`, as a folder below which others are opened when
/// `may_keep_walk_fd` allows it or `place` lies `kMostNamesBelowKept` names below its kept
/// folder; otherwise closes it and gives null.
[[nodiscard]] KeptFolder keep_walk_fd(WalkFd&& fd, const FolderPlace& place);

}  // namespace vantorel::platform
