#include "removal/remove.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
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
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

std::unexpected<DeleteFailure> failure(int error_number) {
    return std::unexpected(DeleteFailure{error_number, false});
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

/// Empties the open folder `dir_fd`, which lies on `device`. Safety: every entry is examined
/// and opened relative to its open folder without following links, and a folder on another
/// device (a mounted volume) stops the removal instead of being entered.
std::expected<void, DeleteFailure> empty_folder(int dir_fd, dev_t device) {
    auto names = folder_names(dir_fd);
    if (!names) return std::unexpected(names.error());
    for (const auto& name : *names) {
        struct stat st {};
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // already gone: nothing left to remove
            return failure(errno);
        }
        if (!S_ISDIR(st.st_mode)) {
            if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) return failure(errno);
            continue;
        }
        if (st.st_dev != device) return std::unexpected(DeleteFailure{0, true});
        Fd child(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child.valid()) return failure(errno);
        struct stat opened {};
        if (::fstat(child.get(), &opened) != 0) return failure(errno);
        if (opened.st_dev != device) return std::unexpected(DeleteFailure{0, true});
        auto emptied = empty_folder(child.get(), device);
        if (!emptied) return emptied;
        if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) return failure(errno);
    }
    return {};
}

std::string parent_folder(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

FailedItem failed_from_errno(const std::string& path, int error_number) {
    const auto error = CommandError::from_io(path, error_number);
    return FailedItem{path, error.kind, error.message};
}

}  // namespace

std::expected<void, DeleteFailure> delete_path(std::string_view path) {
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    const std::string parent = parent_folder(trimmed);
    const auto slash = trimmed.rfind('/');
    const std::string name(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
    if (name.empty() || name == "." || name == ".." || path.find('\0') != std::string_view::npos)
        return failure(EINVAL);

    Fd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd.valid()) return failure(errno);
    struct stat st {};
    if (::fstatat(parent_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failure(errno);
    if (!S_ISDIR(st.st_mode)) {
        // A file, a symbolic link or anything else goes with one unlink; a link's target stays.
        if (::unlinkat(parent_fd.get(), name.c_str(), 0) != 0) return failure(errno);
        return {};
    }
    Fd folder(
        ::openat(parent_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return failure(errno);
    auto emptied = empty_folder(folder.get(), st.st_dev);
    if (!emptied) return emptied;
    if (::unlinkat(parent_fd.get(), name.c_str(), AT_REMOVEDIR) != 0) return failure(errno);
    return {};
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

        // Safety: nothing is examined or removed before the guard has admitted the path.
        if (auto verdict = check_removable(context, path, scope); !verdict) {
            report.add_failed(FailedItem{path, verdict.error().kind, verdict.error().message});
            continue;
        }

        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            report.add_failed(failed_from_errno(path, errno));
            continue;
        }
        // Measured apart from the job: no progress reaches the page, the flag is not shared.
        const std::uint64_t bytes = measure_tree(path, ProgressHandle::silent()).bytes;

        bool refused = false;
        std::optional<FailedItem> failed;
        if (item.method == RemovalMethod::Delete) {
            if (auto deleted = delete_path(path); !deleted) {
                if (deleted.error().mounted_volume) {
                    failed = FailedItem{path, CommandErrorKind::Io,
                                        fmt::format("{}: a volume mounted inside it was left "
                                                    "untouched",
                                                    lossy_utf8(path))};
                } else {
                    const int error_number = deleted.error().error_number;
                    refused = error_number == EACCES || error_number == EPERM;
                    failed = failed_from_errno(path, error_number);
                }
            }
        } else if (auto moved = platform::move_to_trash(path); !moved) {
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
