#include "scanner/bulk.h"

#include <dirent.h>
#include <fcntl.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_group.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/progress.h"
#include "platform/dirent.h"
#include "platform/hash_listing.h"
#include "platform/statx_ring.h"
#include "scanner/read_ahead.h"

namespace vantorel::scanner {
namespace {

using platform::for_each_dirent;
using platform::is_dot_or_dotdot;
using platform::KernelDirent64;
using platform::kStatxFlags;
using platform::kStatxMask;
using platform::read_dirents;

// A zero-filled read buffer from calloc: at this size the allocator maps fresh pages, which
// are zero without being touched, so a buffer costs memory only for what the reads fill.
struct FreeBuffer {
    void operator()(std::byte* data) const { std::free(data); }
};
using ReadBuffer = std::unique_ptr<std::byte[], FreeBuffer>;

ReadBuffer make_read_buffer() {
    auto* data = static_cast<std::byte*>(std::calloc(kBulkBufferSize, 1));
    if (data == nullptr) throw std::bad_alloc();
    return ReadBuffer(data);
}

struct ThreadBuffer {
    ReadBuffer data;
    bool borrowed = false;
};
thread_local ThreadBuffer tls_buffer;

// Test seam; an error of 0 means unset.
std::atomic<int> fault_error{0};
std::atomic<std::size_t> fault_after{0};

EntryType type_from_mode(unsigned mode) {
    switch (mode & S_IFMT) {
        case S_IFDIR:
            return EntryType::Directory;
        case S_IFREG:
            return EntryType::Regular;
        case S_IFLNK:
            return EntryType::Symlink;
        default:
            return EntryType::Other;
    }
}

std::int64_t widen_device(dev_t device) {
    return static_cast<std::int64_t>(device);
}

// Errors of the bulk read that mean "this file system cannot do it": the plain listing
// reads the folder instead.
bool wants_plain_listing(int error) {
    return error == ENOTSUP || error == EINVAL || error == ENOSYS;
}

BulkEntry entry_from_statx(const char* name, const struct statx& stx) {
    BulkEntry entry;
    entry.name = std::string_view(name);
    entry.device = widen_device(makedev(stx.stx_dev_major, stx.stx_dev_minor));
    entry.file_id = stx.stx_ino;
    entry.allocated_size = stx.stx_blocks * 512ULL;
    entry.data_length = stx.stx_size;
    entry.modified = stx.stx_mtime.tv_sec;
    entry.accessed = stx.stx_atime.tv_sec;
    entry.link_count = stx.stx_nlink;
    entry.entry_type = type_from_mode(stx.stx_mode);
    entry.mount_point = (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                        (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return entry;
}

// Entries per parallel task when a batch's status is read in chunks: enough statx calls to
// outweigh handing the chunk to another worker.
constexpr std::size_t kStatChunk = 64;

// The status of one batch's entries, read in chunks on the current pool. Each entry's result
// lands in its own slot; the caller delivers them in listing order.
using StatSlot = platform::StatxResult;

// Applies one entry's status to the sink. Returns 0 to go on, or the errno that ends the
// bulk read (a statx the file system cannot do sends the folder to the plain listing).
int deliver_entry(const BulkEntry& entry, int stat_error, DirEntrySink& sink,
                  std::size_t& delivered) {
    if (stat_error != 0) {
        if (stat_error == ENOSYS || stat_error == EINVAL) return stat_error;
        // The entry vanished or its status was refused: skipped without a trace.
        return 0;
    }
    sink.entry(entry);
    ++delivered;
    return 0;
}

int deliver(const char* name, const struct statx* stx, int stat_error, DirEntrySink& sink,
            std::size_t& delivered) {
    return deliver_entry(stat_error == 0 ? entry_from_statx(name, *stx) : BulkEntry{}, stat_error,
                         sink, delivered);
}

// The names of one getdents64 batch of `n` bytes in `buffer`, "." and ".." left out.
void batch_names(std::span<std::byte> buffer, long n, std::vector<const char*>& names) {
    names.clear();
    for_each_dirent(buffer, n, [&](const KernelDirent64& d) {
        if (!is_dot_or_dotdot(d.d_name)) names.push_back(d.d_name);
        return true;
    });
}

long read_batch(int fd, std::span<std::byte> buffer) {
    return read_dirents(fd, buffer);
}

// While reads wait on the disk and this thread has no ring to put the batch's status reads in
// flight together, the batch's entries go to the read-ahead before this thread reads their
// status one by one. With a ring the walk's own reads are already in flight side by side:
// reading them ahead as well read every status twice, for twice the processor time.
void post_batch(int fd, const std::vector<const char*>& names) {
    if (names.size() < kReadAheadStatEntries || !read_ahead_wanted()) return;
    if (platform::statx_ring_active()) return;
    std::vector<std::string> copies;
    copies.reserve(names.size());
    for (const char* name : names) copies.emplace_back(name);
    post_read_ahead_entries(fd, std::move(copies), false);
}

// One entry's status as a chunk read it: the fields the walk keeps, not the whole statx record,
// so a long listing's results take under a third of the memory (a fresh block of a quarter MiB
// per large folder cost a page fault per page).
struct ChunkStatus {
    /// Its name points into the listing's buffer, which outlives the delivery.
    BulkEntry status;
    int error = 0;
};

// Reads the status of one chunk's entries [begin, end) into their slots: while reads wait on the
// disk through the thread's ring, all of them in flight at once (the thread waits for the
// slowest, not for each in turn); from the cache, plain calls, which cost less.
void stat_chunk(int fd, const std::vector<const char*>& names, std::vector<ChunkStatus>& statuses,
                std::size_t begin, std::size_t end) {
    if (end - begin > 1 && read_ahead_wanted() && platform::statx_ring_active()) {
        // One chunk at a time per thread: nothing inside the ring's wait runs other work.
        thread_local std::vector<StatSlot> slots;
        slots.resize(end - begin);
        platform::statx_batch(fd, std::span(names).subspan(begin, end - begin), slots);
        for (std::size_t i = begin; i != end; ++i) {
            const StatSlot& slot = slots[i - begin];
            statuses[i].error = slot.error;
            if (slot.error == 0) statuses[i].status = entry_from_statx(names[i], slot.stx);
        }
        return;
    }
    for (std::size_t i = begin; i != end; ++i) {
        ChunkStatus& read = statuses[i];
        struct statx stx;
        read.error = ::statx(fd, names[i], kStatxFlags, kStatxMask, &stx) == 0 ? 0 : errno;
        if (read.error == 0) read.status = entry_from_statx(names[i], stx);
    }
}

// Reads the status of a batch's entries in chunks on the current pool while this thread runs
// `meanwhile`, then delivers them in listing order. Returns 0, or the errno that ends the read.
template <typename Meanwhile>
int stat_and_deliver(int fd, const std::vector<const char*>& names,
                     std::vector<ChunkStatus>& statuses, DirEntrySink& sink, std::size_t& delivered,
                     int fault, std::size_t fault_at, Meanwhile&& meanwhile) {
    statuses.resize(names.size());
    // The chunks time their own calls: the wait below may run unrelated work.
    std::atomic<std::uint64_t> stat_ns{0};
    tbb::task_group stats;
    stats.run([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, names.size(), kStatChunk),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              const std::uint64_t chunk_start = monotonic_now_ns();
                              stat_chunk(fd, names, statuses, range.begin(), range.end());
                              stat_ns.fetch_add(monotonic_now_ns() - chunk_start,
                                                std::memory_order_relaxed);
                          });
    });
    meanwhile();
    stats.wait();
    note_folder_read(stat_ns.load(std::memory_order_relaxed), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (fault != 0 && delivered >= fault_at) return fault;
        if (const int stop = deliver_entry(statuses[i].status, statuses[i].error, sink, delivered))
            return stop;
    }
    return 0;
}

// Where the listing goes on after a batch of `n` bytes: the last record's next position.
std::uint64_t batch_end_position(std::span<std::byte> buffer, long n) {
    std::uint64_t position = 0;
    for_each_dirent(buffer, n, [&](const KernelDirent64& d) {
        position = static_cast<std::uint64_t>(d.d_off);
        return true;
    });
    return position;
}

// --- Hash-ordered folders read in parallel ---------------------------------------------------
//
// The rest of a large hash-ordered folder (see platform/hash_listing.h) is read as ranges of
// positions, each with its entries' status, in waves on the pool; the ranges delivered in
// order give exactly the serial listing.

// Ranges in flight at once: a few per worker.
constexpr std::size_t kRangesPerWave = 32;

// One range's entries (names in one pool) with their status.
struct RangeRead {
    platform::HashRange range;
    std::string names;
    struct Entry {
        /// Its name is set when it is delivered (the pool may still grow while reading).
        BulkEntry status;
        std::uint32_t name_offset;
        std::uint32_t name_length;
        int error;
    };
    std::vector<Entry> entries;
    /// The errno of the range's own listing, if it failed.
    int error = 0;
};

void read_range(int fd, RangeRead& read) {
    read.error = platform::list_hash_range(fd, read.range, [&](const char* name, int range_fd) {
        RangeRead::Entry entry{};
        entry.name_offset = static_cast<std::uint32_t>(read.names.size());
        entry.name_length = static_cast<std::uint32_t>(std::strlen(name));
        read.names.append(name, entry.name_length);
        struct statx stx;
        entry.error = ::statx(range_fd, name, kStatxFlags, kStatxMask, &stx) == 0 ? 0 : errno;
        if (entry.error == 0) entry.status = entry_from_statx(name, stx);
        read.entries.push_back(entry);
    });
}

// Reads the rest of a hash-ordered folder from `position` in ranges, waves of them in parallel
// on the current pool, and delivers the entries in listing order. Returns 0 or the errno.
int read_hashed_rest(int fd, std::uint64_t position, DirEntrySink& sink, std::size_t& delivered,
                     int fault, std::size_t fault_at) {
    struct stat st;
    const std::uint64_t folder_bytes =
        ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    const std::vector<platform::HashRange> ranges =
        platform::split_hash_positions(position, platform::hash_range_count(folder_bytes));
    // The wave from range `first` on, set up but not read.
    const auto make_wave = [&](std::size_t first) {
        std::vector<RangeRead> wave(std::min(ranges.size(), first + kRangesPerWave) - first);
        for (std::size_t i = 0; i < wave.size(); ++i) wave[i].range = ranges[first + i];
        return wave;
    };
    const auto read_wave = [fd](std::vector<RangeRead>& wave) {
        tbb::parallel_for(std::size_t{0}, wave.size(),
                          [&](std::size_t i) { read_range(fd, wave[i]); });
    };
    std::vector<RangeRead> current = make_wave(0);
    read_wave(current);
    for (std::size_t first = 0; first < ranges.size(); first += kRangesPerWave) {
        // The next wave is read while this one is delivered.
        std::vector<RangeRead> next;
        tbb::task_group reading;
        if (first + kRangesPerWave < ranges.size()) {
            next = make_wave(first + kRangesPerWave);
            reading.run([&] { read_wave(next); });
        }
        int stop = 0;
        for (const RangeRead& read : current) {
            for (const RangeRead::Entry& entry : read.entries) {
                if (fault != 0 && delivered >= fault_at) {
                    stop = fault;
                    break;
                }
                BulkEntry status = entry.status;
                status.name =
                    std::string_view(read.names).substr(entry.name_offset, entry.name_length);
                stop = deliver_entry(status, entry.error, sink, delivered);
                if (stop != 0) break;
            }
            if (stop == 0) stop = read.error;
            if (stop != 0) break;
        }
        reading.wait();
        if (stop != 0) return stop;
        current = std::move(next);
    }
    return 0;
}

// 0 on success, else the errno; `delivered` counts the entries handed to the sink.
int read_bulk(int fd, DirEntrySink& sink, std::size_t& delivered) {
    const int fault = fault_error.load(std::memory_order_relaxed);
    const std::size_t fault_at = fault_after.load(std::memory_order_relaxed);

    BufferLease lease;
    std::span<std::byte> buffer = lease.bytes();
    // A second buffer, made only for a folder large enough to read ahead in.
    ReadBuffer ahead_storage;
    std::span<std::byte> ahead;
    std::vector<const char*> names;
    std::vector<StatSlot> slots;
    std::vector<ChunkStatus> statuses;
    bool hashed_checked = false;
    long n = read_batch(fd, buffer);
    while (n > 0) {
        batch_names(buffer, n, names);
        post_batch(fd, names);

        if (names.size() < kParallelStatEntries) {
            // Only a batch long enough to tell is timed.
            const bool timed = names.size() >= kReadAheadStatEntries;
            const std::uint64_t stats_start = timed ? monotonic_now_ns() : 0;
            if (names.size() > 1 && read_ahead_wanted()) {
                // While reads wait on the disk, the batch's status reads go out together: the
                // thread waits for the slowest of them, not for each in turn. From the cache
                // they cost more than plain calls, so a warm walk makes plain calls.
                slots.resize(names.size());
                platform::statx_batch(fd, names, slots);
                for (std::size_t i = 0; i < names.size(); ++i) {
                    if (fault != 0 && delivered >= fault_at) return fault;
                    if (const int stop =
                            deliver(names[i], &slots[i].stx, slots[i].error, sink, delivered))
                        return stop;
                }
            } else {
                for (const char* name : names) {
                    if (fault != 0 && delivered >= fault_at) return fault;
                    struct statx stx;
                    const int error =
                        ::statx(fd, name, kStatxFlags, kStatxMask, &stx) == 0 ? 0 : errno;
                    if (const int stop = deliver(name, &stx, error, sink, delivered)) return stop;
                }
            }
            if (timed) note_folder_read(monotonic_now_ns() - stats_start, names.size());
            n = read_batch(fd, buffer);
            continue;
        }

        // A large first batch of a hashed folder: the rest is read in ranges of hashes.
        if (delivered == 0 && !hashed_checked) {
            hashed_checked = true;
            if (platform::hash_ordered_folder(fd)) {
                const std::uint64_t rest = batch_end_position(buffer, n);
                if (const int stop = stat_and_deliver(fd, names, statuses, sink, delivered, fault,
                                                      fault_at, [] {}))
                    return stop;
                return read_hashed_rest(fd, rest, sink, delivered, fault, fault_at);
            }
        }
        // A large batch: one worker's statx calls would leave the others idle on a folder of
        // many files, so the batch's status is read in chunks on the pool while this thread
        // reads the next batch into the second buffer.
        if (!ahead_storage) {
            ahead_storage = make_read_buffer();
            ahead = std::span<std::byte>(ahead_storage.get(), kBulkBufferSize);
        }
        long next = 0;
        // This batch's entries are delivered before a failure of the next read is reported.
        if (const int stop = stat_and_deliver(fd, names, statuses, sink, delivered, fault, fault_at,
                                              [&] { next = read_batch(fd, ahead); }))
            return stop;
        std::swap(buffer, ahead);
        n = next;
    }
    return n < 0 ? static_cast<int>(-n) : 0;
}

// The plain listing: readdir, then one fstatat per entry, on a second descriptor of the
// folder `fd` read from its start. Mount points are recognised by their device number only
// (the caller compares it).
int read_plain(int fd, DirEntrySink& sink) {
    UniqueFd copy(::dup(fd));
    if (!copy.valid()) return errno;
    DIR* dir = ::fdopendir(copy.get());
    if (dir == nullptr) return errno;
    // The stream owns the copy from here on; the copy shares the bulk read's offset.
    static_cast<void>(copy.release());
    ::rewinddir(dir);
    int result = 0;
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (d == nullptr) {
            result = errno;
            break;
        }
        if (is_dot_or_dotdot(d->d_name)) continue;
        struct stat st;
        if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        BulkEntry entry;
        entry.name = std::string_view(d->d_name);
        entry.device = widen_device(st.st_dev);
        entry.file_id = st.st_ino;
        entry.allocated_size =
            st.st_blocks < 0 ? 0 : static_cast<std::uint64_t>(st.st_blocks) * 512ULL;
        entry.data_length = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
        entry.modified = st.st_mtim.tv_sec;
        entry.accessed = st.st_atim.tv_sec;
        entry.link_count = static_cast<std::uint32_t>(st.st_nlink);
        entry.entry_type = type_from_mode(st.st_mode);
        sink.entry(entry);
    }
    ::closedir(dir);
    return result;
}

}  // namespace

