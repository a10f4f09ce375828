// The user folders on Linux, as user-dirs.dirs names them: those the guard protects and the
// Downloads folder.

#include "base/paths.h"
#include "platform/user_dirs.h"

namespace vantorel::platform {

std::vector<std::string> protected_user_dirs(std::string_view home) {
    const std::vector<UserDir> named = read_user_dirs(home).value_or(std::vector<UserDir>{});
    std::vector<std::string> dirs;
    for (const UserDir& dir : named) dirs.push_back(dir.path);
    for (const DefaultUserDir& fallback : kDefaultUserDirs) {
        bool given = false;
        for (const UserDir& dir : named) given = given || dir.key == fallback.key;
        if (!given) dirs.push_back(normalize_path(join_path(home, fallback.name)));
    }
    return dirs;
}

std::string downloads_folder(std::string_view home) {
    const std::vector<UserDir> named = read_user_dirs(home).value_or(std::vector<UserDir>{});
    if (auto folder = user_dir(named, "DOWNLOAD")) return std::move(*folder);
    return join_path(home, "Downloads");
}

}  // namespace vantorel::platform
