#pragma once

// The descent every folder walk shares (tree sizing, the scanner, the scanner's bulk measure):
// folders wait to be walked as items of one parallel loop on the current pool, each folder
// adding its subfolders as new items, so a walk goes as deep as the tree without one call per
// level. Each folder is walked the same way: opened at its place (checked to be the folder its
// parent listed, and not another mount), read by the walker, kept open for reaching its
// subfolders while the walks' descriptors allow, its subfolders' places made, its own let go.
//
// A folder keeps its parent and its own name, never a whole path: `path_of` builds one when a
// walker needs it. A folder lives until it and every folder below it are done; the walker then
// hears of it (`done`), deepest first, so sums over a folder's subfolders need no recursion.
// Folders are let go one after another up the chain, never recursively.

#include <fcntl.h>
#include <oneapi/tbb/parallel_for_each.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/progress.h"
#include "platform/walk_fds.h"

namespace vantorel::fsutil {

/// One folder of a walk, from its parent's listing until it and everything below it are done.
/// `Data` is what the walker keeps of it.
template <typename Data>
struct WalkFolder {
    /// Null for the walk's top.
    WalkFolder* parent = nullptr;
    /// The raw name in its parent; the top's: its path as the walker gave it.
    std::string name;
    /// Where it lies; let go once it is read.
    platform::FolderPlace place;
    Data data{};
    /// Itself until it is read, and each subfolder that is not done.
    std::atomic<std::uint32_t> holds{1};
};

/// The subfolders a walker found in one folder's listing, to be walked.
template <typename Data>
class Subfolders {
public:
    explicit Subfolders(WalkFolder<Data>& parent) : parent_(parent) {}
    Subfolders(const Subfolders&) = delete;
    Subfolders& operator=(const Subfolders&) = delete;
    ~Subfolders() { clear(); }

    /// Adds the subfolder `name` with the device and inode its listing gave; gives its data.
    Data& add(std::string_view name, dev_t device, ino_t inode) {
        auto folder = std::make_unique<WalkFolder<Data>>();
        folder->parent = &parent_;
        folder->name = std::string(name);
        folder->place.device = device;
        folder->place.inode = inode;
        folders_.push_back(folder.get());
        return folder.release()->data;
    }
    /// Drops them all (a folder whose reading failed walks none of them).
    void clear() {
        for (WalkFolder<Data>* folder : folders_) delete folder;
        folders_.clear();
    }
    void reserve(std::size_t count) { folders_.reserve(count); }
    [[nodiscard]] std::size_t size() const { return folders_.size(); }
    [[nodiscard]] bool empty() const { return folders_.empty(); }
    [[nodiscard]] WalkFolder<Data>& operator[](std::size_t i) const { return *folders_[i]; }
    /// Hands them over (the walk then owns them).
    [[nodiscard]] std::vector<WalkFolder<Data>*> take() { return std::exchange(folders_, {}); }

private:
    WalkFolder<Data>& parent_;
    std::vector<WalkFolder<Data>*> folders_;
};

/// The folder's full path: the top's path joined with the names down to it ("/" between them
/// unless the path before already ends with one).
template <typename Data>
[[nodiscard]] std::string path_of(const WalkFolder<Data>& folder) {
    std::size_t length = 0;
    std::size_t count = 0;
    for (const WalkFolder<Data>* f = &folder; f != nullptr; f = f->parent) {
        length += f->name.size() + 1;
        ++count;
    }
    std::vector<const WalkFolder<Data>*> chain;
    chain.reserve(count);
    for (const WalkFolder<Data>* f = &folder; f != nullptr; f = f->parent) chain.push_back(f);
    std::string path;
    path.reserve(length);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (it != chain.rbegin() && (path.empty() || path.back() != '/')) path.push_back('/');
        path.append((*it)->name);
    }
    return path;
}

