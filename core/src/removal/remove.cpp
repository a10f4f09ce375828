#include "removal/remove.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "base/fd.h"
#include "base/paths.h"
#include "base/text.h"
#include "fsutil/delete.h"
#include "fsutil/measure.h"
#include "platform/containment.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "platform/trash.h"

namespace vantorel::removal {

using fsutil::FileId;
using fsutil::RemovalTarget;
using fsutil::SafetyContext;
namespace {

FailedItem failed_from_errno(const std::string& path, int error_number) {
    return failed_with(path, CommandError::from_io(path, error_number));
}

FailedItem folder_changed(const std::string& path) {
    return failed_with(path, folder_changed_error(path));
}

FailedItem volume_inside(const std::string& path) {
    return failed_with(path, mounted_inside_error(path));
}

/// Why the entry at `folder` (canonical), whose status is `st` and which the caller named
/// `path`, may not be moved to the Trash: a folder with a volume mounted inside it would take
/// the volume along, mounted in the Trash and emptied with it; and while the mount table
/// cannot be read, nobody can tell. Nothing for anything but a folder.
std::optional<FailedItem> mounts_refusal(const std::string& path, const std::string& folder,
                                         const struct stat& st, platform::MountWatch& mounts) {
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
    switch (mounts.inside(folder, static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino))) {
        case platform::MountsInside::None:
            return std::nullopt;
        case platform::MountsInside::Some:
            return volume_inside(path);
        case platform::MountsInside::Unknown:
            return failed_with(path, mounts_unknown_error(path));
    }
    return std::nullopt;
}

/// Opens the parent folder the guard judged for `path`. Safety: it must still be that folder
/// (same device and inode, reached without any link), so a parent swapped for a link or
/// another folder after the check cannot redirect the removal. A parent the guard could not
/// examine is reported as a look at the item reports it (usually "not-found"), unless it has
/// appeared since. With `required`, the judged folder must also be that one.
std::expected<UniqueFd, FailedItem> open_judged_parent(const RemovalTarget& target,
                                                       const std::string& path,
                                                       const std::optional<FileId>& required) {
    // A folder other than the one the caller opened is not where its items lie any more.
    if (required && target.parent_id && *target.parent_id != *required)
        return std::unexpected(folder_changed(path));
    if (!target.parent_id) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return std::unexpected(failed_from_errno(path, errno));
        return std::unexpected(folder_changed(path));
    }
    auto opened = platform::open_folder_without_links(target.parent);
    if (!opened) {
        // A folder that went away or refuses access is reported as such; a link or a file
        // on the way means the folder was swapped.
        if (opened.error() == ENOENT || opened.error() == EACCES)
            return std::unexpected(failed_from_errno(path, opened.error()));
        return std::unexpected(folder_changed(path));
    }
    struct stat st {};
    if (::fstat(opened->get(), &st) != 0) return std::unexpected(failed_from_errno(path, errno));
    const FileId seen = FileId::of(st);
    if (seen != *target.parent_id) return std::unexpected(folder_changed(path));
    return std::move(*opened);
}

}  // namespace

bool is_within_home(std::string_view path, std::string_view home) {
    return is_under_normalized(normalize_path(path), normalize_path(home));
}

