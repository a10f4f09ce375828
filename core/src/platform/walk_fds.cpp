#include "platform/walk_fds.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/folders.h"

namespace vantorel::platform {
namespace {

// How long one wait lasts before the open is tried again: descriptors closed by anything else
// in the process are not announced.
constexpr std::chrono::milliseconds kRetryEvery{20};
// The keep limit when the soft limit cannot be read or is unlimited.
constexpr std::size_t kDefaultKeepLimit = 512;

// The walks' open folders.
std::atomic<std::size_t> open_count{0};
// Raised at every close, so a waiting open sees that a walk let one go.
std::atomic<std::uint64_t> closings{0};
std::atomic<std::size_t> keep_limit_override{0};
// Guards nothing but the wait on `closed`.
std::mutex wait_lock;
std::condition_variable closed;
// Whether an open is waiting (closes only notify then).
std::atomic<int> waiting{0};
std::atomic<std::int64_t> budget_override_ms{0};
std::atomic<std::uint64_t> waits_started{0};
std::atomic<std::uint64_t> opened_count{0};
// Descriptors a forced keep leaves for reading at the least, and the share of the limit.
constexpr std::size_t kLeftForReading = 16;
constexpr std::size_t kLeftForReadingShare = 4;

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The soft open-file limit (0 when unlimited or unknown), read once: the application raises
// it at start, before any walk.
std::size_t soft_limit() {
    static const std::size_t limit = [] {
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return std::size_t{0};
        return static_cast<std::size_t>(limit.rlim_cur);
    }();
    return limit;
}

std::size_t keep_limit() {
    if (const std::size_t forced = keep_limit_override.load(std::memory_order_relaxed))
        return forced;
    // Half the limit, less what the walks' threads need for reading: folders kept open are
    // held by folders waiting to be walked, so a keep limit that left too few for the threads
    // would have every thread wait for a descriptor only a waiting folder can let go.
    const std::size_t limit = soft_limit();
    if (limit == 0) return kDefaultKeepLimit;
    return limit / 2 > kLeftForReading ? limit / 2 - kLeftForReading : 0;
}

// The open folders below which a folder is still kept because its place's names grew long:
// a quarter of the soft limit, and at least `kLeftForReading`, stay for reading.
std::size_t forced_keep_limit() {
    const std::size_t limit = soft_limit();
    if (limit == 0) return 2 * kDefaultKeepLimit;
    const std::size_t left = std::max(kLeftForReading, limit / kLeftForReadingShare);
    return limit > left ? limit - left : 0;
}

void note_closed() {
    open_count.fetch_sub(1, std::memory_order_relaxed);
    closings.fetch_add(1, std::memory_order_release);
    if (waiting.load(std::memory_order_acquire) > 0) {
        std::lock_guard guard(wait_lock);
        closed.notify_all();
    }
}

// Waits for a walk to close a descriptor, at most one retry period.
void wait_for_closing() {
    const std::uint64_t seen = closings.load(std::memory_order_acquire);
    waiting.fetch_add(1, std::memory_order_acq_rel);
    {
        std::unique_lock guard(wait_lock);
        closed.wait_for(guard, kRetryEvery,
                        [&] { return closings.load(std::memory_order_acquire) != seen; });
    }
    waiting.fetch_sub(1, std::memory_order_acq_rel);
}

// Splits off the first name of `rest` (names joined by '/').
std::string_view first_name(std::string_view& rest) {
    const auto slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    return name;
}

}  // namespace

WalkFd& WalkFd::operator=(WalkFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void WalkFd::reset() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    note_closed();
}

WalkWait::WalkWait(const std::atomic<bool>* stop) : stop_(stop) {}

bool WalkWait::wait() {
    if (spent() || stopped()) return false;
    waits_started.fetch_add(1, std::memory_order_release);
    const std::int64_t now = steady_ns();
    std::int64_t since = 0;
    if (waiting_since_.compare_exchange_strong(since, now, std::memory_order_relaxed)) since = now;
    const std::int64_t forced = budget_override_ms.load(std::memory_order_relaxed);
    const std::int64_t budget =
        forced > 0 ? forced * 1'000'000
                   : std::chrono::duration_cast<std::chrono::nanoseconds>(kWalkWaitBudget).count();
    if (now - since >= budget) {
        spent_.store(true, std::memory_order_relaxed);
        return false;
    }
    wait_for_closing();
    return !stopped();
}

void WalkWait::got_through() {
    waiting_since_.store(0, std::memory_order_relaxed);
}

void set_walk_wait_budget_for_testing(std::chrono::milliseconds budget) {
    budget_override_ms.store(budget.count(), std::memory_order_relaxed);
}

std::uint64_t walk_waits_started() {
    return waits_started.load(std::memory_order_acquire);
}

std::expected<WalkFd, int> open_walk_fd(int dir_fd, const char* name, int flags, WalkWait& wait) {
    bool waited = false;
    for (;;) {
        // Counted before the call, so a walk deciding whether to keep a folder sees it.
        open_count.fetch_add(1, std::memory_order_relaxed);
        const int fd = ::openat(dir_fd, name, flags | O_CLOEXEC);
        if (fd >= 0) {
            opened_count.fetch_add(1, std::memory_order_relaxed);
            if (waited) wait.got_through();
            return WalkFd(fd);
        }
        const int error = errno;
        open_count.fetch_sub(1, std::memory_order_relaxed);
        if (!out_of_descriptors(error)) return std::unexpected(error);
        if (!wait.wait()) return std::unexpected(wait.give_up(error));
        waited = true;
    }
}

std::expected<WalkFd, int> open_walk_fd(int dir_fd, const char* name, int flags) {
    WalkWait wait;
    return open_walk_fd(dir_fd, name, flags, wait);
}

bool may_keep_walk_fd() {
    return open_count.load(std::memory_order_relaxed) < keep_limit();
}

std::size_t walk_fds_open() {
    return open_count.load(std::memory_order_relaxed);
}

std::uint64_t walk_fds_opened() {
    return opened_count.load(std::memory_order_relaxed);
}

void set_walk_fd_keep_limit_for_testing(std::size_t limit) {
    keep_limit_override.store(limit, std::memory_order_relaxed);
}

FolderPlace place_below(const FolderPlace& parent, const KeptFolder& kept, std::string_view name,
                        dev_t device, ino_t inode) {
    FolderPlace place;
    place.device = device;
    place.inode = inode;
    if (kept) {
        place.above = kept;
        place.below = std::string(name);
    } else {
        place.above = parent.above;
        place.below.reserve(parent.below.size() + 1 + name.size());
        place.below.append(parent.below).append("/").append(name);
    }
    return place;
}

std::expected<WalkFd, int> open_place(const FolderPlace& place, int flags, WalkWait& wait) {
    constexpr int kOwnFlags = O_DIRECTORY | O_NOFOLLOW;
    const int above = place.above ? place.above->get() : AT_FDCWD;
    WalkFd here;
    if (place.below.find('/') == std::string::npos) {
        auto opened = open_walk_fd(above, place.below.c_str(), flags | kOwnFlags, wait);
        if (!opened) return opened;
        here = std::move(*opened);
    } else {
        // The folders between were not kept: each is opened in turn below the one before,
        // never through a link, and only the last stays open.
        std::string_view rest = place.below;
        while (!rest.empty()) {
            const std::string name(first_name(rest));
            const bool last = rest.empty();
            auto next = open_walk_fd(here.valid() ? here.get() : above, name.c_str(),
                                     last ? flags | kOwnFlags : O_RDONLY | kOwnFlags, wait);
            if (!next) return std::unexpected(next.error());
            here = std::move(*next);
        }
    }
    // Safety: the folder opened must be the one its parent's listing gave, or the walk would
    // read (or empty) another folder moved into its place, or one mounted over it since.
    if (place.device == 0 && place.inode == 0) return here;
    const auto identity = folder_identity(here.get());
    if (!identity) return std::unexpected(identity.error());
    if (identity->mount_root || identity->device != place.device)
        return std::unexpected(kMountedOver);
    if (identity->inode != place.inode) return std::unexpected(ESTALE);
    return here;
}

std::expected<WalkFd, int> open_place(const FolderPlace& place, int flags) {
    WalkWait wait;
    return open_place(place, flags, wait);
}

bool keeps_walk_fd(const FolderPlace& place) {
    const auto names =
        static_cast<std::size_t>(std::count(place.below.begin(), place.below.end(), '/')) + 1;
    return may_keep_walk_fd() || (names >= kMostNamesBelowKept &&
                                  open_count.load(std::memory_order_relaxed) < forced_keep_limit());
}

KeptFolder keep_walk_fd(WalkFd&& fd, const FolderPlace& place) {
    if (!fd.valid() || !keeps_walk_fd(place)) {
        fd.reset();
        return nullptr;
    }
    return std::make_shared<const WalkFd>(std::move(fd));
}

bool rewind_folder(int fd) {
    return ::lseek(fd, 0, SEEK_SET) == 0;
}

}  // namespace vantorel::platform
