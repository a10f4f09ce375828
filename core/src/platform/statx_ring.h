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

/// Whether the calling thread's batches go through a ring (made now if it has none yet).
[[nodiscard]] bool statx_ring_active();

/// Whether threads may read through rings: not switched off, and no attempt found io_uring
/// missing or forbidden. Makes no ring.
[[nodiscard]] bool statx_rings_enabled();

/// Test seam and switch: while set, no thread uses its ring (each entry takes one statx call).
/// The environment variable VANTOREL_NO_IO_URING=1 sets it at start-up.
void set_statx_ring_disabled(bool disabled);

}  // namespace vantorel::platform
