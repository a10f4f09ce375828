#include "fsutil/delete.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/fd.h"
#include "platform/folders.h"

namespace vantorel::fsutil {
namespace {

/// The allocated bytes a delete walk has removed so far, each multiply-linked file once.
class FreedTally {
public:
    void removed(const struct stat& st) {
        if (!S_ISDIR(st.st_mode)) {
            const std::pair<dev_t, ino_t> key{st.st_dev, st.st_ino};
            // A later link of a file already counted shows one link fewer, so look it up
            // whenever links were met at all.
            if (!links_.empty() && links_.contains(key)) return;
            if (st.st_nlink >= 2) links_.insert(key);
        }
        bytes_ += static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
    [[nodiscard]] std::uint64_t bytes() const { return bytes_; }

private:
    std::uint64_t bytes_ = 0;
    std::set<std::pair<dev_t, ino_t>> links_;
};

std::unexpected<DeleteFailure> failure(int error_number) {
    return std::unexpected(DeleteFailure{error_number, false});
}

std::unexpected<DeleteFailure> mounted_volume() {
    return std::unexpected(DeleteFailure{0, true});
}

/// The names inside an open folder, read completely before anything is removed.
std::expected<std::vector<std::string>, DeleteFailure> folder_names(int dir_fd) {
    UniqueFd copy(::dup(dir_fd));
    if (!copy.valid()) return failure(errno);
    DIR* dir = ::fdopendir(copy.get());
    if (dir == nullptr) return failure(errno);
    // The stream owns the copy from here on.
    static_cast<void>(copy.release());
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    const int read_error = errno;
    ::closedir(dir);
    if (read_error != 0) return failure(read_error);
    return names;
}

/// Opens the folder entry `name` of `dir_fd` for listing, never through a link. Safety: a
/// folder on another device than `device`, or one the kernel marks as a mount root (a bind
/// mount shares the device), is a mounted volume and is never entered.
std::expected<UniqueFd, DeleteFailure> open_subfolder(int dir_fd, const char* name, dev_t device,
                                                      struct stat& opened) {
    UniqueFd child(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child.valid()) return failure(errno);
    if (::fstat(child.get(), &opened) != 0) return failure(errno);
    if (opened.st_dev != device || platform::is_mount_root(child.get())) return mounted_volume();
    return child;
}

/// Empties the open folder `dir_fd`, which lies on `device`, counting what goes in `freed`.
/// Safety: every entry is examined and opened relative to its open folder without following
/// links, and a mounted volume inside stops the removal instead of being entered.
std::expected<void, DeleteFailure> empty_folder(int dir_fd, dev_t device, FreedTally& freed) {
    const auto names = TRY(folder_names(dir_fd));
    for (const auto& name : names) {
        struct stat st {};
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // already gone: nothing left to remove
            return failure(errno);
        }
        if (!S_ISDIR(st.st_mode)) {
            if (::unlinkat(dir_fd, name.c_str(), 0) == 0)
                freed.removed(st);
            else if (errno != ENOENT)
                return failure(errno);
            continue;
        }
        if (st.st_dev != device) return mounted_volume();
        struct stat opened {};
        const UniqueFd child = TRY(open_subfolder(dir_fd, name.c_str(), device, opened));
        TRY(empty_folder(child.get(), device, freed));
        if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) return failure(errno);
        freed.removed(opened);
    }
    return {};
}

/// Removes the entry `entry` of the open folder `parent_fd` (a folder with everything in it),
/// counting what goes into `freed`.
std::expected<void, DeleteFailure> remove_entry(int parent_fd, const std::string& entry,
                                                FreedTally& freed) {
    struct stat st {};
    if (::fstatat(parent_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failure(errno);
    if (!S_ISDIR(st.st_mode)) {
        // A file, a symbolic link or anything else goes with one unlink; a link's target stays.
        if (::unlinkat(parent_fd, entry.c_str(), 0) != 0) return failure(errno);
        freed.removed(st);
        return {};
    }
    UniqueFd folder(
        ::openat(parent_fd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return failure(errno);
    struct stat opened {};
    if (::fstat(folder.get(), &opened) != 0) return failure(errno);
    TRY(empty_folder(folder.get(), opened.st_dev, freed));
    if (::unlinkat(parent_fd, entry.c_str(), AT_REMOVEDIR) != 0) return failure(errno);
    freed.removed(opened);
    return {};
}

}  // namespace

DeleteOutcome delete_entry(int parent_fd, std::string_view name) {
    DeleteOutcome outcome;
    const std::string entry(name);
    if (entry.empty() || entry == "." || entry == ".." ||
        entry.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
        outcome.failure = DeleteFailure{EINVAL, false};
        return outcome;
    }
    FreedTally freed;
    const auto removed = remove_entry(parent_fd, entry, freed);
    outcome.freed_bytes = freed.bytes();
    if (!removed) outcome.failure = removed.error();
    return outcome;
}

}  // namespace vantorel::fsutil
