#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "base/fd.h"
#include "platform/file_copy.h"
#include "platform/regular_file.h"

namespace vantorel::platform {
namespace {

// Plain read and write, for file systems that neither clone nor copy between files.
int copy_by_hand(int from_fd, int to_fd) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(from_fd, buffer, sizeof buffer);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        ssize_t written = 0;
        while (written < n) {
            const ssize_t w =
                ::write(to_fd, buffer + written, static_cast<std::size_t>(n - written));
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            written += w;
        }
    }
}

// The data of `from_fd` into the empty `to_fd`: a clone, else the kernel's copy, else by hand.
int copy_data(int from_fd, int to_fd, std::uint64_t size) {
    if (::ioctl(to_fd, FICLONE, from_fd) == 0) return 0;
    std::uint64_t copied = 0;
    while (copied < size) {
        const ssize_t n = ::copy_file_range(from_fd, nullptr, to_fd, nullptr, size - copied, 0);
        if (n > 0) {
            copied += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        // Not supported between these files (other file systems, special files): start over
        // by hand, unless some bytes already went, in which case the failure stands.
        if (copied == 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP ||
                            errno == EINVAL || errno == EBADF))
            break;
        return errno;
    }
    if (copied == size) {
        // The file may have grown since it was examined: take the rest by hand.
        return copy_by_hand(from_fd, to_fd);
    }
    if (::lseek(from_fd, 0, SEEK_SET) < 0 || ::lseek(to_fd, 0, SEEK_SET) < 0 ||
        ::ftruncate(to_fd, 0) != 0)
        return errno;
    return copy_by_hand(from_fd, to_fd);
}

}  // namespace

int copy_file_into(const std::string& from, int to_dir_fd, std::string_view name) {
    const std::string entry(name);
    if (from.find('\0') != std::string::npos || entry.find('\0') != std::string::npos)
        return EINVAL;
    // A pipe or a device in the file's place is refused without waiting on it.
    auto opened = open_regular_file(from);
    if (!opened) return opened.error();
    const UniqueFd source = std::move(*opened);
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) return errno;
    // O_EXCL with O_CREAT never follows a link standing at the name and fails on any entry.
    const UniqueFd target(::openat(to_dir_fd, entry.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!target.valid()) return errno;
    int error = copy_data(source.get(), target.get(), static_cast<std::uint64_t>(info.st_size));
    if (error == 0 && ::fchmod(target.get(), info.st_mode & 07777) != 0) error = errno;
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (error == 0 && ::futimens(target.get(), times) != 0) error = errno;
    if (error != 0) ::unlinkat(to_dir_fd, entry.c_str(), 0);
    return error;
}

}  // namespace vantorel::platform
