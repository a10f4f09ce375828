#pragma once

// The platform directory read of the scanner: one folder's entries with the status fields the
// walk needs. On Linux a folder is listed with getdents64 into the thread's 128 KiB buffer and
// each entry takes one statx relative to the open folder; a large listing's status is read in
// chunks on the pool, and the rest of a large hashed folder (ext4) is listed in ranges of
// hashes in parallel. A plain opendir + fstatat listing is the fallback where the bulk read is
// not supported.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/fd.h"
#include "platform/walk_fds.h"

namespace vantorel::scanner {

/// One byte: what a directory entry is. Symbolic links are never followed.
enum class EntryType : std::uint8_t { Directory = 0, Regular = 1, Symlink = 2, Other = 3 };

/// One directory entry as read. `name` points into the reader's buffer and is valid only
/// during the call that receives it.
struct BulkEntry {
    std::string_view name;
    /// Device number of the entry, widened to signed 64-bit.
    std::int64_t device = 0;
    std::uint64_t file_id = 0;
    /// Bytes allocated on disk (blocks × 512).
    std::uint64_t allocated_size = 0;
    /// The file's length in bytes.
    std::uint64_t data_length = 0;
    /// Modification time, Unix seconds.
    std::int64_t modified = 0;
    /// Last access time, Unix seconds.
    std::int64_t accessed = 0;
    std::uint32_t link_count = 1;
    EntryType entry_type = EntryType::Other;
    /// The entry is the root of another mount.
    bool mount_point = false;
};

/// Receives the entries of one folder read. `restart` is called when the bulk read failed
/// part-way and the plain listing reads the folder again from the start: the receiver drops
/// what it applied from the entries before, so nothing counts twice.
class DirEntrySink {
public:
    virtual void entry(const BulkEntry& entry) = 0;
    virtual void restart() = 0;

protected:
    ~DirEntrySink() = default;
};

/// Size of the per-thread read buffer.
inline constexpr std::size_t kBulkBufferSize = 131'072;

/// Reads one folder, handing each entry except "." and ".." to `sink`. Fails with the errno of
/// the failing call (open, read, or the plain listing's opendir); entries delivered before a
/// failure stay delivered. A path holding a NUL byte fails at once with EINVAL.
[[nodiscard]] Result<void> read_dir_entries(std::string_view path, DirEntrySink& sink);

/// The same, passing the errno instead of a message (the walk never needs the text).
[[nodiscard]] int read_dir_entries_errno(std::string_view path, DirEntrySink& sink);

/// Whether the folder to read may itself be reached through a symbolic link.
enum class FinalLink : std::uint8_t { Follow, NoFollow };

/// Reads the folder `name` of the open folder `parent_fd` (AT_FDCWD: `name` is a path),
/// opened relative to it, so a folder at any depth reads whatever the length of its full
/// path. Once the folder is open, `opened` holds it (also when the reading then fails). The
/// open waits for descriptors while the process has none left, as every walk's does
/// (platform/walk_fds.h). Returns 0 or the errno, as `read_dir_entries_errno`.
[[nodiscard]] int read_dir_entries_at(int parent_fd, std::string_view name, FinalLink final_link,
                                      DirEntrySink& sink, platform::WalkFd& opened);

/// Reads the open folder `fd` from where it stands (its start, for a folder just opened). A
/// read that needs a second descriptor and finds none waits within the walk's `wait` and then
/// reads the folder again from the start (the sink is restarted). A large listing has its
/// entries' status read in chunks on the current pool; the sink still receives them in
/// listing order on the calling thread. Returns 0 or the errno.
[[nodiscard]] int read_open_folder(int fd, DirEntrySink& sink, platform::WalkWait& wait);

/// Entries of one listing batch from which their status is read in parallel chunks.
inline constexpr std::size_t kParallelStatEntries = 256;

/// The calling thread's read buffer, borrowed for the lifetime of the lease. The buffer is
/// made (zero-filled) at the thread's first read and lives as long as the thread. A nested
/// borrow on the same thread gets a temporary buffer of its own.
class BufferLease {
public:
    BufferLease();
    ~BufferLease();
    BufferLease(const BufferLease&) = delete;
    BufferLease& operator=(const BufferLease&) = delete;
    [[nodiscard]] std::span<std::byte> bytes() const { return {data_, kBulkBufferSize}; }

private:
    std::byte* data_ = nullptr;
    bool owns_temporary_ = false;
};

/// The calling thread's read buffer (see BufferLease).
[[nodiscard]] inline BufferLease bulk_buffer() {
    return {};
}

/// Test seam: while set, every bulk folder read fails with `error` once `after_entries`
/// entries of that folder have been delivered. ENOTSUP and EINVAL then lead to the plain
/// listing, as a file system without bulk reads would.
struct BulkFault {
    int error = 0;
    std::size_t after_entries = 0;
};
void set_bulk_fault_for_testing(std::optional<BulkFault> fault);

}  // namespace vantorel::scanner
