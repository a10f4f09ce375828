/*
 * Builds the plan for removing a whole manager and carries it out. build_manager_plan chooses one
 * of three outcomes. The first is the package of another manager whose folder holds the manager's
 * resolved executable. The second is the manager's marked dedicated folders below home, sent to
 * the Trash. Otherwise the plan is unavailable and carries only a note and a guidance link. For
 * the first two outcomes it lists the package entries of any manager that lie inside the plan
 * paths and records lstat identities of each path, then folds all of this into a JSON fingerprint.
 * remove_manager rebuilds the plan through plan_manager_removal and acts only when the caller's
 * fingerprint equals the new one.
 */
#include "packages/manager_plan.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/paths.h"
#include "base/text.h"
#include "fsutil/guard.h"
#include "fsutil/measure.h"
#include "packages/inventory.h"
#include "packages/listing.h"
#include "packages/package_uninstall.h"
#include "packages/scan.h"
#include "platform/resolve.h"
#include "removal/remove.h"

namespace vantorel::packages {

namespace {

// One package entry found inside a plan path; these are written into the fingerprint in sort_key
// order.
struct AffectedPackage {
    std::string id;
    ManagerId manager = ManagerId::Homebrew;
    std::optional<std::string> version;
};

// A plan path with the device and inode lstat reports for it, so a folder replaced at the same
// path changes the fingerprint.
struct FileIdentity {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// Points into the managers vector given to find_owning_package, so it stays valid only while that
// vector lives unchanged.
struct Owner {
    const ManagerEntry* manager = nullptr;
    const PackageEntry* entry = nullptr;
};

// Takes the first kGuidanceLinks row for the manager; a manager without a row gets no link.
std::optional<std::string> guidance_url(ManagerId id) {
    for (const GuidanceRow& row : kGuidanceLinks)
        if (row.manager == id) return std::string(row.url);
    return std::nullopt;
}

// The package of another manager whose folder holds the executable; the deepest one, the later
// of two equally deep.
std::optional<Owner> find_owning_package(const std::vector<ManagerEntry>& managers, ManagerId id,
                                         const std::string& executable) {
    std::optional<Owner> owner;
    std::size_t owner_depth = 0;
    for (const ManagerEntry& manager : managers) {
        if (manager.id == id) continue;
        for (const PackageEntry& entry : manager.packages) {
            if (!entry.path) continue;
            auto real = platform::resolve_links(*entry.path);
            // Package paths are resolved so they compare with the executable, which the caller has
            // already resolved; an entry whose path cannot be resolved is skipped.
            if (!real || !path_within(executable, *real)) continue;
            const std::size_t depth = path_components(*real).size();
            // With >=, a later entry of equal depth replaces the earlier one. Example: packages at
            // /x/a and /x/a/b with the executable /x/a/b/bin/tool give the /x/a/b one, which has
            // more components.
            if (!owner || depth >= owner_depth) {
                owner = Owner{&manager, &entry};
                owner_depth = depth;
            }
        }
    }
    return owner;
}

std::vector<AffectedPackage> affected_packages(const std::vector<ManagerEntry>& managers,
                                               const std::vector<std::string>& paths) {
    std::vector<AffectedPackage> affected;
    for (const ManagerEntry& manager : managers)
        for (const PackageEntry& entry : manager.packages) {
            if (!entry.path) continue;
            // An entry counts when its recorded path lies within any plan path; an empty paths
            // list yields no entries.
            const bool inside = std::ranges::any_of(
                paths, [&](const std::string& path) { return path_within(*entry.path, path); });
            if (inside) affected.push_back({entry.id, manager.id, entry.version});
        }
    return affected;
}

std::string sort_key(const AffectedPackage& package) {
    // The key joins the manager's kVariantNames entry and the package id, for example
    // Npm:left-pad, so entries group by manager name before id.
    return fmt::format("{}:{}", kVariantNames[index_of(package.manager)], package.id);
}

void sort_affected_packages(std::vector<AffectedPackage>& affected) {
    // Byte order, a prefix first; equal keys keep their order.
    std::ranges::stable_sort(affected, [](const AffectedPackage& a, const AffectedPackage& b) {
        return sort_key(a) < sort_key(b);
    });
}

Result<std::vector<FileIdentity>> file_identities(const std::vector<std::string>& paths) {
    std::vector<FileIdentity> out;
    for (const std::string& path : paths) {
        struct stat info {};
        // lstat describes the path itself rather than a link target; any failure ends the whole
        // call with this path and errno.
        if (::lstat(path.c_str(), &info) != 0)
            return std::unexpected(CommandError::from_io(path, errno));
        out.push_back({path, static_cast<std::uint64_t>(info.st_dev),
                       static_cast<std::uint64_t>(info.st_ino)});
    }
    return out;
}

// Writes JSON null for an absent value, so absence stays distinguishable from any string.
void append_json_optional(std::string& out, const std::optional<std::string>& text) {
    if (text)
        append_json_string(out, *text);
    else
        out.append("null");
}

void write_manager_id_json(std::string& out, ManagerId id) {
    append_json_string(out, wire_name(id));
}

// Builds a compact JSON array holding, in order: manager id, method, [path, device, inode]
// triples, owner object or null, command or null, resolved executable or null, and [manager, id,
// version] triples of affected packages. Changing this order or spelling changes every
// fingerprint, so plans already reviewed stop matching.
std::string fingerprint_text(const ManagerRemovalPlan& plan,
                             const std::vector<FileIdentity>& identities,
                             const std::optional<std::string>& executable,
                             const std::vector<AffectedPackage>& affected) {
    std::string out = "[";
    write_manager_id_json(out, plan.manager_id);
    out.push_back(',');
    append_json_string(out, wire_name(plan.method));
    out.append(",[");
    for (std::size_t i = 0; i < identities.size(); ++i) {
        if (i != 0) out.push_back(',');
        out.push_back('[');
        append_json_string(out, identities[i].path);
        out.append(fmt::format(",{},{}]", identities[i].device, identities[i].inode));
    }
    out.append("],");
    if (plan.owner) {
        out.append("{\"managerId\":");
        write_manager_id_json(out, plan.owner->manager_id);
        out.append(",\"packageId\":");
        append_json_string(out, plan.owner->package_id);
        out.push_back('}');
    } else {
        out.append("null");
    }
    out.push_back(',');
    append_json_optional(out, plan.command);
    out.push_back(',');
    append_json_optional(out, executable);
    out.append(",[");
    for (std::size_t i = 0; i < affected.size(); ++i) {
        if (i != 0) out.push_back(',');
        out.push_back('[');
        write_manager_id_json(out, affected[i].manager);
        out.push_back(',');
        append_json_string(out, affected[i].id);
        out.push_back(',');
        append_json_optional(out, affected[i].version);
        out.push_back(']');
    }
    out.append("]]");
    return out;
}

bool is_regular_file(const std::string& path) {
    struct stat info {};
    // stat follows links, so a marker that is a link to a regular file still counts.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The dedicated folders of `manager` that may go. Fills `note` when the guard refuses one.
Result<std::vector<std::string>> dedicated_folders(ManagerId manager, const std::string& home,
                                                   const std::optional<std::string>& executable,
                                                   std::string& note) {
    // The home folder is resolved once so that each folder's resolved path can be compared with
    // where it should lie.
    auto real_home = platform::resolve_links(home);
    if (!real_home) return std::unexpected(CommandError::from_io(home, errno));
    const fsutil::SafetyContext safety = fsutil::SafetyContext::for_home_2(home);
    std::vector<std::string> paths;
    for (const DedicatedFolderRow& row : kDedicatedFolders) {
        if (row.manager != manager) continue;
        const std::string folder = join_path(home, row.folder);
        // A folder without its marker file is skipped silently and leaves the note as it was.
        if (!is_regular_file(join_path(folder, row.marker))) continue;
        auto real = platform::resolve_links(folder);
        // A marked folder that cannot be resolved stops the whole plan with an error, not just
        // this row.
        if (!real) return std::unexpected(CommandError::from_io(folder, errno));
        // No link anywhere on the way, and the manager's own program inside it.
        if (!same_path(*real, join_path(*real_home, row.folder))) continue;
        if (executable && !path_within(*executable, *real)) continue;
        // The guard judges the folder as the removal will name it.
        if (fsutil::check_removable(safety, folder, RemovalScope::UserChosen))
            paths.push_back(folder);
        else
            note = std::string(kProtectedContainerNote);
    }
    return paths;
}

}  // namespace

std::string_view wire_name(PlanMethod method) {
    switch (method) {
        case PlanMethod::Trash:
            return "trash";
        case PlanMethod::Package:
            return "package";
        case PlanMethod::Unavailable:
            return "unavailable";
    }
    // Reached only for a value outside the three enumerators.
    return "unavailable";
}

Result<ManagerRemovalPlan> build_manager_plan(const ManagerEntry& manager,
                                              const std::vector<ManagerEntry>& managers,
                                              const std::string& home,
                                              const ProgressHandle& progress) {
    ManagerRemovalPlan plan;
    plan.manager_id = manager.id;
    plan.name = manager.name;
    // The plan starts unavailable, with the unverified note and guidance link; each branch below
    // narrows it, and every early return leaves the fingerprint empty.
    plan.note = std::string(kUnverifiedNote);
    plan.guidance_url = guidance_url(manager.id);
    // Homebrew's prefix is shared by everything it installed: it is never removed here.
    if (manager.id == ManagerId::Homebrew) {
        plan.note = std::string(kHomebrewNote);
        return plan;
    }
    std::optional<std::string> executable;
    // A manager executable that cannot be resolved leaves executable empty. The owner search is
    // then skipped, and dedicated folders are accepted without the inside check.
    if (manager.executable) executable = platform::resolve_links(*manager.executable);

    std::optional<Owner> owner;
    if (executable) owner = find_owning_package(managers, manager.id, *executable);
    if (owner) {
        const PackageEntry& entry = *owner->entry;
        // Any of these makes the whole plan unavailable instead of falling back to dedicated
        // folders.
        if (!entry.removable || entry.active || !entry.command) {
            plan.note = fmt::format(
                "{} is part of {} in {}. {}", manager.name, entry.name, owner->manager->name,
                entry.note.value_or("This installation cannot be removed safely here."));
            return plan;
        }
        plan.method = PlanMethod::Package;
        plan.command = entry.command;
        // entry.path is set here because find_owning_package skips entries without one.
        plan.paths = {*entry.path};
        plan.bytes = entry.bytes;
        plan.owner = PackageOwner{owner->manager->id, entry.id};
        plan.note = fmt::format(
            "{} will uninstall {}. Other tools included in that package are removed too. Global "
            "packages, caches and configuration outside the listed installation remain. Shell "
            "startup references may need manual cleanup.",
            owner->manager->name, entry.name);
    } else {
        // This call may set plan.note to the protected-container text when the guard refuses a
        // folder.
        plan.paths = TRY(dedicated_folders(manager.id, home, executable, plan.note));
        // With no folder, the plan stays unavailable with either the unverified or the
        // protected-container note.
        if (plan.paths.empty()) return plan;
        plan.method = PlanMethod::Trash;
        // The guidance link is dropped only for the Trash method.
        plan.guidance_url.reset();
        plan.note = std::string(kTrashNote);
        for (const std::string& path : plan.paths) {
            TRY(progress.check_cancelled());
            const fsutil::TreeSize size = fsutil::measure_tree(path, progress);
            // A partly unreadable folder fails the plan rather than showing a size that misses
            // parts of it.
            if (size.unreadable != 0)
                return std::unexpected(CommandError::invalid(
                    fmt::format("Could not fully read {}. Check permissions and review again.",
                                lossy_utf8(path))));
            plan.bytes += size.bytes;
        }
    }

    std::vector<AffectedPackage> affected = affected_packages(managers, plan.paths);
    plan.affected_count = affected.size();
    sort_affected_packages(affected);
    // Paths are examined after measuring, so a path that disappears meanwhile fails the plan.
    const std::vector<FileIdentity> identities = TRY(file_identities(plan.paths));
    // The executable is written into the fingerprint as text, never replaced.
    if (executable && !is_valid_utf8(*executable))
        return std::unexpected(CommandError::invalid("path contains invalid UTF-8 characters"));
    plan.fingerprint = fingerprint_text(plan, identities, executable, affected);
    TRY(progress.check_cancelled());
    return plan;
}

Result<ManagerRemovalPlan> plan_manager_removal(ManagerId id, const ProgressHandle& progress) {
    const PackageInventory inventory = TRY(scan_all_managers(progress));
    const ScanContext context = resolve_active_interpreters();
    for (const ManagerEntry& manager : inventory.managers)
        if (manager.id == id)
            return build_manager_plan(manager, inventory.managers, context.home, progress);
    return std::unexpected(
        CommandError::invalid("This manager is no longer detected. Scan again."));
}

Result<ManagerRemovalResult> remove_manager(ManagerId id, std::string_view fingerprint,
                                            const ProgressHandle& progress) {
    // Every check comes before the first change: the plan is built again from what is on disk
    // now and must be, byte for byte, the one the user reviewed.
    const ManagerRemovalPlan plan = TRY(plan_manager_removal(id, progress));
    // Unavailable plans carry an empty fingerprint, so they are refused with their note before any
    // comparison.
    if (plan.method == PlanMethod::Unavailable)
        return std::unexpected(CommandError::invalid(plan.note));
    // A difference in any byte refuses, for example a changed inode, a newly affected package or a
    // changed command.
    if (fingerprint != plan.fingerprint)
        return std::unexpected(CommandError::invalid(std::string(kChangedMessage)));
    TRY(progress.check_cancelled());

    ManagerRemovalResult result;
    // owner is set only for the package method, and unavailable plans have already returned, so
    // this branch is the Trash.
    if (!plan.owner) {
        std::vector<RemovalItem> items;
        for (const std::string& path : plan.paths) items.push_back({path, RemovalMethod::Trash});
        // The guard judges every folder once more as it is moved.
        result.report = removal::remove_items(items, fsutil::SafetyContext::current(),
                                              RemovalScope::UserChosen, progress);
        // The removal counts as complete only when nothing failed and each planned folder was
        // reported removed.
        result.completed =
            result.report.failed.empty() && result.report.removed.size() == plan.paths.size();
        return result;
    }
    const UninstallResult uninstall =
        TRY(uninstall_package({plan.owner->manager_id, plan.owner->package_id}, progress));
    if (uninstall.removed) {
        result.report.freed_bytes = uninstall.freed_bytes;
        // Only the owner's folder is reported, with the freed bytes the uninstall measured, and it
        // is marked as deleted rather than trashed.
        if (!plan.paths.empty())
            result.report.removed.push_back(
                {plan.paths.front(), uninstall.freed_bytes, RemovalMethod::Delete});
    }
    // completed follows whether the package is gone from a fresh listing, not the command's exit
    // code.
    result.completed = uninstall.removed;
    result.output = uninstall.output;
    return result;
}

}  // namespace vantorel::packages
