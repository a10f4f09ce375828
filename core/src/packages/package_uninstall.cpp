/*
 * Uninstalls one package of a detected manager with that manager's own command. uninstall_package
 * lists the manager's packages, and find_uninstall_target picks the entry, refusing Trash-removed,
 * active or unremovable ones. run_uninstall_command then runs the command with a time limit. The
 * package counts as removed only when a fresh listing afterwards lacks its id. Freed space is the
 * drop in the entry's size paths measured before and after the run, and the output is the trimmed
 * tail of stdout and stderr.
 */
#include "packages/package_uninstall.h"

#include <fmt/format.h>

#include "fsutil/measure.h"
#include "packages/probes.h"
#include "packages/scan.h"
#include "packages/uninstall.h"
#include "process/runner.h"

namespace vantorel::packages {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

bool only_blanks(std::string_view text) {
    for (char c : text)
        if (!is_blank(c)) return false;
    return true;
}

bool lists(const std::vector<PackageEntry>& entries, std::string_view package_id) {
    for (const PackageEntry& entry : entries)
        if (entry.id == package_id) return true;
    return false;
}

}  // namespace

std::uint64_t measure_package_paths(std::span<const std::string> paths) {
    std::uint64_t total = 0;
    // Each path is measured with a handle of its own, so this can be neither followed nor
    // stopped half-way: the figures before and after the command must be comparable.
    for (const std::string& path : paths)
        total += fsutil::measure_tree(path, ProgressHandle::silent()).bytes;
    return total;
}

// Keeps at most limit bytes from the end, after trailing blanks are dropped. Example: "aéb" is the
// bytes a, C3, A9, b; with limit 2 the start lands on A9, moves on to 3, and only "b" is kept, so
// the result can be shorter than limit.
std::string output_tail(std::string_view text, std::size_t limit) {
    text = trim_end(text);
    if (text.size() <= limit) return std::string(text);
    std::size_t start = text.size() - limit;
    // A continuation byte (10xxxxxx) would begin the kept text in the middle of a character.
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    return std::string(text.substr(start));
}

Result<UninstallTarget> find_uninstall_target(const ManagerEntry& manager,
                                              const std::vector<PackageEntry>& listed,
                                              std::string_view package_id) {
    // The first entry with the id is taken; any later duplicates are ignored.
    const PackageEntry* entry = nullptr;
    for (const PackageEntry& candidate : listed) {
        if (candidate.id == package_id) {
            entry = &candidate;
            break;
        }
    }
    if (entry == nullptr)
        return std::unexpected(CommandError{CommandErrorKind::NotFound,
                                            fmt::format("{} is no longer installed", package_id)});
    if (entry->removal == PackageRemoval::Trash)
        return std::unexpected(CommandError::invalid(
            fmt::format("{} is removed through the Trash, not with a command", entry->name)));
    if (entry->active || !entry->removable) {
        const std::string message =
            fmt::format("{} can't be removed here. {}", entry->name, entry->note.value_or(""));
        // Trimming drops the trailing space left when there is no note, giving "X can't be removed
        // here."
        return std::unexpected(CommandError::invalid(std::string(trim_end(message))));
    }
    auto command = uninstall_command(manager, *entry);
    if (!command)
        return std::unexpected(CommandError::invalid(
            fmt::format("No uninstall command is known for {}", entry->name)));
    // entry points into listed, which must outlive the returned target.
    return UninstallTarget{entry, std::move(*command)};
}

UninstallResult run_uninstall_command(ManagerId manager_id, const std::string& package_id,
                                      const RemovalCommand& command,
                                      std::span<const std::string> size_paths, PackageLister lister,
                                      const ManagerEntry& manager, const ScanContext& context) {
    UninstallResult result;
    result.manager_id = manager_id;
    result.package_id = package_id;
    result.command = removal_command_text(command);

    const std::uint64_t before = measure_package_paths(size_paths);
    std::string text;
    auto run =
        process::run_named_tool(command.program, command.arguments, kUninstallTimeoutSeconds);
    if (run) {
        // stderr is appended only when it holds non-blank text, after a newline if stdout does not
        // already end with one.
        text = std::move(run->stdout_text);
        if (!only_blanks(run->stderr_text)) {
            if (!text.empty() && !text.ends_with('\n')) text.push_back('\n');
            text.append(run->stderr_text);
        }
        result.exit_code = run->code;
        result.success = run->code == 0;
    } else {
        // When the tool cannot be run, its error message becomes the output and exit_code and
        // success are not set here.
        text = std::move(run.error().message);
    }
    auto listed = lister(manager, context);
    // A failed listing counts as not removed, and a zero exit code alone does not count as
    // removal.
    result.removed = listed && !lists(*listed, package_id);
    const std::uint64_t after = measure_package_paths(size_paths);

    result.output = output_tail(text, kUninstallOutputLimit);
    // The result is clamped at zero when the paths grew; for example, 500 before and 700 after
    // gives 0.
    result.freed_bytes = before > after ? before - after : 0;
    return result;
}

Result<UninstallResult> uninstall_package(const UninstallRequest& request,
                                          const ProgressHandle& progress) {
    const ScanContext context = resolve_active_interpreters();
    const DetectedManager manager = detect(request.manager_id, context);
    if (!manager)
        return std::unexpected(CommandError{CommandErrorKind::ToolMissing,
                                            "That package manager is no longer installed"});
    const std::vector<PackageEntry> listed = TRY(list_packages(*manager, context));
    const UninstallTarget target = TRY(find_uninstall_target(*manager, listed, request.package_id));
    // The last point at which cancelling stops the uninstall: a started command runs to its
    // end or its time limit.
    TRY(progress.check_cancelled());

    ProgressUpdate update;
    update.phase = "uninstalling";
    update.total = 1;
    update.current = removal_command_text(target.command);
    progress.emit(std::move(update));

    // list_packages is passed as the lister, so the listing after the command uses the same method
    // as the one that found the target.
    return run_uninstall_command(request.manager_id, request.package_id, target.command,
                                 target.entry->size_paths, &list_packages, *manager, context);
}

}  // namespace vantorel::packages
