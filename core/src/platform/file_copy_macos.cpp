/*
 * Copies one file into an open folder by plain reads and writes of 64 KiB at a time, asking the
 * progress after each kCopyPieceBytes or more. It then sets the copy's permission bits and times
 * from the source's status, taken before copying began. The target is created exclusively with
 * mode 0600, so it stays private until fchmod gives it the source's bits. Any failure, a cancel
 * included, unlinks the copy.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "base/fd.h"
#include "platform/file_copy.h"
#include "platform/regular_file.h"

namespace vantorel::platform {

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
    const UniqueFd target(::openat(to_dir_fd, entry.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!target.valid()) return errno;
    int error = 0;
    char buffer[1 << 16];
    std::uint64_t copied = 0;
    std::uint64_t piece = 0;
    for (;;) {
        const ssize_t n = ::read(source.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (::write(target.get(), buffer, static_cast<std::size_t>(n)) != n) {
            error = errno != 0 ? errno : EIO;
            break;
        }
        copied += static_cast<std::uint64_t>(n);
        piece += static_cast<std::uint64_t>(n);
        // piece counts the bytes since the last report: with 64 KiB reads and 8 MiB pieces,
        // progress comes after every 128 full reads.
        if (piece >= kCopyPieceBytes) {
            piece = 0;
            if (progress && !progress(copied, static_cast<std::uint64_t>(info.st_size))) {
                error = ECANCELED;
                break;
            }
        }
    }
    if (error == 0 && ::fchmod(target.get(), info.st_mode & 07777) != 0) error = errno;
    // futimens takes the access time first, then the modification time.
    const timespec times[2] = {info.st_atimespec, info.st_mtimespec};
    if (error == 0 && ::futimens(target.get(), times) != 0) error = errno;
    if (error != 0) ::unlinkat(to_dir_fd, entry.c_str(), 0);
    return error;
}

}  // namespace vantorel::platform