BufferLease::BufferLease() {
    if (tls_buffer.borrowed) {
        // A read nested inside another read on this thread: it gets its own buffer.
        data_ = make_read_buffer().release();
        owns_temporary_ = true;
        return;
    }
    if (!tls_buffer.data) tls_buffer.data = make_read_buffer();
    tls_buffer.borrowed = true;
    data_ = tls_buffer.data.get();
}

BufferLease::~BufferLease() {
    if (owns_temporary_) {
        FreeBuffer{}(data_);
    } else {
        tls_buffer.borrowed = false;
    }
}

int read_open_folder(int fd, DirEntrySink& sink, platform::WalkWait& wait) {
    const std::uint64_t start = monotonic_now_ns();
    std::size_t delivered = 0;
    const int error = platform::read_while_descriptors_come(
        fd, wait,
        [&] {
            delivered = 0;
            int error = read_bulk(fd, sink, delivered);
            if (error != 0 && wants_plain_listing(error)) {
                // The plain listing reads the folder again from the start: what the bulk read
                // delivered before it failed is taken back first.
                if (delivered > 0) sink.restart();
                error = read_plain(fd, sink);
            }
            return error;
        },
        [&] { sink.restart(); });
    // A long listing's batches were timed on their own (its chunks' waits may run other work).
    if (delivered < kReadAheadStatEntries) note_folder_read(monotonic_now_ns() - start, delivered);
    return error;
}

