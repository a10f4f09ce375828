#pragma once

// The raw folder listing of the system: getdents64 records, and the status fields the
// walks ask of statx.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vantorel::platform {

/// The kernel's record of one getdents64 entry.
struct KernelDirent64 {
    std::uint64_t d_ino;
    std::int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

/// Only the fields the walk reads; the kernel may skip the rest.
inline constexpr unsigned kStatxMask =
    STATX_TYPE | STATX_NLINK | STATX_INO | STATX_MTIME | STATX_ATIME | STATX_SIZE | STATX_BLOCKS;
inline constexpr int kStatxFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC;

[[nodiscard]] inline bool is_dot_or_dotdot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

/// One getdents64 call into `buffer`: the bytes read, or minus the errno.
[[nodiscard]] inline long read_dirents(int fd, std::span<std::byte> buffer) {
    const long n = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
    return n < 0 ? -errno : n;
}

/// Calls `each(record)` for every record of a batch of `n` bytes, "." and ".." included;
/// `each` returns false to stop early.
template <typename Each>
void for_each_dirent(std::span<const std::byte> buffer, long n, Each&& each) {
    for (long offset = 0; offset < n;) {
        const auto* d = reinterpret_cast<const KernelDirent64*>(buffer.data() + offset);
        if (d->d_reclen == 0) return;
        offset += d->d_reclen;
        if (!each(*d)) return;
    }
}

}  // namespace vantorel::platform
