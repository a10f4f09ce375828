/*
 * Finds build output under the user's roots and describes each folder. `scan_projects` reduces the
 * roots, then scans each one with a `ProjectsExclusion`, which keeps build output as excluded,
 * unopened nodes. `collect_found` picks those nodes out, and one bulk measurement sizes them all
 * inside the scanner's pool. Each found folder is then grouped by its normalized project path.
 * Name and last activity are worked out once per project, with a `GitActivityCache` shared across
 * projects, and the artifacts are stably sorted by size before a final "done" progress update.
 */
#include "projects/scan.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "base/paths.h"
#include "base/text.h"
#include "fsutil/dates.h"
#include "projects/manifests.h"
#include "scanner/measure_bulk.h"
#include "scanner/scan_pool.h"
#include "scanner/tree.h"

namespace vantorel::projects {
namespace {

using scanner::ExclusionVerdict;

// Used to turn seconds of idleness into whole days.
constexpr std::int64_t kSecondsPerDay = 86'400;

// A folder of build output taken from a scan tree, before it is measured.
struct FoundFolder {
    std::string path;
    fsutil::ArtifactKind kind;
    std::string project;
    // The scan root the folder was found under; it bounds both the git search and the lock-file
    // search.
    std::string root;
    // The project folder's modification time as the scan recorded it: the newest of its own
    // and everything walked below it (build output, hidden folders and bundles not counting).
    std::int64_t project_modified = 0;
};

// Worked out once per normalized project path and shared by all of that project's artifacts.
struct ProjectInfo {
    std::string name;
    std::int64_t last_activity = 0;
};

// Follows links; a failed stat gives 0, so a missing "index" or "logs/HEAD" adds no activity.
std::int64_t modified_of(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return 0;
    return status.st_mtim.tv_sec;
}

// The repository folder named by `folder`/.git, when there is one.
std::optional<std::string> repository_at(const std::string& folder) {
    const std::string dot_git = join_path(folder, ".git");
    struct stat status {};
    if (::stat(dot_git.c_str(), &status) != 0) return std::nullopt;
    // stat follows links, so a link to a folder also counts as the repository folder.
    if (S_ISDIR(status.st_mode)) return dot_git;
    // Only a regular file is read; any other kind of entry gives no repository.
    if (!S_ISREG(status.st_mode)) return std::nullopt;
    // A worktree or submodule: the file names the repository folder.
    const std::optional<std::string> text = read_text_file(dot_git);
    if (!text) return std::nullopt;
    constexpr std::string_view kPrefix = "gitdir:";
    const std::string_view content = trim_unicode(*text);
    if (!content.starts_with(kPrefix)) return std::nullopt;
    // For example "gitdir: ../main/.git/worktrees/x" gives "../main/.git/worktrees/x", which is
    // joined to the folder unresolved.
    const std::string_view target = trim_unicode(content.substr(kPrefix.size()));
    if (target.starts_with('/')) return std::string(target);
    return join_path(folder, target);
}

// The found folders of one scanned tree, in node order.
void collect_found(const scanner::ScanTree& tree, const std::string& root,
                   std::vector<FoundFolder>& found) {
    for (std::uint32_t index = 0; index < tree.nodes.size(); ++index) {
        const scanner::ScanNode& node = tree.nodes[index];
        // Only nodes the exclusion kept unopened are candidates; the flag does not tell the kind,
        // so each is classified again from its path and name.
        if ((node.flags & scanner::kExcluded) == 0) continue;
        std::string path = scanner::node_path(tree, index);
        const std::string_view name = last_name(path);
        const std::optional<fsutil::ArtifactKind> kind = fsutil::classify_rebuildable(path, name);
        // A kept node that no longer classifies is dropped.
        if (!kind) continue;
        FoundFolder folder;
        folder.kind = *kind;
        folder.project = parent_of(path);
        folder.root = root;
        // The parent node is the project folder; a node without a valid parent leaves
        // `project_modified` at 0.
        if (node.parent != scanner::kNoParent && node.parent < tree.nodes.size())
            folder.project_modified = tree.nodes[node.parent].modified;
        folder.path = std::move(path);
        found.push_back(std::move(folder));
    }
}

// Partial days are cut off: 0 and 200,000 give 2 days, since 200,000 / 86,400 is 2.3. Gaps beyond
// 32 bits clamp to `UINT32_MAX`.
std::uint32_t idle_days_between(std::int64_t last_activity, std::int64_t now) {
    if (now <= last_activity) return 0;
    const std::int64_t days = (now - last_activity) / kSecondsPerDay;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(days, UINT32_MAX));
}

}  // namespace

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Result<std::vector<std::string>> reduce_roots(const std::vector<std::string>& roots,
                                              std::string_view home) {
    const std::vector<std::string> given =
        roots.empty() ? std::vector<std::string>{std::string(home)} : roots;
    for (const std::string& root : given) {
        // Every root is checked before any is reduced, so one relative or empty root fails the
        // whole call.
        if (root.empty() || root.front() != '/')
            return std::unexpected(CommandError::invalid(
                fmt::format("{} is not a full path to a folder", lossy_utf8(root))));
    }
    std::vector<std::string> kept;
    std::vector<std::string> kept_normal;
    for (const std::string& root : given) {
        // Coverage is tested on normalized forms, but the kept list returns each root as the
        // caller wrote it.
        std::string normal = normalize_path(root);
        const bool covered = std::any_of(kept_normal.begin(), kept_normal.end(),
                                         [&](auto& k) { return is_under_normalized(normal, k); });
        if (covered) continue;
        // Walking backwards keeps the lower indices valid while erasing: with /a/b and /c kept, a
        // new /a removes /a/b, leaving /c, /a.
        for (std::size_t i = kept.size(); i-- > 0;) {
            if (!is_under_normalized(kept_normal[i], normal)) continue;
            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
            kept_normal.erase(kept_normal.begin() + static_cast<std::ptrdiff_t>(i));
        }
        kept.push_back(root);
        kept_normal.push_back(std::move(normal));
    }
    return kept;
}

