#include "removal/admin.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/paths.h"
#include "base/text.h"
#include "fsutil/measure.h"
#include "platform/trash.h"
#include "process/applescript.h"

namespace vantorel::removal {
namespace {

/// A look at an item, without following a final link: its identity, or why there is none.
struct EntryLook {
    std::optional<fsutil::FileId> id;
    /// Nothing stands at the path (ENOENT or ENOTDIR).
    bool absent = false;
    bool operator==(const EntryLook&) const = default;
};

EntryLook look_at(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return {fsutil::FileId::of(st), false};
    return {std::nullopt, errno == ENOENT || errno == ENOTDIR};
}

/// An item of one script, with the identity of the folder the guard found it in and the look
/// at the item taken then.
struct GroupItem {
    VerifiedItem item;
    std::optional<fsutil::FileId> folder;
    EntryLook entry;
};

/// What one script is given: the judged paths with their identities; and every item that
/// is verified afterwards, among them those already gone, which the script is not given.
struct ScriptItems {
    std::vector<VerifiedItem> items;
    /// Per item: 1 when it was gone before the script and is not in it.
    std::vector<char> gone;
    std::vector<std::string> targets;
    std::vector<process::JudgedIdentity> identities;
};

/// Guards each item again right before its script runs. Safety: it must be judged as before,
/// the same resolved path in the same folder, and be the same item, so neither a folder
/// swapped for a link or another folder nor another item put in its place since it was
/// measured can redirect the privileged removal. An item gone meanwhile needs no script.
ScriptItems guard_again(RemovalReport& report, std::vector<GroupItem>& group,
                        const fsutil::SafetyContext& context, RemovalScope scope) {
    ScriptItems out;
    for (auto& [item, folder, entry] : group) {
        auto judged = fsutil::judge_removal(context, item.path, scope);
        if (!judged) {
            report.add_failed(failed_with(item.path, judged.error()));
            continue;
        }
        const EntryLook now = look_at(item.target);
        if (join_path(judged->parent, judged->name) != item.target || judged->parent_id != folder ||
            (!now.absent && now != entry)) {
            report.add_failed(failed_with(item.path, folder_changed_error(item.path)));
            continue;
        }
        out.gone.push_back(now.absent ? 1 : 0);
        if (!now.absent) {
            out.targets.push_back(item.target);
            out.identities.push_back(process::JudgedIdentity{folder, entry.id});
        }
        out.items.push_back(std::move(item));
    }
    return out;
}

/// Runs one group's script (a Trash move or an administrator delete) on what the guard
/// admits again, and verifies its items.
void run_group(RemovalReport& report, std::vector<GroupItem>& group, RemovalMethod method,
               const fsutil::SafetyContext& context, RemovalScope scope) {
    if (group.empty()) return;
    auto run_on = guard_again(report, group, context, scope);
    if (run_on.items.empty()) return;
    // An entry deleted from a Trash takes its restore record with it: the record beside it now,
    // noted before the script runs.
    platform::TrashEntryRecords trash_records(context.trash);
    std::vector<std::optional<platform::TrashEntryRecord>> records;
    process::ScriptRun run;
    if (!run_on.targets.empty()) {
        if (method == RemovalMethod::Delete)
            for (const auto& target : run_on.targets) records.push_back(trash_records.note(target));
        const std::string script = method == RemovalMethod::Trash
                                       ? process::finder_delete_script(run_on.targets)
                                       : process::admin_delete_script(run_on.targets);
        run = process::run_script(script, run_on.identities);
    }
    // The program's word per item; an item gone before the script removed nothing.
    const std::size_t count = run_on.items.size();
    std::vector<std::optional<CommandError>> item_errors(count);
    std::vector<char> folder_changed(count, 0);
    std::vector<std::optional<std::uint64_t>> removed_bytes(count);
    for (std::size_t i = 0, k = 0; i < count; ++i) {
        if (run_on.gone[i]) {
            removed_bytes[i] = 0;
            continue;
        }
        if (k < run.item_errors.size()) item_errors[i] = std::move(run.item_errors[k]);
        if (k < run.folder_changed.size()) folder_changed[i] = run.folder_changed[k];
        if (k < run.removed_bytes.size()) removed_bytes[i] = run.removed_bytes[k];
        ++k;
    }
    verify_removed(report, std::move(run_on.items), method, run.outcome, item_errors,
                   folder_changed, removed_bytes);
    for (const auto& record : records)
        if (record) trash_records.forget(*record);
}

}  // namespace

void verify_removed(RemovalReport& report, std::vector<VerifiedItem> items, RemovalMethod method,
                    const Result<void>& outcome,
                    std::span<const std::optional<CommandError>> item_errors,
                    std::span<const char> folder_changed,
                    std::span<const std::optional<std::uint64_t>> removed_bytes) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto& item = items[i];
        const std::string& looked_at = item.target.empty() ? item.path : item.target;
        struct stat st {};
        const int looked = ::lstat(looked_at.c_str(), &st);
        const int error_number = looked == 0 ? 0 : errno;
        // Only a path that is really gone counts; a check that fails otherwise proves nothing,
        // and a path the program left alone was not removed by it, whatever is there now.
        const bool left_alone = i < folder_changed.size() && folder_changed[i] != 0;
        if (!left_alone && looked != 0 && (error_number == ENOENT || error_number == ENOTDIR)) {
            // The measure before the password was taken as the user, who may not read what
            // the administrator's walk then removed: its own count holds where it gave one.
            const std::uint64_t bytes =
                i < removed_bytes.size() && removed_bytes[i] ? *removed_bytes[i] : item.bytes;
            report.add_removed(RemovedItem{std::move(item.path), bytes, method});
        } else if (i < item_errors.size() && item_errors[i]) {
            // A delete that stopped short still freed what went of the item.
            if (i < removed_bytes.size() && removed_bytes[i])
                report.freed_bytes += *removed_bytes[i];
            report.add_failed(failed_with(std::move(item.path), *item_errors[i]));
        } else if (!outcome) {
            report.add_failed(failed_with(std::move(item.path), outcome.error()));
        } else if (looked == 0) {
            std::string message = fmt::format("{} could not be removed", lossy_utf8(item.path));
            report.add_failed(
                FailedItem{std::move(item.path), CommandErrorKind::Io, std::move(message)});
        } else {
            auto error = CommandError::from_io(item.path, error_number);
            report.add_failed(failed_with(std::move(item.path), std::move(error)));
        }
    }
}

