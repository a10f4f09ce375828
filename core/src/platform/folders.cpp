/*
 * Opens a folder by walking its path from the root, one component at a time, so that no link on
 * the way is followed.
 */
#include "platform/folders.h"

#include <fcntl.h>

#include <cerrno>

#include "base/paths.h"

namespace vantorel::platform {

std::expected<UniqueFd, int> open_folder_walking(const std::string& path, int flags) {
    UniqueFd folder(::open("/", flags));
    if (!folder.valid()) return std::unexpected(errno);
    for (const std::string_view part : path_components(path)) {
        const std::string name(part);
        UniqueFd next(::openat(folder.get(), name.c_str(), flags | O_NOFOLLOW));
        if (!next.valid()) return std::unexpected(errno);
        folder = std::move(next);
    }
    // When path_components gives no part, the root's descriptor is returned.
    return folder;
}

}  // namespace vantorel::platform