ProjectsExclusion::ProjectsExclusion(std::string_view home, std::string_view root)
    : home_(normalize_path(home)) {
    const std::string top = normalize_path(root);
    // For example, root /Users and home /Users/me give depth 1; home equal to the root gives 0.
    if (is_under_normalized(home_, top))
        home_depth_ =
            static_cast<std::uint32_t>(path_components(home_).size() - path_components(top).size());
}

ExclusionVerdict ProjectsExclusion::operator()(const scanner::ListedFolder& folder,
                                               std::string_view name) const {
    // Only a folder named Library, listed at the home folder's depth, can be the Library
    // folder: every other folder is spared building its path.
    if (name == "Library" && home_depth_ && folder.depth() == *home_depth_ &&
        same_path(folder.path(), home_))
        return ExclusionVerdict::Skip;
    if (name == ".git") return ExclusionVerdict::Skip;
    // Build output is kept as an unopened node: this is how the scan finds it, and nothing
    // nested inside it is ever listed.
    if (fsutil::classify_rebuildable_in(folder.fd(), name)) return ExclusionVerdict::Exclude;
    if (!name.empty() && name.front() == '.') return ExclusionVerdict::Skip;
    if (fsutil::is_package_bundle(name)) return ExclusionVerdict::Skip;
    return ExclusionVerdict::Include;
}

std::int64_t git_activity(std::string_view project, std::string_view root, std::string_view home,
                          GitActivityCache* cache) {
    const std::string top = normalize_path(root);
    const std::string home_normal = normalize_path(home);
    std::string folder = normalize_path(project);
    // The folders examined on the way up all share the answer found.
    std::vector<std::string> examined;
    std::int64_t activity = 0;
    // Home is never searched, so a repository at the home folder is not taken as every project's
    // repository; a walk that leaves the root ends with 0.
    while (is_under_normalized(folder, top) && folder != home_normal) {
        if (cache) {
            // A folder seen by an earlier search ends this one with that search's answer.
            if (const auto known = cache->find(folder); known != cache->end()) {
                activity = known->second;
                break;
            }
        }
        if (const std::optional<std::string> repository = repository_at(folder)) {
            activity = std::max(modified_of(join_path(*repository, "index")),
                                modified_of(join_path(*repository, "logs/HEAD")));
            if (cache) cache->emplace(folder, activity);
            break;
        }
        // The filesystem root has no parent, so the walk stops there with no repository.
        if (folder == "/") {
            if (cache) cache->emplace(folder, 0);
            break;
        }
        std::string parent = parent_of(folder);
        // Folders on the way up are only collected when there is a cache to fill.
        if (cache) examined.push_back(std::move(folder));
        folder = std::move(parent);
    }
    if (cache)
        for (std::string& seen : examined) cache->emplace(std::move(seen), activity);
    return activity;
}

