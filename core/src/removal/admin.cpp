#include "removal/admin.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/paths.h"
#include "base/text.h"
#include "fsutil/measure.h"
#include "platform/resolve.h"
#include "platform/trash.h"
#include "process/applescript.h"

namespace vantorel::removal {
namespace {

/// Guards each item again on its resolved path right before the script runs, so a parent
/// swapped for a link since the first check cannot redirect the privileged removal.
std::vector<std::string> guard_again(RemovalReport& report, std::vector<VerifiedItem>& group,
                                     const fsutil::SafetyContext& context, RemovalScope scope) {
    std::vector<VerifiedItem> kept;
    std::vector<std::string> targets;
    for (auto& item : group) {
        std::string target = platform::resolve_parent(item.path).value_or(item.path);
        if (auto verdict = fsutil::check_removable(context, target, scope); !verdict) {
            report.add_failed(FailedItem{item.path, verdict.error().kind, verdict.error().message});
            continue;
        }
        targets.push_back(std::move(target));
        kept.push_back(std::move(item));
    }
    group = std::move(kept);
    return targets;
}

}  // namespace

void verify_removed(RemovalReport& report, std::vector<VerifiedItem> items, RemovalMethod method,
                    const Result<void>& outcome,
                    std::span<const std::optional<CommandError>> item_errors) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto& item = items[i];
        struct stat st {};
        const int looked = ::lstat(item.path.c_str(), &st);
        const int error_number = looked == 0 ? 0 : errno;
        // Only a path that is really gone counts; a check that fails otherwise proves nothing.
        if (looked != 0 && (error_number == ENOENT || error_number == ENOTDIR)) {
            report.add_removed(RemovedItem{std::move(item.path), item.bytes, method});
        } else if (i < item_errors.size() && item_errors[i]) {
            report.add_failed(
                FailedItem{std::move(item.path), item_errors[i]->kind, item_errors[i]->message});
        } else if (!outcome) {
            report.add_failed(
                FailedItem{std::move(item.path), outcome.error().kind, outcome.error().message});
        } else if (looked == 0) {
            std::string message = fmt::format("{} could not be removed", lossy_utf8(item.path));
            report.add_failed(
                FailedItem{std::move(item.path), CommandErrorKind::Io, std::move(message)});
        } else {
            const auto error = CommandError::from_io(item.path, error_number);
            report.add_failed(FailedItem{std::move(item.path), error.kind, error.message});
        }
    }
}

RemovalReport remove_as_admin(std::span<const RemovalItem> items,
                              const fsutil::SafetyContext& context, RemovalScope scope) {
    RemovalReport report;
    std::vector<VerifiedItem> trash_group;
    std::vector<VerifiedItem> delete_group;
    for (const auto& item : items) {
        // Safety: a path the guard refuses never reaches a privileged script.
        if (auto verdict = fsutil::check_removable(context, item.path, scope); !verdict) {
            report.add_failed(FailedItem{item.path, verdict.error().kind, verdict.error().message});
            continue;
        }
        const auto bytes = fsutil::measure_tree(item.path, ProgressHandle::silent()).bytes;
        auto& group = item.method == RemovalMethod::Trash ? trash_group : delete_group;
        group.push_back(VerifiedItem{item.path, bytes});
    }
    if (!trash_group.empty()) {
        const auto targets = guard_again(report, trash_group, context, scope);
        if (!targets.empty()) {
            const auto run = process::run_script(process::finder_delete_script(targets));
            verify_removed(report, std::move(trash_group), RemovalMethod::Trash, run.outcome,
                           run.item_errors);
        }
    }
    if (!delete_group.empty()) {
        const auto targets = guard_again(report, delete_group, context, scope);
        if (!targets.empty()) {
            const auto run = process::run_script(process::admin_delete_script(targets));
            verify_removed(report, std::move(delete_group), RemovalMethod::Delete, run.outcome,
                           run.item_errors);
            // An entry deleted from a Trash takes its restore record with it.
            for (const auto& target : targets)
                platform::forget_trash_entry(normalize_path(target), context.trash);
        }
    }
    return report;
}

}  // namespace vantorel::removal
