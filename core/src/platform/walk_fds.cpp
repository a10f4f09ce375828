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

namespace vantorel::platform {
namespace {

// How long an open waits for descriptors in all while no walk closes any.
constexpr std::chrono::seconds kWaitWithoutClosing{10};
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

std::size_t keep_limit() {
    if (const std::size_t forced = keep_limit_override.load(std::memory_order_relaxed))
        return forced;
    // Read once: the application raises its soft limit at start, before any walk.
    static const std::size_t limit = [] {
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return kDefaultKeepLimit;
        return static_cast<std::size_t>(limit.rlim_cur / 2);
    }();
    return limit;
}

void note_closed() {
    open_count.fetch_sub(1, std::memory_order_relaxed);
    closings.fetch_add(1, std::memory_order_release);
    if (waiting.load(std::memory_order_acquire) > 0) {
        std::lock_guard guard(wait_lock);
        closed.notify_all();
    }
}

bool out_of_descriptors(int error) {
    return error == EMFILE || error == ENFILE;
}

// Waits for a walk to close a descriptor since `seen` (a value of `closings`), at most one
// retry period. Updates `idle`, the time waited since the last closing.
void wait_once(std::uint64_t& seen, std::chrono::steady_clock::duration& idle) {
    waiting.fetch_add(1, std::memory_order_acq_rel);
    const auto start = std::chrono::steady_clock::now();
    {
        std::unique_lock guard(wait_lock);
        closed.wait_for(guard, kRetryEvery,
                        [&] { return closings.load(std::memory_order_acquire) != seen; });
    }
    waiting.fetch_sub(1, std::memory_order_acq_rel);
    const std::uint64_t now = closings.load(std::memory_order_acquire);
    if (now != seen) {
        idle = {};
        seen = now;
    } else {
        idle += std::chrono::steady_clock::now() - start;
    }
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

std::expected<WalkFd, int> open_walk_fd(int dir_fd, const char* name, int flags) {
    std::uint64_t seen = closings.load(std::memory_order_acquire);
    std::chrono::steady_clock::duration idle{};
    for (;;) {
        // Counted before the call, so a walk deciding whether to keep a folder sees it.
        open_count.fetch_add(1, std::memory_order_relaxed);
        const int fd = ::openat(dir_fd, name, flags | O_CLOEXEC);
        if (fd >= 0) return WalkFd(fd);
        const int error = errno;
        open_count.fetch_sub(1, std::memory_order_relaxed);
        if (!out_of_descriptors(error) || idle >= kWaitWithoutClosing)
            return std::unexpected(error);
        wait_once(seen, idle);
    }
}

bool wait_for_walk_fd() {
    std::uint64_t seen = closings.load(std::memory_order_acquire);
    std::chrono::steady_clock::duration idle{};
    wait_once(seen, idle);
    return idle < kWaitWithoutClosing;
}

bool may_keep_walk_fd() {
    return open_count.load(std::memory_order_relaxed) < keep_limit();
}

std::size_t walk_fds_open() {
    return open_count.load(std::memory_order_relaxed);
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

std::expected<WalkFd, int> open_place(const FolderPlace& place, int flags) {
    constexpr int kOwnFlags = O_DIRECTORY | O_NOFOLLOW;
    const int above = place.above ? place.above->get() : AT_FDCWD;
    if (place.below.find('/') == std::string::npos)
        return open_walk_fd(above, place.below.c_str(), flags | kOwnFlags);
    // The folders between were not kept: each is opened in turn below the one before, never
    // through a link, and only the last stays open.
    std::string_view rest = place.below;
    WalkFd here;
    while (!rest.empty()) {
        const std::string name(first_name(rest));
        const bool last = rest.empty();
        auto next = open_walk_fd(here.valid() ? here.get() : above, name.c_str(),
                                 last ? flags | kOwnFlags : O_RDONLY | kOwnFlags);
        if (!next) return std::unexpected(next.error());
        here = std::move(*next);
    }
    // Safety: a folder reached by name again must be the one its parent's listing gave, or
    // the walk would read (or empty) another folder moved into its place.
    struct stat st {};
    if (::fstat(here.get(), &st) != 0) return std::unexpected(errno);
    if (st.st_dev != place.device || st.st_ino != place.inode) return std::unexpected(ESTALE);
    return here;
}

KeptFolder keep_walk_fd(WalkFd&& fd, const FolderPlace& place) {
    const auto names =
        static_cast<std::size_t>(std::count(place.below.begin(), place.below.end(), '/')) + 1;
    if (!fd.valid() || (!may_keep_walk_fd() && names < kMostNamesBelowKept)) {
        fd.reset();
        return nullptr;
    }
    return std::make_shared<const WalkFd>(std::move(fd));
}

}  // namespace vantorel::platform