namespace {

/// What becomes of an item found gone: a "not-found" row, or no row at all (an entry of a
/// listing that another remover took meanwhile).
enum class GoneItems { Fail, Drop };

/// How many times the delete walk goes again over an entry of a listing whose parts another
/// remover took from under it.
constexpr int kRoundsBesideAnother = 100;

RemovalReport remove_each(std::span<const RemovalItem> items, const SafetyContext& context,
                          RemovalScope scope, const ProgressHandle& progress,
                          const std::optional<FileId>& folder, GoneItems gone) {
    RemovalReport report;
    // Read at the first folder moved to the Trash, and again only after the mounts changed.
    platform::MountWatch mounts;
    // One booking list per Trash for the whole call, and the records of deleted Trash entries
    // without reading any Trash whole per entry.
    platform::TrashCall trash_call;
    platform::TrashEntryRecords trash_records(context.trash);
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
        auto judged = fsutil::judge_removal(context, path, scope);
        if (!judged) {
            report.add_failed(failed_with(path, judged.error()));
            continue;
        }
        auto parent = open_judged_parent(*judged, path, folder);
        if (!parent) {
            report.add_failed(std::move(parent).error());
            continue;
        }
        const char* name = judged->name.c_str();
        struct stat st {};
        if (::fstatat(parent->get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && gone == GoneItems::Drop) continue;
            report.add_failed(failed_from_errno(path, errno));
            continue;
        }
        // An item to move to the Trash is measured just before, apart from the job (no progress
        // reaches the page), inside the user's own folders it could read only once they are
        // opened up too, so the row counts all that goes; a deleted one counts what the delete
        // walk removed as it went, also inside folders it opened up, and when it stopped short.
        std::uint64_t bytes = 0;
        if (item.method == RemovalMethod::Trash)
            bytes =
                fsutil::measure_tree_at(parent->get(), judged->name, ProgressHandle::silent(),
                                        fsutil::RootLink::AsFile, fsutil::ClosedFolders::OpenedUp)
                    .bytes;

        bool refused = false;
        // A delete that stopped after removing part of the item says so in its row.
        bool part_went = false;
        std::optional<FailedItem> failed;
        std::optional<platform::TrashEntryRecord> record;
        if (item.method == RemovalMethod::Delete) {
            record = trash_records.note(join_path(judged->parent, judged->name));
            // The delete walk reads the job's flag too, so a Stop answers inside a large item.
            // Safety: the walk removes only the entry examined above; a volume or a folder
            // bound over it since is refused untouched.
            const auto delete_it = [&] {
                return fsutil::delete_entry(parent->get(), judged->name,
                                            progress.cancel_flag().get(), FileId::of(st));
            };
            fsutil::DeleteOutcome deleted = delete_it();
            bytes = deleted.removed_bytes;
            // Beside another remover (an entry of a listing: Empty Trash beside trash-empty or a
            // second host), what vanished under the walk was the other's doing: while the entry
            // is still there the walk goes again, until it finishes what is left; each round is
            // started only after the other removed something, and their number is bounded. An
            // entry the other finished gives no row; what this walk removed of it still counts.
            const auto entry_gone = [&] {
                struct stat left_over {};
                return ::fstatat(parent->get(), name, &left_over, AT_SYMLINK_NOFOLLOW) != 0 &&
                       errno == ENOENT;
            };
            const auto taken_from_under = [&] {
                return gone == GoneItems::Drop && deleted.failure && !deleted.failure->stopped &&
                       (deleted.failure->error_number == ENOENT || deleted.failure->folder_changed);
            };
            for (int round = 0; round < kRoundsBesideAnother && taken_from_under() && !entry_gone();
                 ++round) {
                const bool part_went_before = deleted.failure->removed_some;
                deleted = delete_it();
                bytes += deleted.removed_bytes;
                if (deleted.failure && part_went_before) deleted.failure->removed_some = true;
            }
            if (deleted.failure && gone == GoneItems::Drop && entry_gone()) {
                if (record) trash_records.forget(*record);
                report.freed_bytes += bytes;
                continue;
            }
            if (deleted.failure) {
                // What went before the delete stopped is freed all the same; what is left is not
                // measured again, so a Stop is answered at once.
                report.freed_bytes += bytes;
                part_went = deleted.failure->removed_some;
                if (deleted.failure->stopped) {
                    // Stopped part-way: what is left stays where it was, never reported gone.
                    failed = FailedItem{path, CommandErrorKind::Cancelled, "Cancelled"};
                } else if (deleted.failure->mount_point) {
                    failed = failed_with(path, mount_point_error(path));
                } else if (deleted.failure->subvolume) {
                    failed = failed_with(path, fsutil::subvolume_inside_error(path));
                } else if (deleted.failure->mounted_volume) {
                    failed = volume_inside(path);
                } else if (deleted.failure->folder_changed) {
                    failed = folder_changed(path);
                } else {
                    const int error_number = deleted.failure->error_number;
                    refused = error_number == EACCES || error_number == EPERM;
                    failed = failed_from_errno(path, error_number);
                }
            }
        } else if (auto refused_folder =
                       mounts_refusal(path, join_path(judged->parent, judged->name), st, mounts)) {
            failed = std::move(refused_folder);
        } else if (auto moved = platform::move_judged_to_trash_at(
                       parent->get(), judged->parent, judged->name, path,
                       platform::TrashItemId{static_cast<std::uint64_t>(st.st_dev),
                                             static_cast<std::uint64_t>(st.st_ino)},
                       &trash_call);
                   !moved) {
            // Safety: the move takes only the entry examined above; another put in its place
            // since is left where it is, refused as a delete refuses it.
            if (moved.error().item_changed) {
                report.add_failed(folder_changed(path));
                continue;
            }
            const std::string text =
                fmt::format("Error during a `trash` operation: {}", moved.error().text);
            refused = text.find("permission") != std::string::npos ||
                      text.find("Permission") != std::string::npos;
            failed = FailedItem{path,
                                refused ? CommandErrorKind::PermissionDenied : CommandErrorKind::Io,
                                fmt::format("{}: {}", lossy_utf8(path), text)};
        }

        if (!failed) {
            // An entry deleted from a Trash takes its restore record with it.
            if (record) trash_records.forget(*record);
            report.add_removed(RemovedItem{path, bytes, item.method});
            continue;
        }
        // The home folder as the platform gives it, unresolved, looked up at each refusal. A
        // process that already has the administrator's rights gains nothing from the password:
        // its refusal (an immutable file, a read-only volume) is the item's own error.
        if (refused && !platform::runs_as_administrator() &&
            !is_within_home(path, platform::home_or_no_home())) {
            failed =
                FailedItem{path, CommandErrorKind::NeedsAdmin,
                           fmt::format("{} needs an administrator password", lossy_utf8(path))};
        }
        if (part_went) failed->message = part_removed_message(failed->message);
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

}  // namespace

RemovalReport remove_items(std::span<const RemovalItem> items, const SafetyContext& context,
                           RemovalScope scope, const ProgressHandle& progress) {
    return remove_each(items, context, scope, progress, std::nullopt, GoneItems::Fail);
}

RemovalReport remove_items_in(const FileId& folder, std::span<const RemovalItem> items,
                              const SafetyContext& context, RemovalScope scope,
                              const ProgressHandle& progress) {
    return remove_each(items, context, scope, progress, folder, GoneItems::Drop);
}

}  // namespace vantorel::removal
