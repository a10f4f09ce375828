#include "fsutil/folders.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>

#include "base/paths.h"

namespace vantorel::fsutil {

namespace {

// Appends the folder's entries to `entries`; the error number of opening it or of a read that
// failed part way (the entries before it kept), 0 when it was listed through or is missing.
int read_entries(std::string_view folder, std::vector<std::string>& entries) {
    const std::string dir_path(folder);
    if (dir_path.find('\0') != std::string::npos) return 0;
    DIR* dir = ::opendir(dir_path.c_str());
    if (dir == nullptr) return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
    int failed = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            failed = errno;
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        entries.push_back(join_path(dir_path, name));
    }
    ::closedir(dir);
    return failed;
}

}  // namespace

std::vector<std::string> list_dir(std::string_view folder) {
    std::vector<std::string> entries;
    (void)read_entries(folder, entries);
    return entries;
}

CheckedListing list_dir_checked(std::string_view folder) {
    CheckedListing listing;
    listing.error = read_entries(folder, listing.entries);
    return listing;
}

}  // namespace vantorel::fsutil
