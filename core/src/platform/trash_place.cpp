#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/error.h"
#include "base/fd.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/containment.h"
#include "platform/durable.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "platform/regular_file.h"
#include "platform/resolve.h"
#include "platform/trash.h"
#include "platform/trash_parts.h"

namespace vantorel::platform {
namespace trash_detail {
namespace {

/// Creates `path` as a private folder unless it exists; true when a real folder (not a
/// link) is there afterwards.
bool ensure_private_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

/// Creates `path` and its missing parents as private folders (for XDG_DATA_HOME/Trash).
bool ensure_folders(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    const std::string parent = parent_of(path);
    if (parent != path && parent != "/" && parent != ".") (void)ensure_folders(parent);
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

/// True when `a` and `b` lie on one mount: by the mounts' ids, or where the system gives none,
/// by device. Both must be examined: a refused or failed look is never an answer.
bool one_mount(const MountPlace& a, const MountPlace& b) {
    if (a.mount && b.mount) return *a.mount == *b.mount;
    return a.device == b.device;
}

/// The mount point of the mount holding `folder` (resolved): the highest folder above it on
/// that mount, where the mount changes. A subvolume or another device inside one mount is part
/// of it. Nothing when a folder on the way cannot be examined.
std::optional<std::string> mount_point_of(const std::string& folder) {
    const auto own = mount_place(AT_FDCWD, folder.c_str());
    if (!own) return std::nullopt;
    std::string top = folder;
    while (top != "/") {
        const std::string up = parent_of(top);
        const auto above = mount_place(AT_FDCWD, up.c_str());
        if (!above) return std::nullopt;
        if (!one_mount(*own, *above)) break;
        top = up;
    }
    return top;
}

/// The Trash of a volume other than the home's, following the freedesktop.org rules: the
/// shared $topdir/.Trash (a real folder with the sticky bit) holding $uid, else
/// $topdir/.Trash-$uid. Either must be a real folder owned by this user.
std::optional<std::string> volume_trash(const std::string& topdir) {
    const auto uid = ::getuid();
    const auto owned_folder = [uid](const std::string& path) {
        if (!ensure_private_folder(path)) return false;
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
    };
    const std::string shared = join_path(topdir, ".Trash");
    struct stat st {};
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        const std::string mine = join_path(shared, std::to_string(uid));
        if (owned_folder(mine)) return mine;
    }
    const std::string own = join_path(topdir, fmt::format(".Trash-{}", uid));
    if (owned_folder(own)) return own;
    return std::nullopt;
}

/// The home Trash in use, resolved through symbolic links; nothing while it does not exist.
std::optional<std::string> home_trash_in_use() {
    auto resolved = resolve_links(home_trash_dir(home_or_no_home()));
    if (!resolved) return std::nullopt;
    return normalize_path(*resolved);
}

/// "{path} is a link, not the Trash's own folder": why a Trash whose files/ or info/ is a
/// link is not used.
std::string linked_folder_text(std::string_view path) {
    return fmt::format("{} is a link, not the Trash's own folder", lossy_utf8(path));
}

/// The Trash folder `trash`, open to reach its folders by name (through links: a Trash folder
/// reached through a link is still the Trash). Invalid when it cannot be opened.
UniqueFd open_trash_top(std::string_view trash) {
    return UniqueFd(::open(std::string(trash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

/// The folder `part` (files or info) of the open Trash folder `top` (or a whole path, with
/// AT_FDCWD), opened with `flags` without following a link at its own name.
UniqueFd open_trash_part(int top, std::string_view part, int flags) {
    return UniqueFd(
        ::openat(top, std::string(part).c_str(), flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

/// The folder `part` of the Trash folder `trash` (which may be reached through links), created
/// when missing, open (O_PATH) as its own folder: a link there is refused, saying so.
std::expected<UniqueFd, std::string> prepare_trash_part(const std::string& trash,
                                                        std::string_view part,
                                                        std::string_view display) {
    const std::string path = join_path(trash, part);
    UniqueFd folder = open_trash_part(AT_FDCWD, path, O_PATH);
    if (folder.valid()) return folder;
    if (errno == ENOENT) {
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(failure_text(display, "its Trash cannot be prepared: ", errno));
        folder = open_trash_part(AT_FDCWD, path, O_PATH);
        if (folder.valid()) return folder;
    }
    const int error_number = errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return std::unexpected(fmt::format("{} could not be moved to the Trash: {}",
                                           lossy_utf8(display), linked_folder_text(path)));
    return std::unexpected(failure_text(display, "its Trash cannot be prepared: ", error_number));
}

/// True when the folders `a` and `b` are one folder: the same device and inode, neither a
/// link.
bool same_folder(const std::string& a, const struct stat& b_status) {
    struct stat st {};
    return ::lstat(a.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == b_status.st_dev &&
           st.st_ino == b_status.st_ino;
}

/// The Trash whose files/ folder is `folder` (resolved), judged by device and inode: the home
/// Trash in use, or, for a folder named "files", this user's Trash of a volume of the folder's
/// device (wherever that volume is shown whole). Catches a Trash reached at a second place
/// through a bind mount, whose path names no Trash.
std::optional<std::string> trash_of_files_folder(const std::string& folder,
                                                 const std::optional<std::string>& home_trash) {
    struct stat seen {};
    if (::lstat(folder.c_str(), &seen) != 0 || !S_ISDIR(seen.st_mode)) return std::nullopt;
    if (home_trash && same_folder(join_path(*home_trash, kTrashFiles), seen)) return *home_trash;
    if (last_name(folder) != kTrashFiles) return std::nullopt;
    const std::string uid = std::to_string(::getuid());
    const auto mounts = mount_table();
    if (!mounts) return std::nullopt;
    for (const MountEntry& mount : *mounts) {
        if (mount.device != static_cast<std::uint64_t>(seen.st_dev) || mount.root != "/") continue;
        for (const std::string& trash :
             {join_path(mount.point, fmt::format("{}{}", kOwnTrashPrefix, uid)),
              join_path(join_path(mount.point, kSharedTrashName), uid)})
            if (same_folder(join_path(trash, kTrashFiles), seen)) return trash;
    }
    return std::nullopt;
}

}  // namespace trash_detail

using namespace trash_detail;

namespace {

TrashRefusal linked_refusal(const std::string& path) {
    return TrashRefusal{path, fmt::format("{}, so the Trash is neither measured nor emptied",
                                          linked_folder_text(path))};
}

}  // namespace

bool names_trash_folder(std::span<const std::string_view> parts, std::size_t count,
                        const std::optional<std::string>& home_trash) {
    if (count == 0 || count > parts.size()) return false;
    const std::string_view name = parts[count - 1];
    if (name.starts_with(kOwnTrashPrefix) && all_digits(name.substr(kOwnTrashPrefix.size())))
        return true;
    if (count >= 2 && parts[count - 2] == kSharedTrashName && all_digits(name)) return true;
    if (!home_trash) return false;
    std::string folder;
    for (std::size_t k = 0; k < count; ++k) {
        folder.push_back('/');
        folder.append(parts[k]);
    }
    return folder == *home_trash;
}

std::optional<TrashedItem> trashed_item(std::string_view path,
                                        const std::optional<std::string>& home_trash) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    const auto parts = path_components(path);
    // The outermost Trash counts: a Trash folder kept inside a trashed folder is part of that
    // trashed entry.
    for (std::size_t count = 1; count + 1 < parts.size(); ++count) {
        if (parts[count] != kTrashFiles || !names_trash_folder(parts, count, home_trash)) continue;
        std::string trash;
        for (std::size_t k = 0; k < count; ++k) {
            trash.push_back('/');
            trash.append(parts[k]);
        }
        return TrashedItem{std::move(trash), std::string(parts[count + 1]),
                           parts.size() == count + 2};
    }
    return std::nullopt;
}

std::string home_trash_dir(std::string_view home) {
    if (auto data = env_folder("XDG_DATA_HOME")) return join_path(*data, "Trash");
    return join_path(join_path(home, ".local/share"), "Trash");
}

std::expected<TrashFiles, TrashRefusal> open_trash_files(std::string_view trash) {
    TrashFiles out;
    out.path = join_path(trash, kTrashFiles);
    const UniqueFd top = open_trash_top(trash);
    if (!top.valid()) {
        if (errno == ENOENT) return out;
        return std::unexpected(TrashRefusal{});
    }
    // Safety: a link in place of files/ or info/ leads to another folder, which would be
    // measured and emptied as the Trash (files/) or lose files named like records (info/).
    for (const std::string_view part : {kTrashInfo, kTrashFiles}) {
        struct stat st {};
        if (::fstatat(top.get(), std::string(part).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
            return std::unexpected(linked_refusal(join_path(trash, part)));
    }
    out.folder = open_trash_part(top.get(), kTrashFiles, O_RDONLY);
    if (!out.folder.valid()) {
        if (errno == ENOENT) return out;
        // A link put in its place since the look above.
        if (errno == ELOOP) return std::unexpected(linked_refusal(out.path));
        return std::unexpected(TrashRefusal{});
    }
    // The listing reads through a second descriptor, so the folder stays open for the caller.
    const int listed = ::fcntl(out.folder.get(), F_DUPFD_CLOEXEC, 0);
    DirStream dir(listed < 0 ? nullptr : ::fdopendir(listed));
    if (!dir) {
        if (listed >= 0) ::close(listed);
        return std::unexpected(TrashRefusal{});
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        out.names.emplace_back(name);
    }
    return out;
}

std::optional<TrashCall::Place> TrashCall::place(const std::string& known) {
    const std::lock_guard guard(lock_);
    const auto found = places_.find(known);
    if (found == places_.end()) return std::nullopt;
    return found->second;
}

void TrashCall::remember(const std::string& known, const Place& place) {
    const std::lock_guard guard(lock_);
    places_.emplace(known, place);
}

}  // namespace vantorel::platform
