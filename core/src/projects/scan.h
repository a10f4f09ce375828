#pragma once

// The projects scan: finds rebuildable build output inside the user's code projects with one
// disk scan per root (build output is kept as unopened nodes, never walked), measures the
// found folders in parallel, and describes each with its project, last activity, restore
// command and risk.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/progress.h"
#include "base/removal.h"
#include "fsutil/rebuildable.h"
#include "projects/restore.h"
#include "scanner/scan.h"

namespace vantorel::projects {

/// One folder of build output, in the order its members are written to the page.
struct ProjectArtifact {
    /// The folder, its bytes as they are.
    std::string path;
    /// Its last component, or the whole path when it has none.
    std::string name;
    fsutil::ArtifactKind kind = fsutil::ArtifactKind::NodeModules;
    /// Allocated bytes of the folder and everything in it; 0 when it could not be measured.
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    Risk risk = Risk::Safe;
    /// The command that rebuilds it, run in the project folder; none when the next build does.
    std::optional<std::string> restore;
    RemovalMethod removal = RemovalMethod::Trash;
    /// The folder holding the build output.
    std::string project_path;
    std::string project_name;
    /// RFC 3339 text of the project's last activity; none when not after 1970.
    std::optional<std::string> last_activity;
    /// Whole days from the last activity to now; 0 when it lies in the future.
    std::uint32_t idle_days = 0;
};

struct ProjectsScanResult {
    /// The roots scanned, after nested and repeated ones were dropped.
    std::vector<std::string> roots;
    /// Largest first; equal sizes in root order, then tree order.
    std::vector<ProjectArtifact> artifacts;
    /// Distinct project folders among the artifacts.
    std::uint64_t project_count = 0;
    std::uint64_t total_bytes = 0;
};

/// The current time in Unix seconds. Tests pass their own.
using UnixClock = std::int64_t (*)();
[[nodiscard]] std::int64_t unix_now();

/// The roots to scan: `roots`, or `home` alone when empty. Every root must be a non-empty text
/// starting with "/" (else invalid: "{} is not a full path to a folder", naming the root).
/// Then, in order and by whole components, a root equal to or inside a kept one is dropped and
/// kept roots inside a new one give way to it: /a/b, /c, /a give /c, /a.
[[nodiscard]] Result<std::vector<std::string>> reduce_roots(const std::vector<std::string>& roots,
                                                            std::string_view home);

/// Which folders the scan of `root` walks: the home folder's Library and ".git" folders are
/// left out, build output is kept unopened (that is how it is found), other hidden folders and
/// package bundles are left out, everything else is walked. A folder's markers are looked at
/// through the open folder listing it, and a path is built only for a folder named Library at
/// the home folder's depth, so the cost per folder does not grow with the depth.
class ProjectsExclusion {
public:
    ProjectsExclusion(std::string_view home, std::string_view root);
    [[nodiscard]] scanner::ExclusionVerdict operator()(const scanner::ListedFolder& folder,
                                                       std::string_view name) const;

private:
    std::string home_;
    /// How many levels below the root the home folder lies; none when it is not at or below it.
    std::optional<std::uint32_t> home_depth_;
};

/// What `git_activity` found for each folder it examined, by normalized path: a search
/// reaching a folder examined before takes that folder's answer instead of going on upward.
using GitActivityCache = std::unordered_map<std::string, std::int64_t>;

/// The last activity of the git repository of `project`: the folders from `project` upward
/// that lie inside `root` (root included) and are not `home` are searched for ".git" (a folder,
/// or a file reading "gitdir: <folder>"); the first repository found gives the later
/// modification time of its "index" and "logs/HEAD". 0 when none is found.
[[nodiscard]] std::int64_t git_activity(std::string_view project, std::string_view root,
                                        std::string_view home, GitActivityCache* cache = nullptr);

/// Scans each root (see `reduce_roots`) and describes the build output found. Fails with the
/// scanner's error for a root that cannot be scanned, and with "Cancelled" when the job is
/// cancelled during a scan, before measuring or after it; never gives a partial result.
[[nodiscard]] Result<ProjectsScanResult> scan_projects(const std::vector<std::string>& roots,
                                                       std::string_view home,
                                                       const ProgressHandle& progress,
                                                       UnixClock clock = &unix_now);

}  // namespace vantorel::projects
