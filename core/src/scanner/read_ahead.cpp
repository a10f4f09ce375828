#include "scanner/read_ahead.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/fd.h"
#include "base/progress.h"
#include "platform/dirent.h"
#include "platform/statx_ring.h"

namespace vantorel::scanner {
namespace {

using platform::for_each_dirent;
using platform::is_dot_or_dotdot;
using platform::KernelDirent64;
using platform::kStatxFlags;
using platform::kStatxMask;
using platform::read_dirents;

// A read is taken as waiting on the disk when it took this long in all and per entry: a
// cached folder reads in a few microseconds an entry.
constexpr std::uint64_t kSlowReadNs = 200'000;
constexpr std::uint64_t kSlowEntryNs = 20'000;
// Entries read slowly from the disk within one window that turn the read-ahead on, if they are
// at least one in `kSlowShare` of all entries read in the window; each such read then keeps it
// on for `kOnForNs` more.
constexpr std::uint64_t kSlowEntriesToStart = 32;
constexpr std::uint64_t kSlowShare = 4;
constexpr std::uint64_t kWindowNs = 100'000'000;
constexpr std::uint64_t kOnForNs = 1'000'000'000;
constexpr std::size_t kListingBuffer = 65'536;
// Threads that read ahead while it is on.
constexpr std::size_t kReadAheadThreads = 24;
// Folders whose entries wait to be read ahead; a full queue takes no more, which also bounds
// the descriptors held open for them.
constexpr std::size_t kReadAheadGroups = 64;

// Reads after a slow one whose block count is asked too.
constexpr unsigned kCountedAfterSlow = 4;
// Entries read from the cache that a thread counts before adding them to the shared count
// (every folder adding to one shared counter makes the workers fight over its cache line).
constexpr std::uint64_t kFastEntriesBatch = 512;

// Blocks the calling thread read from a disk since it started; -1 when the system will not say.
long thread_blocks_read() {
    struct rusage usage {};
    if (::getrusage(RUSAGE_THREAD, &usage) != 0) return -1;
    return usage.ru_inblock;
}

struct ThreadReads {
    DiskReadAttribution disk;
    /// Entries read from the cache, not yet added to the shared count.
    std::uint64_t fast_entries = 0;
};
thread_local ThreadReads thread_reads;

// Lives for the whole process (its threads never end), so it is never destroyed.
class ReadAhead {
public:
    void note(std::uint64_t elapsed_ns, std::size_t entries) {
        if (entries == 0) return;
        ThreadReads& reads = thread_reads;
        // A thread that was only preempted is slow too: a slow read counts only when its
        // thread read blocks from the disk meanwhile.
        const bool slow = SlowReadWindow::slow(elapsed_ns, entries);
        if (!reads.disk.wants_count(slow) || !reads.disk.note(slow, thread_blocks_read())) {
            // Reads from the cache are only counted, a batch at a time, without the lock.
            reads.fast_entries += entries;
            if (reads.fast_entries >= kFastEntriesBatch) {
                fast_entries_.fetch_add(reads.fast_entries, std::memory_order_relaxed);
                reads.fast_entries = 0;
            }
            return;
        }
        const std::uint64_t now = monotonic_now_ns();
        if (now < on_until_.load(std::memory_order_relaxed)) {
            on_until_.store(now + kOnForNs, std::memory_order_relaxed);
            return;
        }
        std::lock_guard guard(lock_);
        const std::uint64_t fast = fast_entries_.exchange(0, std::memory_order_relaxed);
        if (fast > 0) window_.note(now, 0, fast, false);
        if (window_.note(now, elapsed_ns, entries, true)) turn_on(now + kOnForNs);
    }

    [[nodiscard]] bool wanted() const {
        if (walks_.load(std::memory_order_relaxed) == 0) return false;
        const std::uint64_t until = on_until_.load(std::memory_order_relaxed);
        return until != 0 && monotonic_now_ns() < until;
    }