Result<ProjectsScanResult> scan_projects(const std::vector<std::string>& roots,
                                         std::string_view home, const ProgressHandle& progress,
                                         UnixClock clock) {
    ProjectsScanResult result;
    result.roots = TRY(reduce_roots(roots, home));

    std::vector<FoundFolder> found;
    for (const std::string& root : result.roots) {
        // Built per root because `home_depth_` is measured from that root.
        const ProjectsExclusion exclusion(home, root);
        scanner::ScanOptions options;
        options.exclude = [&exclusion](const scanner::ListedFolder& folder, std::string_view name) {
            return exclusion(folder, name);
        };
        // Only folders matter here: every file is folded into its folder's aggregate.
        options.small_file_threshold = scanner::kFoldEveryFile;
        scanner::ScanTree tree = TRY(scanner::scan_folder(root, options, progress));
        // A cancelled scan fails the whole call, even if earlier roots were already scanned.
        if (tree.cancelled) return std::unexpected(CommandError::cancelled());
        // The found folders pile up in root order, then in node order within each tree; the sort
        // later keeps that order for equal sizes.
        collect_found(tree, root, found);
    }
    TRY(progress.check_cancelled());

    progress.phase("measuring");
    std::vector<std::string> paths;
    paths.reserve(found.size());
    // The paths are listed in the same order as `found`, so `sizes[i]` belongs to `found[i]`.
    for (const FoundFolder& folder : found) paths.push_back(folder.path);
    // One pool walks the disk: the measurements run inside the scanner's pool too.
    std::vector<scanner::BulkMeasure> sizes;
    scanner::run_in_scan_pool([&] { sizes = scanner::measure_paths_bulk(paths, progress); });
    TRY(progress.check_cancelled());

    // Keyed by normalized path, so two spellings of one project share an entry; its size becomes
    // `project_count`.
    std::map<std::string, ProjectInfo> projects;
    GitActivityCache git_cache;
    result.artifacts.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const FoundFolder& folder = found[i];
        std::string key = normalize_path(folder.project);
        auto at = projects.find(key);
        if (at == projects.end()) {
            ProjectInfo info;
            // The later of the repository's activity and the project folder's scanned modification
            // time.
            info.last_activity =
                std::max(git_activity(folder.project, folder.root, home, &git_cache),
                         folder.project_modified);
            info.name = project_display_name(folder.project);
            at = projects.emplace(std::move(key), std::move(info)).first;
        }
        const ProjectInfo& info = at->second;

        ProjectArtifact artifact;
        artifact.path = std::string(folder.path);
        artifact.name = path_display_name(folder.path);
        artifact.kind = folder.kind;
        artifact.bytes = sizes[i].bytes;
        artifact.files = sizes[i].files;
        // The lock-file search is bounded by the artifact's own scan root, and the venv command
        // uses the folder's last component.
        RestoreAndRisk rule =
            restore_and_risk(folder.kind, folder.project, folder.root, last_name(folder.path));
        artifact.risk = rule.risk;
        artifact.restore = std::move(rule.restore);
        artifact.removal = RemovalMethod::Trash;
        artifact.project_path = std::string(folder.project);
        artifact.project_name = info.name;
        artifact.last_activity = fsutil::unix_to_rfc3339(info.last_activity);
        artifact.idle_days =
            idle_days_between(info.last_activity, std::max<std::int64_t>(clock(), 0));
        result.total_bytes += artifact.bytes;
        result.artifacts.push_back(std::move(artifact));
    }
    // A stable sort keeps the found order among artifacts of equal size.
    std::stable_sort(
        result.artifacts.begin(), result.artifacts.end(),
        [](const ProjectArtifact& a, const ProjectArtifact& b) { return a.bytes > b.bytes; });
    result.project_count = projects.size();

    ProgressUpdate last;
    last.phase = "done";
    // The final update reports every artifact as done, with the total bytes found.
    last.total = result.artifacts.size();
    last.done = result.artifacts.size();
    last.bytes = result.total_bytes;
    progress.emit(std::move(last));
    return result;
}

}  // namespace vantorel::projects
