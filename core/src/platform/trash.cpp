#include "platform/trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "base/error.h"
#include "base/fd.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/containment.h"
#include "platform/env.h"
#include "platform/regular_file.h"
#include "platform/resolve.h"

namespace vantorel::platform {
namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr std::string_view kTrashInfo = "info";
constexpr std::string_view kSizeCache = "directorysizes";

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

std::string_view name_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

/// Why a move failed, worded so that a refusal for lack of permission says "permission".
std::string failure_text(std::string_view path, std::string_view what, int error_number) {
    const bool refused = error_number == EACCES || error_number == EPERM;
    return fmt::format("{} could not be moved to the Trash: {}{}{}", lossy_utf8(path), what,
                       refused && error_number == EPERM ? "permission refused, " : "",
                       os_error_text(error_number));
}

/// Creates `path` as a private folder unless it exists; true when a real folder (not a
/// link) is there afterwards.
bool ensure_private_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/// Creates `path` and its missing parents as private folders (for XDG_DATA_HOME/Trash).
bool ensure_folders(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    const std::string parent = parent_of(path);
    if (parent != path && parent != "/" && parent != ".") ensure_folders(parent);
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

/// One Trash: its folder, and the top folder of its volume (empty for the home Trash, whose
/// info files hold absolute paths).
struct TrashPlace {
    std::string folder;
    std::string topdir;
};

/// The highest folder above `folder` (resolved) on the same device: the volume's top folder.
std::string volume_top(const std::string& folder, dev_t device) {
    std::string top = folder;
    while (top != "/") {
        const std::string up = parent_of(top);
        struct stat st {};
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != device) break;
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

std::string deletion_date_text(long long seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    ::localtime_r(&t, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
    return buffer;
}

/// Cuts `name` so that `name` + suffix + ".trashinfo" fits in one file name, keeping whole
/// UTF-8 characters.
std::string fitting_name(std::string_view name, std::string_view suffix) {
    const std::size_t room = NAME_MAX - kInfoSuffix.size() - suffix.size();
    std::size_t cut = std::min(name.size(), room);
    // A cut before a continuation byte would split a character: step back to its first byte
    // (a UTF-8 character has at most three continuation bytes).
    const auto continues = [name](std::size_t at) {
        return (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80;
    };
    for (int back = 0; back < 3 && cut > 0 && cut < name.size() && continues(cut); ++back) --cut;
    return std::string(name.substr(0, cut)) + std::string(suffix);
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

/// The home Trash in use, resolved through symbolic links; nothing while it does not exist.
std::optional<std::string> home_trash_in_use() {
    auto resolved = resolve_links(home_trash_dir(home_or_no_home()));
    if (!resolved) return std::nullopt;
    return normalize_path(*resolved);
}

/// Picks the Trash of the volume `device` (creating its folders when needed), reserves a
/// collision-free name for the entry `name` of the resolved folder `parent` and writes the
/// info file. `display` names the item in failures.
std::expected<TrashMove, std::string> reserve_in_trash(const std::string& parent,
                                                       std::string_view name, dev_t device,
                                                       std::string_view display) {
    const std::string text = lossy_utf8(display);
    const std::string source = join_path(parent, name);

    // Safety: an item of a Trash's files/ folder is never trashed again. It would take a new
    // name in the Trash with a record pointing inside the Trash, and its own record, which
    // says where it came from, would be left without it.
    if (trashed_item(normalize_path(source), home_trash_in_use()))
        return std::unexpected(
            fmt::format("{} could not be moved to the Trash: it is in the Trash already", text));

    // The home Trash serves the volume that holds it; every other volume has its own.
    TrashPlace place;
    const std::string home_trash = home_trash_dir(home_or_no_home());
    struct stat home_st {};
    if (!ensure_folders(home_trash) || ::stat(home_trash.c_str(), &home_st) != 0)
        return std::unexpected(
            failure_text(display, "the Trash folder cannot be created: ", errno));
    if (home_st.st_dev == device) {
        place.folder = home_trash;
    } else {
        const std::string top = volume_top(parent, device);
        auto trash = volume_trash(top);
        if (!trash)
            return std::unexpected(
                fmt::format("{} could not be moved to the Trash: its volume ({}) has no Trash this "
                            "user may use",
                            text, lossy_utf8(top)));
        place = TrashPlace{*trash, top};
    }
    const std::string files = join_path(place.folder, "files");
    const std::string info = join_path(place.folder, "info");
    if (!ensure_private_folder(files) || !ensure_private_folder(info))
        return std::unexpected(failure_text(display, "its Trash cannot be prepared: ", errno));

    std::string original = source;
    if (!place.topdir.empty()) {
        // A volume Trash records the path relative to the volume's top folder.
        original = place.topdir == "/" ? source.substr(1) : source.substr(place.topdir.size() + 1);
    }
    const std::string content =
        trash_info_text(original, static_cast<long long>(std::time(nullptr)));

    // The info file is created exclusively first: whoever creates it owns the name.
    for (unsigned attempt = 1; attempt < 100000; ++attempt) {
        const std::string candidate =
            fitting_name(name, attempt == 1 ? std::string() : fmt::format(".{}", attempt));
        const std::string info_file = join_path(info, candidate + std::string(kInfoSuffix));
        UniqueFd fd(::open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            if (errno == EEXIST) continue;
            return std::unexpected(failure_text(display, "its Trash cannot be written: ", errno));
        }
        const std::string destination = join_path(files, candidate);
        struct stat existing {};
        if (::lstat(destination.c_str(), &existing) == 0) {
            // An entry without an info file already holds this name.
            fd.reset();
            ::unlink(info_file.c_str());
            continue;
        }
        const bool written = ::write(fd.get(), content.data(), content.size()) ==
                             static_cast<ssize_t>(content.size());
        const int write_error = errno;
        fd.reset();
        if (!written) {
            ::unlink(info_file.c_str());
            return std::unexpected(
                failure_text(display, "its Trash cannot be written: ", write_error));
        }
        return TrashMove{source, destination, info_file};
    }
    return std::unexpected(
        fmt::format("{} could not be moved to the Trash: no free name is left", text));
}

/// The Trash folder `trash`, open to reach its folders by name (through links: a Trash folder
/// reached through a link is still the Trash). Invalid when it cannot be opened.
UniqueFd open_trash_top(std::string_view trash) {
    return UniqueFd(::open(std::string(trash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

/// The folder `part` (files or info) of the open Trash folder `top`, opened with `flags`
/// without following a link at its own name.
UniqueFd open_trash_part(int top, std::string_view part, int flags) {
    return UniqueFd(
        ::openat(top, std::string(part).c_str(), flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

TrashRefusal linked_refusal(const std::string& path) {
    return TrashRefusal{path, fmt::format("{} is a link, not the Trash's own folder, so the Trash "
                                          "is neither measured nor emptied",
                                          lossy_utf8(path))};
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

/// The description of a failed rename into the Trash.
std::string rename_failure(std::string_view display, int error_number) {
    if (error_number == EXDEV)
        return failure_text(display, "it lies on another volume than its Trash: ", error_number);
    return failure_text(display, "", error_number);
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

std::string percent_encode_path(std::string_view bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~' ||
                           c == '/';
        if (plain)
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string trash_info_text(std::string_view original, long long deleted_at) {
    return fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", percent_encode_path(original),
                       deletion_date_text(deleted_at));
}

std::expected<TrashMove, std::string> prepare_trash_move(std::string_view path) {
    const std::string text = lossy_utf8(path);
    if (path.empty())
        return std::unexpected(std::string("An empty path cannot be moved to the Trash"));
    const std::string_view name = name_of(path);
    if (path.find('\0') != std::string_view::npos || name.empty() || name == "." || name == ".." ||
        path.find('/') == std::string_view::npos)
        return std::unexpected(
            fmt::format("{} has no parent folder and cannot be moved to the Trash", text));

    // The parent is resolved through symbolic links; the item itself is never followed.
    std::string parent = parent_of(path);
    if (parent.front() != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr)
            return std::unexpected(failure_text(path, "the current folder is unknown: ", errno));
        parent = join_path(cwd, parent);
    }
    const auto resolved = resolve_parent(join_path(parent, name));
    if (!resolved)
        return std::unexpected(failure_text(path, "its folder cannot be resolved: ", errno));
    const std::string& source = *resolved;

    struct stat item {};
    if (::lstat(source.c_str(), &item) != 0) return std::unexpected(failure_text(path, "", errno));
    return reserve_in_trash(parent_of(source), name, item.st_dev, path);
}

void abandon_trash_move(const TrashMove& move) {
    ::unlink(move.info_file.c_str());
}

std::expected<std::string, std::string> move_to_trash(std::string_view path) {
    const TrashMove move = TRY(prepare_trash_move(path));
    if (::rename(move.source.c_str(), move.destination.c_str()) != 0) {
        const int error_number = errno;
        abandon_trash_move(move);
        return std::unexpected(rename_failure(path, error_number));
    }
    return move.destination;
}

std::expected<std::string, std::string> move_to_trash_at(int parent_fd, std::string_view parent,
                                                         std::string_view name,
                                                         std::string_view display) {
    const std::string entry(name);
    if (entry.empty() || entry == "." || entry == ".." ||
        entry.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        return std::unexpected(fmt::format(
            "{} has no parent folder and cannot be moved to the Trash", lossy_utf8(display)));
    struct stat item {};
    if (::fstatat(parent_fd, entry.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(failure_text(display, "", errno));
    const TrashMove move = TRY(reserve_in_trash(std::string(parent), name, item.st_dev, display));

    // The entry goes from the open folder into the open files/ folder: no path is looked up
    // again between the check and the move.
    const std::string files = parent_of(move.destination);
    const UniqueFd files_fd(::open(files.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!files_fd.valid()) {
        const int error_number = errno;
        abandon_trash_move(move);
        return std::unexpected(
            failure_text(display, "its Trash cannot be prepared: ", error_number));
    }
    const std::string target(name_of(move.destination));
    const int renamed = ::renameat(parent_fd, entry.c_str(), files_fd.get(), target.c_str());
    const int error_number = errno;
    if (renamed != 0) {
        abandon_trash_move(move);
        return std::unexpected(rename_failure(display, error_number));
    }
    return move.destination;
}

void forget_trash_entry(std::string_view path, const std::optional<std::string>& home_trash) {
    std::optional<std::string> trash;
    std::string name;
    if (const auto trashed = trashed_item(path, home_trash)) {
        if (!trashed->is_entry) return;
        trash = trashed->trash;
        name = trashed->entry_name;
    }
    struct stat st {};
    if (::lstat(std::string(path).c_str(), &st) == 0 || errno != ENOENT) return;
    if (!trash) {
        trash = trash_of_files_folder(parent_of(path), home_trash);
        name = std::string(last_name(path));
    }
    if (!trash || name.empty()) return;
    const UniqueFd top = open_trash_top(*trash);
    if (!top.valid()) return;
    const UniqueFd info = open_trash_part(top.get(), kTrashInfo, O_PATH);
    if (info.valid()) ::unlinkat(info.get(), (name + std::string(kInfoSuffix)).c_str(), 0);
}

void tidy_trash(std::string_view trash) {
    const UniqueFd top = open_trash_top(trash);
    if (!top.valid()) return;
    // Both folders are the Trash's own, never what a link in their place leads to. Without a
    // files/ folder no record has its entry.
    const UniqueFd files = open_trash_part(top.get(), kTrashFiles, O_PATH);
    if (!files.valid() && errno != ENOENT) return;
    UniqueFd info = open_trash_part(top.get(), kTrashInfo, O_RDONLY);
    if (!info.valid() && errno != ENOENT) return;
    const auto present = [&files](std::string_view name) {
        struct stat st {};
        return files.valid() &&
               ::fstatat(files.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    };

    if (info.valid()) {
        const int info_fd = info.get();
        if (DirStream dir(::fdopendir(info.release())); dir) {
            std::vector<std::string> orphans;
            while (const dirent* entry = ::readdir(dir.get())) {
                const std::string_view name = entry->d_name;
                if (name.size() <= kInfoSuffix.size() || !name.ends_with(kInfoSuffix)) continue;
                if (!present(name.substr(0, name.size() - kInfoSuffix.size())))
                    orphans.emplace_back(name);
            }
            for (const auto& orphan : orphans) ::unlinkat(info_fd, orphan.c_str(), 0);
        } else {
            ::close(info_fd);
        }
    }

    // The size cache lists "size mtime encoded-name" per folder entry; drop the lines of
    // entries that are gone.
    const std::string cache = join_path(trash, kSizeCache);
    const auto text = read_regular_file(cache);
    if (!text) return;
    std::istringstream in(*text);
    std::string kept;
    bool changed = false;
    for (std::string line; std::getline(in, line);) {
        const auto last = line.rfind(' ');
        if (last != std::string::npos && !present(percent_decode(line.substr(last + 1)))) {
            changed = true;
            continue;
        }
        kept += line + "\n";
    }
    if (!changed) return;
    const std::string temp = cache + ".tmp";
    // Whatever stands at the temporary name goes first: a pipe there would hold the writer.
    ::unlink(temp.c_str());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << kept;
        if (!out) return;
    }
    ::rename(temp.c_str(), cache.c_str());
}

}  // namespace vantorel::platform
