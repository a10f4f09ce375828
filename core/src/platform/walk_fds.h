#pragma once

// The descriptors that folder walks hold, kept within the process's open-file limit. A desktop
// session gives a program 1,024 descriptors; a walk that kept every folder open down to the one
// it reads, on each of its threads, runs out on deep trees. So every walk opens its folders
// through here: the walks' open folders are counted together, a folder is kept open for
// opening what lies below it only while the count stays under half the limit, and a folder
// that was not kept is reached again by name from the nearest one that was, never through a
// link and checked to be the folder that was listed. An open refused for want of descriptors
// waits for a walk to close one and tries again, within one budget of waiting for the whole
// walk (`WalkWait`); it is never taken for an unreadable folder.

#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vantorel::platform {

/// Whether `error` says the process or the system has no descriptor left (EMFILE, ENFILE).
[[nodiscard]] inline bool out_of_descriptors(int error) {
    return error == EMFILE || error == ENFILE;
}

/// How long one walk may wait for descriptors in all while none of its waits ends in an open
/// or read that succeeds.
inline constexpr std::chrono::seconds kWalkWaitBudget{10};

/// One walk's budget of waiting for descriptors, shared by all its threads and kept across all
/// its retries: the time since the first wait that no open or read of the walk has got past
/// counts against it. Once spent, it stays spent: every further open of the walk that finds no
/// descriptor fails at once. A set stop flag ends every wait at once (checked at least every
/// 20 ms).
class WalkWait {
public:
    /// `stop`: the walk's cancel flag, or null.
    explicit WalkWait(const std::atomic<bool>* stop = nullptr);
    WalkWait(const WalkWait&) = delete;
    WalkWait& operator=(const WalkWait&) = delete;

    /// Waits a short while for a walk to close a descriptor. True: try again; false: the budget
    /// is spent or the walk was stopped (`stopped`), give up: with the error when the budget is
    /// spent, with ECANCELED when stopped (`give_up`).
    [[nodiscard]] bool wait();
    /// Whether the walk's stop flag is set.
    [[nodiscard]] bool stopped() const {
        return stop_ != nullptr && stop_->load(std::memory_order_relaxed);
    }
    /// What an open or read that failed for want of descriptors (`error`) gives once `wait`
    /// said no: ECANCELED when the walk was stopped (a folder met after Stop is not one the
    /// walk could not read), else `error`.
    [[nodiscard]] int give_up(int error) const { return stopped() ? ECANCELED : error; }
    /// An open or read that had waited got past: the walk is not starved, the time waited so
    /// far no longer counts.
    void got_through();
    [[nodiscard]] bool spent() const { return spent_.load(std::memory_order_relaxed); }

private:
    const std::atomic<bool>* stop_;
    /// Steady-clock nanoseconds of the first wait since the last `got_through`; 0: none.
    std::atomic<std::int64_t> waiting_since_{0};
    std::atomic<bool> spent_{false};
};

/// Test seam: the budget of every `WalkWait` made after this (0: `kWalkWaitBudget`).
void set_walk_wait_budget_for_testing(std::chrono::milliseconds budget);

/// Waits (walk-wide, see `WalkWait`) so far, for tests that let descriptors go once a walk
/// waits.
[[nodiscard]] std::uint64_t walk_waits_started();

/// Runs `read()` (0 or an errno) on a folder; while it fails for want of descriptors (a second
/// descriptor of the folder it needed: a plain listing's, a range's) and `wait` allows,
/// `restart()` drops what it gave, the folder `fd` is rewound and it reads again from the start.
/// What failed for want of descriptors says nothing about the folder; a read the walk's Stop
/// ended while it waited gives ECANCELED.
template <typename Read, typename Restart>
[[nodiscard]] int read_while_descriptors_come(int fd, WalkWait& wait, Read&& read,
                                              Restart&& restart);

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
    friend std::expected<WalkFd, int> open_walk_fd(int, const char*, int, WalkWait&);
    explicit WalkFd(int fd) : fd_(fd) {}
    int fd_ = -1;
};

/// `openat(dir_fd, name, flags | O_CLOEXEC)`, counted among the walks' descriptors. When the
/// process or the system has no descriptor left (EMFILE, ENFILE), waits for a walk to close
/// one and tries again while the walk's `wait` allows; then gives that error, or ECANCELED when
/// the walk was stopped meanwhile. Any other failure is the system's error number.
[[nodiscard]] std::expected<WalkFd, int> open_walk_fd(int dir_fd, const char* name, int flags,
                                                      WalkWait& wait);
/// The same with a budget of its own (an open that is a walk of its own).
[[nodiscard]] std::expected<WalkFd, int> open_walk_fd(int dir_fd, const char* name, int flags);

/// Whether a walk may keep one more folder open while it goes below it: the walks' open
/// folders are fewer than half the soft open-file limit less 16 (what the walks' threads need
/// for reading; none is kept at a limit of 32 or below).
[[nodiscard]] bool may_keep_walk_fd();

/// The walks' folder descriptors open now (for tests).
[[nodiscard]] std::size_t walk_fds_open();

/// Folders the walks have opened so far, every name of a place counted (for tests that show a
/// walk opens each folder a bounded number of times, however deep).
[[nodiscard]] std::uint64_t walk_fds_opened();

/// Test seam: the number of open walk folders from which none more is kept (0: from the soft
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

/// The error `open_place` gives for a folder that is now the root of another mount (mounted
/// over since its parent was listed): it is neither entered nor counted.
inline constexpr int kMountedOver = EXDEV;

/// Opens the folder at `place` with `flags` (O_DIRECTORY and O_NOFOLLOW added): name by name
/// from the kept folder, never through a symbolic link. The folder opened must have the device
/// and inode its listing gave (when the place has them), else it fails with ESTALE (it was
/// moved or swapped since), and must not be the root of a mount, else it fails with
/// `kMountedOver`. Waits for descriptors as `open_walk_fd`.
[[nodiscard]] std::expected<WalkFd, int> open_place(const FolderPlace& place, int flags,
                                                    WalkWait& wait);
[[nodiscard]] std::expected<WalkFd, int> open_place(const FolderPlace& place, int flags);

/// Folders a place's names may go down from the kept folder before the folder at the end of them
/// is kept beyond the keep limit: so reaching a folder again costs at most this many opens, and
/// a walk that is refused holds one folder per this many levels.
inline constexpr std::size_t kMostNamesBelowKept = 32;

/// Whether the folder at `place`, open now, is to be kept as a folder below which others are
/// opened: when `may_keep_walk_fd` allows it, or when `place` lies `kMostNamesBelowKept` names
/// below its kept folder and the walks' open folders leave a quarter of the soft limit (and at
/// least 16) for reading.
[[nodiscard]] bool keeps_walk_fd(const FolderPlace& place);

/// Keeps `fd`, the folder at `place`, when `keeps_walk_fd` says so; otherwise closes it and
/// gives null.
[[nodiscard]] KeptFolder keep_walk_fd(WalkFd&& fd, const FolderPlace& place);

/// Moves the open folder `fd` back to its first entry. False (errno set) when it cannot.
[[nodiscard]] bool rewind_folder(int fd);

template <typename Read, typename Restart>
int read_while_descriptors_come(int fd, WalkWait& wait, Read&& read, Restart&& restart) {
    bool waited = false;
    for (;;) {
        const int error = read();
        if (!out_of_descriptors(error)) {
            if (waited) wait.got_through();
            return error;
        }
        if (!wait.wait()) return wait.give_up(error);
        waited = true;
        restart();
        if (!rewind_folder(fd)) return errno;
    }
}

}  // namespace vantorel::platform
