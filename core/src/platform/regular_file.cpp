#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vantorel::platform {
namespace {

int not_regular(mode_t mode) {
    return S_ISDIR(mode) ? EISDIR : EINVAL;
}

}  // namespace

std::expected<UniqueFd, int> open_regular_file(const std::string& path) {
    if (path.find('\0') != std::string::npos) return std::unexpected(EINVAL);
    // Opening a device may do something of its own: refuse what is plainly no file first.
    struct stat seen {};
    if (::stat(path.c_str(), &seen) == 0 && !S_ISREG(seen.st_mode))
        return std::unexpected(not_regular(seen.st_mode));
    // The entry may change before the open: O_NONBLOCK so a pipe swapped in cannot hold it,
    // O_NOCTTY so a terminal never becomes this process's own.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(errno);
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return std::unexpected(errno);
    if (!S_ISREG(opened.st_mode)) return std::unexpected(not_regular(opened.st_mode));
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(errno);
    return fd;
}

std::expected<std::string, int> read_regular_file(const std::string& path, std::size_t limit) {
    auto fd = open_regular_file(path);
    if (!fd) return std::unexpected(fd.error());
    std::string text;
    char buffer[1 << 16];
    while (text.size() < limit) {
        const std::size_t want = std::min(sizeof buffer, limit - text.size());
        const ssize_t n = ::read(fd->get(), buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

std::expected<std::string, int> read_whole_regular_file(const std::string& path,
                                                        std::size_t limit) {
    const std::size_t past = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
    auto text = read_regular_file(path, past);
    if (text && text->size() > limit) return std::unexpected(EFBIG);
    return text;
}

}  // namespace vantorel::platform