RemovalReport remove_as_admin(std::span<const RemovalItem> items,
                              const fsutil::SafetyContext& context, RemovalScope scope) {
    RemovalReport report;
    std::vector<GroupItem> trash_group;
    std::vector<GroupItem> delete_group;
    for (const auto& item : items) {
        // Safety: a path the guard refuses never reaches a privileged script.
        auto judged = fsutil::judge_removal(context, item.path, scope);
        if (!judged) {
            report.add_failed(failed_with(item.path, judged.error()));
            continue;
        }
        // From here on the item is the one the guard judged, in its one spelling: a trailing
        // "/" or "." would name a linked folder's target, or the folder's inside.
        std::string target = join_path(judged->parent, judged->name);
        // The item as judged: root's program later removes only that very item.
        const EntryLook entry = look_at(target);
        const auto bytes = fsutil::measure_tree(target, ProgressHandle::silent()).bytes;
        auto& group = item.method == RemovalMethod::Trash ? trash_group : delete_group;
        group.push_back(
            GroupItem{VerifiedItem{item.path, bytes, std::move(target)}, judged->parent_id, entry});
    }
    // The Trash group first, then the delete group, whatever happened to the first.
    run_group(report, trash_group, RemovalMethod::Trash, context, scope);
    run_group(report, delete_group, RemovalMethod::Delete, context, scope);
    return report;
}

}  // namespace vantorel::removal
