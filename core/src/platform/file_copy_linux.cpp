#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <expected>
#include <utility>

#include "base/fd.h"
#include "platform/file_copy.h"
#include "platform/regular_file.h"

namespace vantorel::platform {
namespace {

// Copies [offset, offset + length) of `from_fd` to the same place in `to_fd`: through the
// kernel while it can, else (`by_hand` set for the rest of the copy) by plain reads and writes.
// Gives the bytes copied, fewer only where the source ended early.
std::expected<std::uint64_t, int> copy_piece(int from_fd, int to_fd, std::uint64_t offset,
                                             std::uint64_t length, bool& by_hand) {
    std::uint64_t copied = 0;
    while (copied < length) {
        if (!by_hand) {
            loff_t in = static_cast<loff_t>(offset + copied);
            loff_t out = in;
            const ssize_t n = ::copy_file_range(from_fd, &in, to_fd, &out, length - copied, 0);
            if (n > 0) {
                copied += static_cast<std::uint64_t>(n);
                continue;
            }
            if (n == 0) break;
            if (errno == EINTR) continue;
            // Not supported between these files (other file systems, older kernels): whatever
            // went so far stands, the rest goes by hand.
            if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL &&
                errno != EBADF)
                return std::unexpected(errno);
            by_hand = true;
        }
        char buffer[1 << 16];
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, length - copied));
        const ssize_t n = ::pread(from_fd, buffer, want, static_cast<off_t>(offset + copied));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        ssize_t written = 0;
        while (written < n) {
            const ssize_t w =
                ::pwrite(to_fd, buffer + written, static_cast<std::size_t>(n - written),
                         static_cast<off_t>(offset + copied) + written);
            if (w < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(errno);
            }
            written += w;
        }
        copied += static_cast<std::uint64_t>(n);
    }
    return copied;
}

// The data of `from_fd` into the empty `to_fd`: a clone, else each stretch of data the source
// holds, in pieces of at most kCopyPieceBytes with `progress` asked after each. Holes are
// skipped, so they stay holes; the copy's length is set to the source's at the end.
int copy_data(int from_fd, int to_fd, const CopyProgress& progress) {
    if (::ioctl(to_fd, FICLONE, from_fd) == 0) return 0;
    struct stat info {};
    if (::fstat(from_fd, &info) != 0) return errno;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    bool by_hand = false;
    off_t at = 0;
    for (;;) {
        // The file's current end bounds both searches, so data it gains meanwhile is copied too.
        const off_t data = ::lseek(from_fd, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;
            return errno;
        }
        const off_t hole = ::lseek(from_fd, data, SEEK_HOLE);
        if (hole < 0) return errno;
        at = data;
        while (at < hole) {
            const auto length =
                std::min<std::uint64_t>(kCopyPieceBytes, static_cast<std::uint64_t>(hole - at));
            const auto copied =
                copy_piece(from_fd, to_fd, static_cast<std::uint64_t>(at), length, by_hand);
            if (!copied) return copied.error();
            at += static_cast<off_t>(*copied);
            if (progress && !progress(static_cast<std::uint64_t>(at), size)) return ECANCELED;
            // The source ended inside the stretch: it was cut short meanwhile.
            if (*copied < length) break;
        }
        if (at < hole) break;
    }
    if (::fstat(from_fd, &info) != 0 || ::ftruncate(to_fd, info.st_size) != 0) return errno;
    return 0;
}

}  // namespace

int copy_file_into(const std::string& from, int to_dir_fd, std::string_view name,
                   const CopyProgress& progress) {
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
    int error = copy_data(source.get(), target.get(), progress);
    if (error == 0 && ::fchmod(target.get(), info.st_mode & 07777) != 0) error = errno;
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (error == 0 && ::futimens(target.get(), times) != 0) error = errno;
    if (error != 0) ::unlinkat(to_dir_fd, entry.c_str(), 0);
    return error;
}

}  // namespace vantorel::platform
