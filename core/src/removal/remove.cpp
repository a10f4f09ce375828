#include "removal/remove.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/openat2.h>
#endif

#include <cerrno>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "fsutil/measure.h"
#include "platform/env.h"
#include "platform/trash.h"

namespace vantorel::fsutil {
namespace {

/// Closes a descriptor on every way out.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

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

/// True when the kernel marks the open folder `fd` as the root of a mount, which also
/// catches a bind mount of a folder of the same device.
bool is_mount_root(int fd) {
#if defined(__linux__) && defined(STATX_ATTR_MOUNT_ROOT)
    struct statx ext {};
    return ::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE, &ext) == 0 &&
           (ext.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (ext.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#else
    (void)fd;
    return false;
#endif
}

/// The names inside an open folder, read completely before anything is removed.
std::expected<std::vector<std::string>, DeleteFailure> folder_names(int dir_fd) {
    const int copy = ::dup(dir_fd);
    if (copy < 0) return failure(errno);
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        const int error_number = errno;
        ::close(copy);
        return failure(error_number);
    }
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
std::expected<Fd, DeleteFailure> open_subfolder(int dir_fd, const char* name, dev_t device,
                                                struct stat& opened) {
    Fd child(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child.valid()) return failure(errno);
    if (::fstat(child.get(), &opened) != 0) return failure(errno);
    if (opened.st_dev != device || is_mount_root(child.get())) return mounted_volume();
    return child;
}

/// Empties the open folder `dir_fd`, which lies on `device`, counting what goes in `freed`.
/// Safety: every entry is examined and opened relative to its open folder without following
/// links, and a mounted volume inside stops the removal instead of being entered.
std::expected<void, DeleteFailure> empty_folder(int dir_fd, dev_t device, FreedTally& freed) {
    auto names = folder_names(dir_fd);
    if (!names) return std::unexpected(names.error());
    for (const auto& name : *names) {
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
        auto child = open_subfolder(dir_fd, name.c_str(), device, opened);
        if (!child) return std::unexpected(child.error());
        auto emptied = empty_folder(child->get(), device, freed);
        if (!emptied) return emptied;
        if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) return failure(errno);
        freed.removed(opened);
    }
    return {};
}

/// Opens the absolute folder `path` for *at calls (O_PATH: no read access needed) without
/// following any symbolic link on the way: openat2 with RESOLVE_NO_SYMLINKS where the kernel
/// has it, else one component at a time from "/" with O_NOFOLLOW. A link on the way fails
/// (ELOOP or ENOTDIR).
std::expected<Fd, int> open_folder_without_links(const std::string& path) {
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
    open_how how{};
    how.flags = kFlags;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0) return Fd(static_cast<int>(fd));
    // Kernels before 5.6, or a sandbox that filters the call, fall back to the walk.
    if (errno != ENOSYS && errno != EPERM) return std::unexpected(errno);
#endif
    Fd folder(::open("/", kFlags));
    if (!folder.valid()) return std::unexpected(errno);
    for (const std::string_view part : path_components(path)) {
        const std::string name(part);
        Fd next(::openat(folder.get(), name.c_str(), kFlags | O_NOFOLLOW));
        if (!next.valid()) return std::unexpected(errno);
        folder = std::move(next);
    }
    return folder;
}

FailedItem failed_from_errno(const std::string& path, int error_number) {
    const auto error = CommandError::from_io(path, error_number);
    return FailedItem{path, error.kind, error.message};
}

FailedItem folder_changed(const std::string& path) {
    return FailedItem{
        path, CommandErrorKind::Io,
        fmt::format("{}: the folder changed while it was being removed", lossy_utf8(path))};
}

/// Opens the parent folder the guard judged for `path`. Safety: it must still be that folder
/// (same device and inode, reached without any link), so a parent swapped for a link or
/// another folder after the check cannot redirect the removal. A parent the guard could not
/// examine is reported as a look at the item reports it (usually "not-found"), unless it has
/// appeared since.
std::expected<Fd, FailedItem> open_judged_parent(const RemovalTarget& target,
                                                 const std::string& path) {
    if (!target.parent_id) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return std::unexpected(failed_from_errno(path, errno));
        return std::unexpected(folder_changed(path));
    }
    auto opened = open_folder_without_links(target.parent);
    if (!opened) {
        // A folder that went away or refuses access is reported as such; a link or a file
        // on the way means the folder was swapped.
        if (opened.error() == ENOENT || opened.error() == EACCES)
            return std::unexpected(failed_from_errno(path, opened.error()));
        return std::unexpected(folder_changed(path));
    }
    struct stat st {};
    if (::fstat(opened->get(), &st) != 0) return std::unexpected(failed_from_errno(path, errno));
    const FileId seen{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    if (seen != *target.parent_id) return std::unexpected(folder_changed(path));
    return std::move(*opened);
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
    const auto removed = [&]() -> std::expected<void, DeleteFailure> {
        struct stat st {};
        if (::fstatat(parent_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return failure(errno);
        if (!S_ISDIR(st.st_mode)) {
            // A file, a symbolic link or anything else goes with one unlink; a link's target
            // stays.
            if (::unlinkat(parent_fd, entry.c_str(), 0) != 0) return failure(errno);
            freed.removed(st);
            return {};
        }
        Fd folder(
            ::openat(parent_fd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.valid()) return failure(errno);
        struct stat opened {};
        if (::fstat(folder.get(), &opened) != 0) return failure(errno);
        auto emptied = empty_folder(folder.get(), opened.st_dev, freed);
        if (!emptied) return emptied;
        if (::unlinkat(parent_fd, entry.c_str(), AT_REMOVEDIR) != 0) return failure(errno);
        freed.removed(opened);
        return {};
    }();
    outcome.freed_bytes = freed.bytes();
    if (!removed) outcome.failure = removed.error();
    return outcome;
}

bool is_within_home(std::string_view path, std::string_view home) {
    return is_under_normalized(normalize_path(path), normalize_path(home));
}

RemovalReport remove_items(std::span<const RemovalItem> items, const SafetyContext& context,
                           RemovalScope scope, const ProgressHandle& progress) {
    RemovalReport report;
    const auto total = static_cast<std::uint64_t>(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const RemovalItem& item = items[i];
        const std::string& path = item.path;

        // Read anew before every item and never cleared: once set, the rest all fail.
        if (progress.is_cancelled()) {
            report.add_failed(FailedItem{path, CommandErrorKind::Cancelled, "Cancelled"});
            continue;
        }
        progress.update(ProgressUpdate{
            .phase = "removing",
            .done = i,
            .total = total,
            .bytes = report.freed_bytes + report.trashed_bytes,
            .current = lossy_utf8(path),
        });

        // Safety: nothing is examined or removed before the guard has admitted the path, and
        // everything after happens inside the parent folder it judged, opened once.
        auto judged = judge_removal(context, path, scope);
        if (!judged) {
            report.add_failed(FailedItem{path, judged.error().kind, judged.error().message});
            continue;
        }
        auto parent = open_judged_parent(*judged, path);
        if (!parent) {
            report.add_failed(std::move(parent).error());
            continue;
        }
        const char* name = judged->name.c_str();
        struct stat st {};
        if (::fstatat(parent->get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            report.add_failed(failed_from_errno(path, errno));
            continue;
        }
        // Measured apart from the job: no progress reaches the page, the flag is not shared.
        const std::uint64_t bytes =
            measure_tree_at(parent->get(), judged->name, ProgressHandle::silent()).bytes;

        bool refused = false;
        std::optional<FailedItem> failed;
        if (item.method == RemovalMethod::Delete) {
            const DeleteOutcome deleted = delete_entry(parent->get(), judged->name);
            if (deleted.failure) {
                // What went before the delete stopped is freed all the same.
                report.freed_bytes += deleted.freed_bytes;
                if (deleted.failure->mounted_volume) {
                    failed = FailedItem{path, CommandErrorKind::Io,
                                        fmt::format("{}: a volume mounted inside it was left "
                                                    "untouched",
                                                    lossy_utf8(path))};
                } else {
                    const int error_number = deleted.failure->error_number;
                    refused = error_number == EACCES || error_number == EPERM;
                    failed = failed_from_errno(path, error_number);
                }
            }
        } else if (auto moved = platform::move_to_trash_at(parent->get(), judged->parent,
                                                           judged->name, path);
                   !moved) {
            const std::string text =
                fmt::format("Error during a `trash` operation: {}", moved.error());
            refused = text.find("permission") != std::string::npos ||
                      text.find("Permission") != std::string::npos;
            failed = FailedItem{path,
                                refused ? CommandErrorKind::PermissionDenied : CommandErrorKind::Io,
                                fmt::format("{}: {}", lossy_utf8(path), text)};
        }

        if (!failed) {
            report.add_removed(RemovedItem{path, bytes, item.method});
            continue;
        }
        // The home folder as the platform gives it, unresolved, looked up at each refusal.
        if (refused && !is_within_home(path, platform::home_or_no_home())) {
            failed =
                FailedItem{path, CommandErrorKind::NeedsAdmin,
                           fmt::format("{} needs an administrator password", lossy_utf8(path))};
        }
        report.add_failed(std::move(*failed));
    }
    progress.emit(ProgressUpdate{
        .phase = "done",
        .done = total,
        .total = total,
        .bytes = report.freed_bytes + report.trashed_bytes,
        .current = std::nullopt,
    });
    return report;
}

}  // namespace vantorel::fsutil
