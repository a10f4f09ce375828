#include "archive/entries.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "archive/names.h"
#include "base/paths.h"
#include "base/text.h"
#include "fsutil/rebuildable.h"
#include "platform/dirent.h"
#include "platform/folders.h"

namespace vantorel::archive {
namespace {

// Bytes of the listing read at a time.
constexpr std::size_t kListingBuffer = 32 * 1024;

// Every name of the open folder `fd`, or the errno that stopped the listing. A listing that ends
// with an error part-way is an error: what was not listed would otherwise be missing silently.
std::expected<std::vector<std::string>, int> read_names(int fd) {
    std::vector<std::byte> buffer(kListingBuffer);
    std::vector<std::string> names;
    for (;;) {
        const long n = platform::read_dirents(fd, buffer);
        if (n == 0) return names;
        if (n < 0) {
            if (-n == EINTR) continue;
            return std::unexpected(static_cast<int>(-n));
        }
        platform::for_each_dirent(buffer, n, [&](const platform::KernelDirent64& d) {
            if (!platform::is_dot_or_dotdot(d.d_name)) names.emplace_back(d.d_name);
            return true;
        });
    }
}

std::expected<std::string, int> read_link_at(int dir_fd, const std::string& name,
                                             std::size_t size_hint) {
    std::string target(std::max<std::size_t>(size_hint, 64) + 1, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(dir_fd, name.c_str(), target.data(), target.size());
        if (n < 0) return std::unexpected(errno);
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// The entries from the top down to `index`, the top first.
std::vector<std::size_t> chain_to(const EntryList& list, std::size_t index) {
    std::vector<std::size_t> chain;
    for (std::size_t at = index; at != kNoIndex; at = list.entries[at].parent) chain.push_back(at);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

// Why the folder `name` of the open folder `dir_fd` lies outside the source's file system as
// mounted at the top (`top_device`, `top_mount`), if it does. A folder the system marks as a
// mount's root, or one on another mount, is a volume mounted inside; a folder on another device
// but on the same mount is a subvolume. Where the system gives no mount ids, another device is
// taken for a volume mounted there.
struct TopMount {
    dev_t device = 0;
    bool mount_known = false;
    std::uint64_t mount = 0;
};

std::optional<LeftOutKind> outside_the_source(int dir_fd, const std::string& name,
                                              const struct stat& st, const TopMount& top) {
    if (platform::is_mount_root_at(dir_fd, name.c_str())) return LeftOutKind::MountedVolume;
    if (st.st_dev == top.device) return std::nullopt;
    const auto place = platform::mount_place(dir_fd, name.c_str());
    const bool same_mount = top.mount_known && place && place->mount.has_value() &&
                            place->mount.value_or(0) == top.mount;
    return same_mount ? LeftOutKind::OwnFileSystem : LeftOutKind::MountedVolume;
}

// Names shown in a message: the start and the end of a long one.
constexpr std::size_t kShownNameEnds = 48;

std::string shortened_name(std::string_view name) {
    if (name.size() <= 2 * kShownNameEnds + 3) return lossy_utf8(name);
    std::size_t head = kShownNameEnds;
    while (head > 0 && (static_cast<unsigned char>(name[head]) & 0xC0) == 0x80) --head;
    std::size_t tail = name.size() - kShownNameEnds;
    while (tail < name.size() && (static_cast<unsigned char>(name[tail]) & 0xC0) == 0x80) ++tail;
    return lossy_utf8(name.substr(0, head)) + "\u2026" + lossy_utf8(name.substr(tail));
}

}  // namespace

std::string entry_name(const EntryList& list, std::size_t index) {
    std::string name;
    name.reserve(list.entries[index].name_bytes);
    const std::vector<std::size_t> chain = chain_to(list, index);
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (i > 0) name.push_back('/');
        name.append(list.entries[chain[i]].leaf);
    }
    if (list.entries[index].kind == EntryKind::Directory) name.push_back('/');
    return name;
}

std::string_view EntryNames::name(std::size_t index) {
    const ArchiveEntry& entry = list_.entries[index];
    if (entry.parent == kNoIndex) {
        name_.assign(entry.leaf);
    } else {
        if (path_.empty() || path_.back().first != entry.parent) enter(entry.parent);
        name_.assign(folder_name_).append(entry.leaf);
    }
    if (entry.kind == EntryKind::Directory) name_.push_back('/');
    return name_;
}

void EntryNames::enter(std::uint32_t folder) {
    const std::uint32_t above = list_.entries[folder].parent;
    while (!path_.empty() && path_.back().first != above) path_.pop_back();
    if (path_.empty() && above != kNoIndex) {
        // Not below a folder named before: named again from the top.
        for (const std::size_t at : chain_to(list_, above)) {
            const std::size_t start = path_.empty() ? 0 : path_.back().second;
            folder_name_.resize(start);
            folder_name_.append(list_.entries[at].leaf).push_back('/');
            path_.emplace_back(static_cast<std::uint32_t>(at), folder_name_.size());
        }
    }
    folder_name_.resize(path_.empty() ? 0 : path_.back().second);
    folder_name_.append(list_.entries[folder].leaf).push_back('/');
    path_.emplace_back(folder, folder_name_.size());
}

std::string entry_path(const EntryList& list, std::size_t index) {
    std::string path = list.root;
    const std::vector<std::size_t> chain = chain_to(list, index);
    for (std::size_t i = 1; i < chain.size(); ++i) {
        if (path.empty() || path.back() != '/') path.push_back('/');
        path.append(list.entries[chain[i]].leaf);
    }
    return path;
}

Result<void> keep_top(EntryList& list, platform::WalkFd fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(CommandError::from_io(path, errno));
    list.device = st.st_dev;
    list.top = std::make_shared<const platform::WalkFd>(std::move(fd));
    return ok();
}

FolderCursor::FolderCursor(const EntryList& list, platform::WalkWait& wait)
    : list_(list), wait_(wait) {
    // The top is open already, and is the folder asked for whatever it is (a volume's root
    // too): reached as itself, without a check against a listing.
    if (!list.entries.empty() && list.top)
        stack_.push_back({0, platform::FolderPlace{.above = list.top, .below = "."}});
}

void FolderCursor::flush_found() {
    for (auto it = found_.rbegin(); it != found_.rend(); ++it) stack_.push_back(std::move(*it));
    found_.clear();
    // The folder opened last is held from here on only by the places below it.
    current_kept_.reset();
    current_place_ = {};
}

std::optional<std::uint32_t> FolderCursor::next() {
    flush_found();
    if (stack_.empty()) return std::nullopt;
    return stack_.back().entry;
}

std::expected<OpenFolder, int> FolderCursor::open(std::uint32_t folder) {
    flush_found();
    while (!stack_.empty() && stack_.back().entry != folder) stack_.pop_back();
    if (stack_.empty()) return std::unexpected(ESTALE);
    platform::FolderPlace place = std::move(stack_.back().place);
    stack_.pop_back();
    auto opened = platform::open_place(place, O_RDONLY | O_NONBLOCK, wait_);
    if (!opened) return std::unexpected(opened.error());
    auto shared = std::make_shared<const platform::WalkFd>(std::move(*opened));
    if (platform::keeps_walk_fd(place)) current_kept_ = shared;
    current_place_ = std::move(place);
    return shared;
}

void FolderCursor::below(std::uint32_t sub) {
    const ArchiveEntry& entry = list_.entries[sub];
    found_.push_back({sub, platform::place_below(current_place_, current_kept_, entry.leaf,
                                                 list_.device, static_cast<ino_t>(entry.inode))});
}

bool changed_since_listed(int error) {
    return error == ENOENT || error == ESTALE || error == ENOTDIR || error == ELOOP ||
           error == platform::kMountedOver;
}

CommandError folder_changed_while_archived(std::string_view path, int error) {
    return {CommandError::from_io(path, error).kind,
            fmt::format("{}: the folder changed while it was being archived", lossy_utf8(path))};
}

CommandError listed_folder_error(std::string_view path, int error) {
    return changed_since_listed(error) ? folder_changed_while_archived(path, error)
                                       : CommandError::from_io(path, error);
}

std::string left_out_words(const LeftOut& left) {
    switch (left.kind) {
        case LeftOutKind::MountedVolume:
            return fmt::format("{}, a volume mounted inside it", lossy_utf8(left.path));
        case LeftOutKind::OwnFileSystem:
            return fmt::format("{}, a subvolume with a file system of its own",
                               lossy_utf8(left.path));
    }
    return lossy_utf8(left.path);
}

CommandError zip_name_too_long(std::string_view name, std::size_t name_bytes) {
    // The count with its thousands marked, as the limit is written.
    std::string count = std::to_string(name_bytes);
    for (std::size_t at = count.size(); at > 3; at -= 3) count.insert(at - 3, ",");
    return CommandError::invalid(
        fmt::format("{} cannot go into a zip archive: its name there would take {} bytes, and a "
                    "zip entry's name holds at most 65,535",
                    shortened_name(name), count));
}

Result<EntryList> list_entries(std::string_view source, Rebuildable rebuildable,
                               const ProgressHandle& progress) {
    EntryList list;
    list.root = std::string(source);
    const auto not_readable = [&] {
        return CommandError{
            CommandErrorKind::NotFound,
            fmt::format("{} is not a folder Vantorel can read", lossy_utf8(list.root))};
    };
    if (list.root.find('\0') != std::string::npos) return std::unexpected(not_readable());
    platform::WalkWait wait(progress.cancel_flag().get());
    // The source itself may be a link to the folder to archive.
    auto top_fd = platform::open_walk_fd(AT_FDCWD, list.root.c_str(),
                                         O_RDONLY | O_DIRECTORY | O_NONBLOCK, wait);
    struct stat top_st {};
    if (!top_fd) {
        if (::stat(list.root.c_str(), &top_st) != 0 || !S_ISDIR(top_st.st_mode))
            return std::unexpected(not_readable());
        return std::unexpected(CommandError::from_io(list.root, top_fd.error()));
    }
    if (::fstat(top_fd->get(), &top_st) != 0) return std::unexpected(not_readable());
    TopMount top{.device = top_st.st_dev};
    if (const auto place = platform::mount_place(top_fd->get(), ""); place && place->mount) {
        top.mount_known = true;
        top.mount = place->mount.value_or(0);
    }

    // One entry from what the system said of it; its name's length checked first.
    const auto listed = [&list](std::uint32_t parent, std::string leaf, EntryKind kind,
                                std::uint64_t length, std::string target,
                                const struct stat& st) -> Result<void> {
        std::size_t bytes = leaf.size() + (kind == EntryKind::Directory ? 1 : 0);
        if (parent != kNoIndex) bytes += list.entries[parent].name_bytes;
        TRY(check_zip_name_length(bytes, [&] {
            return (parent == kNoIndex ? std::string() : entry_name(list, parent)) + leaf +
                   (kind == EntryKind::Directory ? "/" : "");
        }));
        list.entries.push_back({.parent = parent,
                                .leaf = std::move(leaf),
                                .kind = kind,
                                .length = length,
                                .link_target = std::move(target),
                                .modified = static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                .mode = static_cast<std::uint32_t>(st.st_mode),
                                .modified_nanos = static_cast<std::uint32_t>(st.st_mtim.tv_nsec),
                                .inode = static_cast<std::uint64_t>(st.st_ino),
                                .name_bytes = static_cast<std::uint32_t>(bytes)});
        return ok();
    };
    TRY(listed(kNoIndex, source_top_name(list.root), EntryKind::Directory, 0, {}, top_st));
    TRY(keep_top(list, std::move(*top_fd), list.root));
    const auto left_out = [&list](std::string path, LeftOutKind kind) {
        if (list.left_out.size() < kLeftOutKept) list.left_out.push_back({std::move(path), kind});
        ++list.left_out_count;
    };
    // A failure on the entry `name` of the folder entry `folder`; one that shows the folder
    // changed since it was listed says so.
    const auto failed = [&list](std::uint32_t folder, const std::string& name, int error) {
        const std::string path = entry_path(list, folder);
        return std::unexpected(changed_since_listed(error)
                                   ? folder_changed_while_archived(path, error)
                                   : CommandError::from_io(join_path(path, name), error));
    };

    FolderCursor cursor(list, wait);
    while (const auto next = cursor.next()) {
        const std::uint32_t folder = *next;
        TRY(progress.check_cancelled());
        auto opened = cursor.open(folder);
        if (!opened && opened.error() == platform::kMountedOver) {
            // Mounted over since its parent was listed: what the mount shows is not the source.
            left_out(entry_path(list, folder), LeftOutKind::MountedVolume);
            continue;
        }
        if (!opened)
            return std::unexpected(listed_folder_error(entry_path(list, folder), opened.error()));
        const int fd = (*opened)->get();
        auto names = read_names(fd);
        if (!names)
            return std::unexpected(CommandError::from_io(entry_path(list, folder), names.error()));
        std::stable_sort(names->begin(), names->end());

        for (std::string& name : *names) {
            struct stat st {};
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                const int error = errno;
                // Even root is refused the root of another user's FUSE mount made without
                // allow_other: it is a volume mounted inside all the same.
                if ((error == EACCES || error == EPERM) &&
                    platform::is_mount_root_at(fd, name.c_str())) {
                    left_out(join_path(entry_path(list, folder), name), LeftOutKind::MountedVolume);
                    continue;
                }
                return failed(folder, name, error);
            }
            if (S_ISDIR(st.st_mode)) {
                if (const auto outside = outside_the_source(fd, name, st, top)) {
                    left_out(join_path(entry_path(list, folder), name), *outside);
                    continue;
                }
                if (rebuildable == Rebuildable::LeaveOut &&
                    fsutil::classify_rebuildable_in(fd, name))
                    continue;
                TRY(listed(folder, std::move(name), EntryKind::Directory, 0, {}, st));
                cursor.below(static_cast<std::uint32_t>(list.entries.size() - 1));
            } else if (S_ISREG(st.st_mode)) {
                const auto length = static_cast<std::uint64_t>(st.st_size);
                list.source_bytes += length;
                TRY(listed(folder, std::move(name), EntryKind::File, length, {}, st));
            } else if (S_ISLNK(st.st_mode)) {
                auto target = read_link_at(fd, name, static_cast<std::size_t>(st.st_size));
                if (!target) return failed(folder, name, target.error());
                TRY(listed(folder, std::move(name), EntryKind::Symlink, 0, std::move(*target), st));
            }
            // Sockets, pipes and devices hold no data worth keeping.
        }
    }
    return list;
}

Result<bool> source_unchanged(std::string_view source, Rebuildable rebuildable,
                              const EntryList& list, const ProgressHandle& progress) {
    auto now = list_entries(source, rebuildable, progress);
    if (!now) {
        if (now.error().kind == CommandErrorKind::Cancelled) return std::unexpected(now.error());
        return false;  // what can no longer be walked whole is not what was archived
    }
    return now->entries == list.entries && now->left_out == list.left_out &&
           now->left_out_count == list.left_out_count;
}

}  // namespace vantorel::archive