    void post(std::shared_ptr<const UniqueFd> parent, std::vector<std::string> names, bool list) {
        if (names.empty()) return;
        {
            std::lock_guard guard(lock_);
            // A full queue takes nothing new: what waits is nearer to what the walks read next.
            if (groups_.size() >= kReadAheadGroups) return;
            groups_.push_back(Group{std::move(parent), std::move(names), 0, list});
        }
        if (list) {
            ready_.notify_one();
        } else {
            ready_.notify_all();
        }
    }

    void begin_walk() { walks_.fetch_add(1, std::memory_order_relaxed); }

    void end_walk() {
        if (walks_.fetch_sub(1, std::memory_order_relaxed) != 1) return;
        // No walk left to read ahead for: what waits is dropped, with the folders it held.
        std::lock_guard guard(lock_);
        groups_.clear();
    }

    void force(bool on) {
        std::lock_guard guard(lock_);
        if (on) {
            turn_on(monotonic_now_ns() + 3600 * kOnForNs);
        } else {
            on_until_.store(0, std::memory_order_relaxed);
            groups_.clear();
        }
    }

    [[nodiscard]] std::uint64_t folders_read() const {
        return folders_read_.load(std::memory_order_relaxed);
    }

private:
    // With `lock_` held.
    void turn_on(std::uint64_t until) {
        on_until_.store(until, std::memory_order_relaxed);
        if (started_) return;
        started_ = true;
        for (std::size_t i = 0; i < kReadAheadThreads; ++i) {
            try {
                std::thread([this] { run(); }).detach();
            } catch (const std::system_error&) {
                // Fewer threads read ahead; the walk does not depend on them.
                break;
            }
        }
    }

    void run() {
        std::vector<std::byte> buffer(kListingBuffer);
        for (;;) {
            std::shared_ptr<const UniqueFd> parent;
            std::string name;
            bool list = true;
            {
                std::unique_lock guard(lock_);
                ready_.wait(guard, [&] { return !groups_.empty(); });
                // The walk reads several folders' subfolders at once, each list from its
                // start: the threads take turns over the lists, each from its front.
                if (next_group_ >= groups_.size()) next_group_ = 0;
                Group& group = groups_[next_group_];
                parent = group.parent;
                list = group.list;
                name = std::move(group.names[group.next]);
                if (++group.next == group.names.size()) {
                    groups_.erase(groups_.begin() + static_cast<std::ptrdiff_t>(next_group_));
                } else {
                    ++next_group_;
                }
            }
            if (walks_.load(std::memory_order_relaxed) == 0) continue;
            if (list) {
                read_one(parent->get(), name, buffer, platform::statx_rings_enabled());
            } else {
                struct statx stx;
                static_cast<void>(
                    ::statx(parent->get(), name.c_str(), kStatxFlags, kStatxMask, &stx));
            }
        }
    }

