#pragma once

// Status reads of many entries of one folder at once. On Linux the calling thread keeps an
// io_uring ring: a batch's statx requests go in with one system call, the kernel's own workers
// read the inodes side by side, and the disk gets many reads in flight without threads of
// ours. Where no ring can be made (a kernel without io_uring, a sandbox that forbids it, the
// switch below), each entry takes one statx call, with the same results.

#include <sys/stat.h>

#include <cstddef>
#include <span>

namespace vantorel::platform {

/// One entry's status, or the errno of its read (`stx` is then undefined).
struct StatxResult {
    struct statx stx;
    int error;
};

/// Reads the status of each of `names` relative to the open folder `dir_fd` into
/// `results[i]` (the two the same length), with `kStatxFlags` and `kStatxMask`
/// (platform/dirent.h). Waits for all of them.
void statx_batch(int dir_fd, std::span<const char* const> names, std::span<StatxResult> results);

/// Starts status reads of `names` relative to `dir_fd` whose results nobody reads: each only
/// brings its inode into the cache. Returns once they are handed to the kernel (names may be
/// freed then). Without a ring it reads them one by one before it returns.
void statx_prefetch(int dir_fd, std::span<const char* const> names);

/// Waits until the status reads the calling thread started with `statx_prefetch` are done
/// (the folders they read in are then let go).
void statx_settle();

/// Whether the calling thread's batches go through a ring.
[[nodiscard]] bool statx_ring_active();

/// Test seam and switch: while set, no thread uses its ring (each entry takes one statx call).
/// The environment variable VANTOREL_NO_IO_URING=1 sets it at start-up.
void set_statx_ring_disabled(bool disabled);

}  // namespace vantorel::platform