/// The same for the subfolder `name` of `folder`.
template <typename Data>
[[nodiscard]] std::string path_below(const WalkFolder<Data>& folder, std::string_view name) {
    std::string path = path_of(folder);
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

/// Opens once per throttle window of a progress handle: a walk builds a folder's path for a
/// report only when the report can go out.
class ReportGate {
public:
    [[nodiscard]] bool pass() {
        const std::uint64_t now = monotonic_now_ns();
        std::uint64_t next = next_ns_.load(std::memory_order_relaxed);
        return now >= next && next_ns_.compare_exchange_strong(
                                  next, now + ProgressHandle::kThrottleMs * 1'000'000ULL,
                                  std::memory_order_relaxed);
    }

private:
    std::atomic<std::uint64_t> next_ns_{0};
};

/// Opens `folder` (below the top) for reading: by the walker's own `open` when it has one,
/// else at its place.
template <typename Walker>
[[nodiscard]] std::expected<platform::WalkFd, int> open_below(
    Walker& walker, WalkFolder<typename Walker::Data>& folder, platform::WalkWait& wait) {
    if constexpr (requires { walker.open(folder, wait); })
        return walker.open(folder, wait);
    else
        return platform::open_place(folder.place, O_RDONLY, wait);
}

/// Walks everything below `top` (whose `name` the walker's `open_top` understands) with
/// `walker`, on the current pool; returns when every folder is done. The walker gives:
/// - `using Data`: what it keeps of each folder;
/// - `bool stopped()`: the walk's stop flag; a folder met after it is set is not opened;
/// - `std::expected<platform::WalkFd, int> open_top(WalkFolder<Data>&, platform::WalkWait&)`;
/// - optionally `std::expected<platform::WalkFd, int> open(WalkFolder<Data>&,
///   platform::WalkWait&)`: opens a folder below the top (else it is opened at its place);
/// - `int read(WalkFolder<Data>&, int fd, Subfolders<Data>&)`: reads the open folder, adds the
///   subfolders to walk; gives 0 or the errno that ended the reading (it clears the
///   subfolders itself when a failed folder's are not to be walked);
/// - `void not_read(WalkFolder<Data>&, int error)`: the folder was not opened: the errno,
///   `platform::kMountedOver` for another mount, or ECANCELED once stopped;
/// - `void done(WalkFolder<Data>&)`: the folder and every folder below it are done.
/// `wait` is the walk's budget of waiting for descriptors.
///
/// When the walker throws (from opening the top, reading or adding a subfolder, or hearing of a
/// folder done), the walk still ends as a whole: the folder that threw and every folder still
/// waiting are let go without being read (their descriptors closed, their records freed) and
/// the walker hears of none of them again; then the first exception is thrown to the caller.
template <typename Walker>
void descend(Walker& walker, WalkFolder<typename Walker::Data>& top, platform::WalkWait& wait) {
    using Folder = WalkFolder<typename Walker::Data>;
    // The first exception the walker threw; `failed` once there is one.
    std::exception_ptr failure;
    std::mutex failure_lock;
    std::atomic<bool> failed{false};
    const auto keep_failure = [&] {
        std::lock_guard guard(failure_lock);
        if (!failure) failure = std::current_exception();
        failed.store(true, std::memory_order_release);
    };
    // Lets the folder's own hold go; a folder whose holds are all gone is done, and so, in turn,
    // may be its parent. Never throws: a folder below the top that is done is always freed.
    const auto let_go = [&](Folder* folder) noexcept {
        while (folder != nullptr && folder->holds.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            if (!failed.load(std::memory_order_acquire)) {
                try {
                    walker.done(*folder);
                } catch (...) {
                    keep_failure();
                }
            }
            Folder* parent = folder->parent;
            if (folder != &top) delete folder;
            folder = parent;
        }
    };
    // Walks one folder; never throws, so the loop visits every folder it was given (a throw
    // would end the loop with folders fed but never visited, holding their places).
    const auto visit = [&](Folder* folder, tbb::feeder<Folder*>& feeder) noexcept {
        if (failed.load(std::memory_order_acquire)) {
            folder->place = {};
            let_go(folder);
            return;
        }
        std::vector<Folder*> subfolders;
        try {
            if (walker.stopped()) {
                folder->place = {};
                walker.not_read(*folder, ECANCELED);
                let_go(folder);
                return;
            }
            Subfolders<typename Walker::Data> found(*folder);
            // The folder is opened and read in isolation: a thread that waits there for the
            // reading's own parallel parts runs only those, never another folder of the walk,
            // so its stack never grows with the tree.
            tbb::this_task_arena::isolate([&] {
                auto opened = folder == &top ? walker.open_top(*folder, wait)
                                             : open_below(walker, *folder, wait);
                if (!opened) {
                    folder->place = {};
                    walker.not_read(*folder, opened.error());
                    return;
                }
                walker.read(*folder, opened->get(), found);
                if (found.empty()) {
                    folder->place = {};
                    return;
                }
                // The places below are made before this folder lets its own place go, so a
                // folder above closes once the last folder that needs it has been opened: a
                // chain holds two open at a time, however deep.
                platform::KeptFolder kept =
                    folder == &top ? std::make_shared<const platform::WalkFd>(std::move(*opened))
                                   : platform::keep_walk_fd(std::move(*opened), folder->place);
                for (std::size_t i = 0; i < found.size(); ++i) {
                    Folder& sub = found[i];
                    sub.place = platform::place_below(folder->place, kept, sub.name,
                                                      sub.place.device, sub.place.inode);
                }
                kept.reset();
                folder->place = {};
            });
            subfolders = found.take();
        } catch (...) {
            // What the folder found is freed with `found`; the folder itself is let go unread.
            keep_failure();
            folder->place = {};
            let_go(folder);
            return;
        }
        folder->holds.fetch_add(static_cast<std::uint32_t>(subfolders.size()),
                                std::memory_order_relaxed);
        // Added last to first: this thread takes the first next, the order the read-ahead
        // lists them in.
        auto it = subfolders.rbegin();
        try {
            for (; it != subfolders.rend(); ++it) feeder.add(*it);
        } catch (...) {
            // The subfolders not fed are let go here, unread, as every later one will be.
            keep_failure();
            for (; it != subfolders.rend(); ++it) {
                (*it)->place = {};
                let_go(*it);
            }
        }
        let_go(folder);
    };
    Folder* start[] = {&top};
    // Isolated too: a thread waiting for this walk's end runs only its folders, never another
    // walk's (measuring many paths side by side nests no walks on one stack). And the loop's
    // group is its own: another walk beside it that fails cancels the work around them both,
    // which must not end this loop with folders fed but never visited.
    tbb::task_group_context own_group(tbb::task_group_context::isolated);
    tbb::this_task_arena::isolate(
        [&] { tbb::parallel_for_each(std::begin(start), std::end(start), visit, own_group); });
    if (failure) std::rethrow_exception(failure);
}

}  // namespace vantorel::fsutil