    // Lists one folder, keeping nothing: the cache keeps it. Without a ring its entries' status
    // is read too; with rings the walk reads a folder's status many at once itself, and the
    // read-ahead only lists, which it alone can do ahead of the walk (listings cannot go
    // through a ring).
    void read_one(int parent_fd, const std::string& name, std::vector<std::byte>& buffer,
                  bool ring) {
        const std::uint64_t start = monotonic_now_ns();
        UniqueFd folder(::openat(parent_fd, name.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!folder.valid()) return;
        const int fd = folder.get();
        std::size_t entries = 0;
        std::vector<std::string> names;
        for (;;) {
            const long n = read_dirents(fd, buffer);
            if (n <= 0) break;
            names.clear();
            for_each_dirent(buffer, n, [&](const KernelDirent64& d) {
                if (is_dot_or_dotdot(d.d_name)) return true;
                ++entries;
                if (!ring) names.emplace_back(d.d_name);
                return true;
            });
            if (ring) continue;
            if (names.size() >= kReadAheadStatEntries) {
                // A long listing is shared out among the threads.
                post_read_ahead_entries(fd, std::move(names), false);
                names = {};
                continue;
            }
            for (const std::string& entry : names) {
                struct statx stx;
                static_cast<void>(::statx(fd, entry.c_str(), kStatxFlags, kStatxMask, &stx));
            }
        }
        folder.reset();
        folders_read_.fetch_add(1, std::memory_order_relaxed);
        // Its own reads keep it on while the disk is what they wait for.
        note(monotonic_now_ns() - start, entries);
    }

    /// Walks running now; the read-ahead works only while there are some.
    std::atomic<std::uint64_t> walks_{0};
    std::atomic<std::uint64_t> on_until_{0};
    std::atomic<std::uint64_t> folders_read_{0};
    /// Entries read from the cache since the window last looked; apart from the fields the
    /// walks read at every folder.
    alignas(64) std::atomic<std::uint64_t> fast_entries_{0};
    /// Guards everything below.
    std::mutex lock_;
    std::condition_variable ready_;
    struct Group {
        std::shared_ptr<const UniqueFd> parent;
        std::vector<std::string> names;
        /// The next name to read.
        std::size_t next = 0;
        bool list = true;
    };
    std::deque<Group> groups_;
    std::size_t next_group_ = 0;
    SlowReadWindow window_;
    bool started_ = false;
};

// Entries posted for their status alone (for tests).
std::atomic<std::uint64_t> statuses_asked{0};

ReadAhead& read_ahead() {
    static ReadAhead* const instance = new ReadAhead;
    return *instance;
}

}  // namespace

bool SlowReadWindow::slow(std::uint64_t elapsed_ns, std::size_t entries) {
    return entries > 0 && elapsed_ns >= kSlowReadNs && elapsed_ns / entries >= kSlowEntryNs;
}

bool SlowReadWindow::note(std::uint64_t now_ns, std::uint64_t elapsed_ns, std::size_t entries,
                          bool from_disk) {
    if (window_start_ == 0 || now_ns - window_start_ > kWindowNs) {
        window_start_ = now_ns;
        slow_entries_ = 0;
        all_entries_ = 0;
    }
    all_entries_ += entries;
    if (!from_disk || !slow(elapsed_ns, entries)) return false;
    slow_entries_ += entries;
    return slow_entries_ >= kSlowEntriesToStart && slow_entries_ * kSlowShare >= all_entries_;
}

bool DiskReadAttribution::note(bool slow, long blocks) {
    // The count before is the end of this thread's previous read when that read was counted
    // too, or the thread's start when nothing was counted yet.
    const bool judged = asked_ahead_ > 0 || !counted_;
    const bool read = judged && blocks >= 0 && blocks > last_blocks_;
    if (blocks >= 0) last_blocks_ = blocks;
    counted_ = true;
    if (slow) {
        asked_ahead_ = kCountedAfterSlow;
    } else if (asked_ahead_ > 0) {
        --asked_ahead_;
    }
    return slow && read;
}

void note_folder_read(std::uint64_t elapsed_ns, std::size_t entries) {
    read_ahead().note(elapsed_ns, entries);
}

bool read_ahead_wanted() {
    return read_ahead().wanted();
}

bool list_ahead_wanted(std::size_t subfolders) {
    return subfolders > kReadAheadListAbove && read_ahead().wanted();
}

void post_read_ahead_entries(int folder_fd, std::vector<std::string> names, bool list) {
    if (names.empty()) return;
    if (!list) statuses_asked.fetch_add(names.size(), std::memory_order_relaxed);
    auto copy = std::make_shared<UniqueFd>(::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0));
    if (copy->valid()) read_ahead().post(std::move(copy), std::move(names), list);
}

ReadAheadWalk::ReadAheadWalk() {
    read_ahead().begin_walk();
}

ReadAheadWalk::~ReadAheadWalk() {
    read_ahead().end_walk();
}

void force_read_ahead_for_testing(bool on) {
    read_ahead().force(on);
}

std::uint64_t folders_read_ahead() {
    return read_ahead().folders_read();
}

std::uint64_t statuses_asked_ahead() {
    return statuses_asked.load(std::memory_order_relaxed);
}

}  // namespace vantorel::scanner
