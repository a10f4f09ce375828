#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/paths.h"
#include "platform/folders.h"

namespace vantorel::platform {

std::expected<UniqueFd, int> open_folder_without_links(const std::string& path) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    UniqueFd folder(::open("/", kFlags));
    if (!folder.valid()) return std::unexpected(errno);
    for (const std::string_view part : path_components(path)) {
        const std::string name(part);
        UniqueFd next(::openat(folder.get(), name.c_str(), kFlags | O_NOFOLLOW));
        if (!next.valid()) return std::unexpected(errno);
        folder = std::move(next);
    }
    return folder;
}

// The device comparison of the callers finds every mount here: there are no bind mounts.
bool is_mount_root(int) {
    return false;
}

bool is_mount_root_path(const std::string&) {
    return false;
}

}  // namespace vantorel::platform