int read_dir_entries_at(int parent_fd, std::string_view name, FinalLink final_link,
                        DirEntrySink& sink, platform::WalkFd& opened) {
    opened.reset();
    if (name.find('\0') != std::string_view::npos) return EINVAL;
    const std::string c_name(name);
    const int flags = O_RDONLY | O_DIRECTORY | (final_link == FinalLink::NoFollow ? O_NOFOLLOW : 0);
    platform::WalkWait wait;
    auto folder = platform::open_walk_fd(parent_fd, c_name.c_str(), flags, wait);
    if (!folder) return folder.error();
    const int error = read_open_folder(folder->get(), sink, wait);
    opened = std::move(*folder);
    return error;
}

int read_dir_entries_errno(std::string_view path, DirEntrySink& sink) {
    platform::WalkFd opened;
    return read_dir_entries_at(AT_FDCWD, path, FinalLink::Follow, sink, opened);
}

Result<void> read_dir_entries(std::string_view path, DirEntrySink& sink) {
    const int error = read_dir_entries_errno(path, sink);
    if (error != 0) return std::unexpected(CommandError::from_io(path, error));
    return {};
}

void set_bulk_fault_for_testing(std::optional<BulkFault> fault) {
    fault_after.store(fault ? fault->after_entries : 0, std::memory_order_relaxed);
    fault_error.store(fault ? fault->error : 0, std::memory_order_relaxed);
}

}  // namespace vantorel::scanner
