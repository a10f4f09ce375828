#include "fsutil/folders.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>

#include "base/paths.h"

namespace vantorel::fsutil {

std::vector<std::string> list_dir(std::string_view folder) {
    std::vector<std::string> entries;
    const std::string dir_path(folder);
    if (dir_path.find('\0') != std::string::npos) return entries;
    DIR* dir = ::opendir(dir_path.c_str());
    if (dir == nullptr) return entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;  // end of the folder, or a failing read: keep what we have
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        entries.push_back(join_path(dir_path, name));
    }
    ::closedir(dir);
    return entries;
}

}  // namespace vantorel::fsutil
