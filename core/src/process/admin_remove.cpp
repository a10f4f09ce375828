#include "process/admin_remove.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <expected>
#include <map>
#include <utility>

#include "base/fd.h"
#include "base/paths.h"
#include "base/progress.h"
#include "base/removal.h"
#include "base/text.h"
#include "fsutil/delete.h"
#include "fsutil/measure.h"
#include "platform/containment.h"
#include "platform/durable.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "platform/trash.h"

namespace vantorel::process {
namespace {

constexpr std::string_view kDoneLine = "ok";
constexpr std::string_view kMountedLine = "mounted";
constexpr std::string_view kSubvolumeLine = "subvolume";
constexpr std::string_view kMountsUnknownLine = "no-mount-table";
constexpr std::string_view kChangedLine = "changed";
constexpr std::string_view kMountPointLine = "mount-point";
constexpr std::string_view kErrorPrefix = "error ";
/// Follows the word of a delete that stopped short after removing part of the item, with the
/// bytes that went.
constexpr std::string_view kPartSuffix = " part ";
constexpr std::string_view kNoIdentity = "-";

/// Exit status for arguments the program does not understand.
constexpr int kUsageStatus = 2;

using fsutil::FileId;

void append_result(std::string& out, const AdminResult& result) {
    switch (result.status) {
        case AdminResult::Status::Done:
            out += kDoneLine;
            if (result.removed_bytes) out += fmt::format(" {}", *result.removed_bytes);
            break;
        case AdminResult::Status::MountedInside:
            out += kMountedLine;
            break;
        case AdminResult::Status::SubvolumeInside:
            out += kSubvolumeLine;
            break;
        case AdminResult::Status::MountsUnknown:
            out += kMountsUnknownLine;
            break;
        case AdminResult::Status::FolderChanged:
            out += kChangedLine;
            break;
        case AdminResult::Status::MountPoint:
            out += kMountPointLine;
            break;
        case AdminResult::Status::Failed:
            out += fmt::format("{}{}", kErrorPrefix, result.error_number);
            break;
    }
    if (result.part_removed && result.status != AdminResult::Status::Done)
        out += fmt::format("{}{}", kPartSuffix, result.removed_bytes.value_or(0));
    out += '\n';
}

/// One path with the identities of the folder it lies in and of the item itself, as the
/// application saw them.
struct JudgedPath {
    std::string path;
    std::optional<FileId> folder;
    std::optional<FileId> item;
};

template <typename Number>
bool read_number(std::string_view digits, Number& number) {
    const auto [rest, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return !digits.empty() && ec == std::errc() && rest == digits.data() + digits.size();
}

/// Reads one identity: "DEVICE:INODE", or "-" for none (the inner nothing). Nothing when it is
/// malformed.
std::optional<std::optional<FileId>> read_identity(std::string_view text) {
    if (text == kNoIdentity) return std::optional<FileId>{};
    const auto colon = text.find(':');
    FileId id;
    if (colon == std::string_view::npos || !read_number(text.substr(0, colon), id.device) ||
        !read_number(text.substr(colon + 1), id.inode))
        return std::nullopt;
    return std::optional<FileId>{id};
}

/// Reads a path and the two identities after it (its folder's, then its own); nothing when one
/// is malformed, or the folder's is missing where `folder_required`.
std::optional<JudgedPath> read_judged(const std::string& path, std::string_view folder_text,
                                      std::string_view item_text, bool folder_required) {
    const auto folder = read_identity(folder_text);
    const auto item = read_identity(item_text);
    if (!folder || !item || (folder_required && !*folder)) return std::nullopt;
    return JudgedPath{path, *folder, *item};
}

/// True for an absolute, normalised path that ends in a name.
bool is_plain_path(const std::string& path) {
    if (!path.starts_with('/') || path == "/" || normalize_path(path) != path) return false;
    const auto parts = path_components(path);
    return std::find(parts.begin(), parts.end(), "..") == parts.end();
}

/// The folder `item` lies in, opened from "/" without following any link. Safety: it must be
/// the folder the application judged (same device and inode), so a folder swapped for a link
/// or for another folder while the password was asked for cannot redirect the work.
std::expected<UniqueFd, AdminResult> open_judged_folder(const JudgedPath& item) {
    if (!is_plain_path(item.path))
        return std::unexpected(AdminResult{AdminResult::Status::Failed, EINVAL});
    auto folder = platform::open_folder_without_links(parent_of(item.path));
    if (!folder) {
        // A folder that is gone or refuses, or a path longer than the system takes, is reported
        // as such; a link or a file on the way means it was swapped.
        if (folder.error() == ENOENT || folder.error() == EACCES || folder.error() == ENAMETOOLONG)
            return std::unexpected(AdminResult{AdminResult::Status::Failed, folder.error()});
        return std::unexpected(AdminResult{AdminResult::Status::FolderChanged, 0});
    }
    if (item.folder) {
        struct stat st {};
        if (::fstat(folder->get(), &st) != 0)
            return std::unexpected(AdminResult{AdminResult::Status::Failed, errno});
        const FileId seen = FileId::of(st);
        if (seen != *item.folder)
            return std::unexpected(AdminResult{AdminResult::Status::FolderChanged, 0});
    }
    return std::move(*folder);
}

/// Why the entry `name` of the open folder `parent` is left alone: it is itself a mount point
/// (a volume, or a file or folder bound over it), which the guard refuses; it may have become
/// one while the password was asked for. Nothing when it is not.
std::optional<AdminResult> mount_point_refusal(int parent, const std::string& name) {
    struct stat above {};
    if (::fstat(parent, &above) != 0) return AdminResult{AdminResult::Status::Failed, errno};
    if (platform::is_volume_root_at(parent, name, above.st_dev))
        return AdminResult{AdminResult::Status::MountPoint, 0};
    return std::nullopt;
}

AdminResult delete_one(const JudgedPath& item) {
    auto parent = open_judged_folder(item);
    if (!parent) {
        // Already gone with its folder: nothing more to do, and nothing was removed.
        if (parent.error().status == AdminResult::Status::Failed &&
            parent.error().error_number == ENOENT)
            return {AdminResult::Status::Done, 0, 0};
        return parent.error();
    }
    const std::string name(last_name(item.path));
    // Safety: a mounted volume is never entered, whether it is the item itself or lies inside.
    if (auto refused = mount_point_refusal(parent->get(), name)) return *refused;
    // Safety: the walk removes only the item the application judged; another put in its place
    // while the password was asked for is left as it is ("changed").
    const auto deleted = fsutil::delete_entry(parent->get(), name, nullptr, item.item);
    // A path that is already gone needs nothing more.
    if (!deleted.failure ||
        (!deleted.failure->mounted_volume && deleted.failure->error_number == ENOENT))
        return {AdminResult::Status::Done, 0, deleted.removed_bytes};
    AdminResult result{AdminResult::Status::Failed, deleted.failure->error_number};
    if (deleted.failure->mount_point)
        result = {AdminResult::Status::MountPoint, 0};
    else if (deleted.failure->subvolume)
        result = {AdminResult::Status::SubvolumeInside, 0};
    else if (deleted.failure->mounted_volume)
        result = {AdminResult::Status::MountedInside, 0};
    else if (deleted.failure->folder_changed)
        result = {AdminResult::Status::FolderChanged, 0};
    if (deleted.failure->removed_some) {
        result.part_removed = true;
        result.removed_bytes = deleted.removed_bytes;
    }
    return result;
}

/// What the file systems of the folders renamed into were found to refuse during one run, by
/// folder: learned at the first refusal, not tried again for every item.
using LearnedRefusals = std::map<std::pair<std::uint64_t, std::uint64_t>, platform::RenameRefusals>;

AdminResult rename_one(const JudgedPath& source, const JudgedPath& destination,
                       LearnedRefusals& learned) {
    auto from = open_judged_folder(source);
    if (!from) return from.error();
    auto into = open_judged_folder(destination);
    if (!into) return into.error();
    // One rename between the two open folders: an item never leaves its volume and is never
    // copied, and no path is looked up again.
    const std::string name(last_name(source.path));
    const std::string target(last_name(destination.path));
    if (auto refused = mount_point_refusal(from->get(), name)) return *refused;
    // Safety: only the item the application judged moves; another put in its place while the
    // password was asked for stays where it is.
    if (source.item) {
        struct stat st {};
        if (::fstatat(from->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return {AdminResult::Status::Failed, errno};
        if (FileId::of(st) != *source.item) return {AdminResult::Status::FolderChanged, 0};
    }
    // Safety: a move into the Trash never replaces what stands at its destination; a name
    // taken since it was booked is reported ("error 17") and nothing moves.
    struct stat into_st {};
    platform::RenameRefusals* refusals =
        ::fstat(into->get(), &into_st) == 0 ? &learned[{static_cast<std::uint64_t>(into_st.st_dev),
                                                        static_cast<std::uint64_t>(into_st.st_ino)}]
                                            : nullptr;
    const int error_number = platform::rename_at_without_replacing(
        from->get(), name.c_str(), into->get(), target.c_str(), refusals);
    if (error_number != 0) return {AdminResult::Status::Failed, error_number};
    // What moved, measured as root where it now lies: the user's measure before the password
    // could not read every folder inside it.
    const auto moved = fsutil::measure_tree_at(into->get(), target, ProgressHandle::silent());
    return {AdminResult::Status::Done, 0, moved.bytes};
}

/// Why `source` may not be moved to the Trash: a folder with a volume mounted inside it would
/// take the volume along, mounted in the Trash and emptied with it; and while the mount table
/// cannot be read, nobody can tell. Nothing when it may go, or when its folder is not the one
/// judged (the rename then says so).
std::optional<AdminResult> mounts_refusal(const JudgedPath& source, platform::MountWatch& mounts) {
    auto folder = open_judged_folder(source);
    if (!folder) return std::nullopt;
    const std::string name(last_name(source.path));
    struct stat st {};
    if (::fstatat(folder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode))
        return std::nullopt;
    switch (mounts.inside(source.path, static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino))) {
        case platform::MountsInside::None:
            return std::nullopt;
        case platform::MountsInside::Some:
            return AdminResult{AdminResult::Status::MountedInside, 0};
        case platform::MountsInside::Unknown:
            return AdminResult{AdminResult::Status::MountsUnknown, 0};
    }
    return std::nullopt;
}

/// Moves `source` to `destination` in the Trash, unless `mounts_refusal` keeps it. Judged right
/// before the rename: a volume may have been mounted while the password was asked for.
AdminResult move_one(const JudgedPath& source, const JudgedPath& destination,
                     platform::MountWatch& mounts, LearnedRefusals& learned) {
    if (auto refused = mounts_refusal(source, mounts)) return *refused;
    return rename_one(source, destination, learned);
}

}  // namespace

int admin_remove_main(std::span<const std::string> args, std::string& out) {
    bool rename = false;
    if (!args.empty() && args.front() == "--rename") {
        rename = true;
        args = args.subspan(1);
    }
    if (args.empty() || args.front() != "--") return kUsageStatus;
    args = args.subspan(1);
    constexpr std::size_t kPerPath = 3;
    if (args.size() % kPerPath != 0 || (rename && args.size() % (2 * kPerPath) != 0))
        return kUsageStatus;

    // Every argument is read before anything is done.
    std::vector<JudgedPath> paths;
    for (std::size_t i = 0; i < args.size(); i += kPerPath) {
        auto item = read_judged(args[i], args[i + 1], args[i + 2], rename);
        if (!item) return kUsageStatus;
        // Nothing stands at a destination yet: it has no identity to check.
        const bool destination = rename && paths.size() % 2 == 1;
        if (destination && item->item) return kUsageStatus;
        paths.push_back(std::move(*item));
    }
    bool all_done = true;
    const std::size_t step = rename ? 2 : 1;
    // One mount table for the run, read again only after the mounts changed.
    platform::MountWatch mounts;
    LearnedRefusals learned;
    for (std::size_t i = 0; i < paths.size(); i += step) {
        const AdminResult result =
            rename ? move_one(paths[i], paths[i + 1], mounts, learned) : delete_one(paths[i]);
        all_done = all_done && result.status == AdminResult::Status::Done;
        append_result(out, result);
    }
    return all_done ? 0 : 1;
}

std::optional<std::vector<AdminResult>> read_admin_results(std::string_view output,
                                                           std::size_t count) {
    std::vector<AdminResult> results;
    while (!output.empty()) {
        const auto end = output.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // cut short
        std::string_view line = output.substr(0, end);
        output.remove_prefix(end + 1);
        std::optional<std::uint64_t> part_bytes;
        if (const auto at = line.find(kPartSuffix); at != std::string_view::npos) {
            std::uint64_t bytes = 0;
            if (!read_number(line.substr(at + kPartSuffix.size()), bytes)) return std::nullopt;
            part_bytes = bytes;
            line = line.substr(0, at);
            if (line.starts_with(kDoneLine)) return std::nullopt;
        }
        if (line == kDoneLine) {
            results.push_back({});
        } else if (line.starts_with(kDoneLine) && line.size() > kDoneLine.size() &&
                   line[kDoneLine.size()] == ' ') {
            std::uint64_t bytes = 0;
            if (!read_number(line.substr(kDoneLine.size() + 1), bytes)) return std::nullopt;
            results.push_back({AdminResult::Status::Done, 0, bytes});
        } else if (line == kMountedLine) {
            results.push_back({AdminResult::Status::MountedInside, 0});
        } else if (line == kSubvolumeLine) {
            results.push_back({AdminResult::Status::SubvolumeInside, 0});
        } else if (line == kMountsUnknownLine) {
            results.push_back({AdminResult::Status::MountsUnknown, 0});
        } else if (line == kMountPointLine) {
            results.push_back({AdminResult::Status::MountPoint, 0});
        } else if (line == kChangedLine) {
            results.push_back({AdminResult::Status::FolderChanged, 0});
        } else if (line.starts_with(kErrorPrefix)) {
            const std::string_view digits = line.substr(kErrorPrefix.size());
            int number = 0;
            if (!read_number(digits, number)) return std::nullopt;
            results.push_back({AdminResult::Status::Failed, number});
        } else {
            return std::nullopt;
        }
        if (part_bytes) {
            results.back().part_removed = true;
            results.back().removed_bytes = part_bytes;
        }
    }
    if (results.size() != count) return std::nullopt;
    return results;
}

std::string identity_text(const std::optional<fsutil::FileId>& id) {
    if (!id) return std::string(kNoIdentity);
    return fmt::format("{}:{}", id->device, id->inode);
}

CommandError admin_result_error(const AdminResult& result, std::string_view path) {
    if (result.status == AdminResult::Status::MountedInside) return mounted_inside_error(path);
    if (result.status == AdminResult::Status::SubvolumeInside)
        return fsutil::subvolume_inside_error(path);
    if (result.status == AdminResult::Status::MountsUnknown) return mounts_unknown_error(path);
    if (result.status == AdminResult::Status::FolderChanged) return folder_changed_error(path);
    if (result.status == AdminResult::Status::MountPoint) return mount_point_error(path);
    return CommandError::from_io(path, result.error_number);
}

CommandError admin_run_ended_error() {
    return CommandError{CommandErrorKind::Io,
                        std::string("The administrator's run ended without doing it")};
}

std::string admin_remove_program() {
    const auto configured = platform::system_tool_path(platform::SystemTool::AdminRemove);
    if (configured != platform::system_tool_row(platform::SystemTool::AdminRemove).path)
        return configured;
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer) {
        const std::string self(buffer, static_cast<std::size_t>(n));
        const std::string beside =
            fmt::format("{}/{}", self.substr(0, self.rfind('/')), kAdminRemoveName);
        if (::access(beside.c_str(), X_OK) == 0) return beside;
    }
    return configured;
}

}  // namespace vantorel::process
