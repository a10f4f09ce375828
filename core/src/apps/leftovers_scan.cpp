// The leftovers scan from end to end: list the Library locations, keep the candidates, group
// them, measure and date what is left, prune what is still in use, and finish the answer.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "apps/installed.h"
#include "apps/leftovers.h"
#include "base/paths.h"
#include "fsutil/measure.h"
#include "platform/env.h"

namespace vantorel::apps {
namespace {

// The item's own time (a final link not followed) and the newest time met inside it.
std::optional<std::int64_t> modified_of(const std::string& path,
                                        std::optional<std::int64_t> tree_newest) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return tree_newest;
    const std::int64_t own = status.st_mtim.tv_sec;
    return tree_newest ? std::max(own, *tree_newest) : own;
}

std::int64_t wall_clock_seconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

}  // namespace

std::vector<std::string> collect_item_paths(std::span<const CandidateGroup> groups) {
    std::vector<std::string> paths;
    for (const CandidateGroup& group : groups) {
        for (const LeftoverCandidate& item : group.items) paths.push_back(item.entry.path);
    }
    return paths;
}

Result<LeftoversScan> scan_leftovers(const LeftoverScanInputs& inputs,
                                     const ProgressHandle& progress) {
    const std::vector<LibraryEntry> entries =
        library_support_entries(inputs.user_library, inputs.system_library);
    const std::vector<LibraryEntry> candidates =
        select_leftover_candidates(entries, inputs.installed, inputs.context);
    TRY(progress.check_cancelled());
    std::vector<CandidateGroup> groups = group_leftovers_by_app(candidates, inputs.installed);

    // Only possible leftovers are walked, all of them at once.
    const std::vector<std::string> paths = collect_item_paths(groups);
    const std::vector<fsutil::TreeSize> sizes = fsutil::run_parallel_measure(paths, progress);
    TRY(progress.check_cancelled());
    std::size_t at = 0;
    for (CandidateGroup& group : groups) {
        for (LeftoverCandidate& item : group.items) {
            item.bytes = sizes[at].bytes;
            item.modified = modified_of(item.entry.path, sizes[at].modified);
            ++at;
        }
    }

    prune_groups_in_use(groups, inputs.now);
    drop_regenerable_groups(groups);
    progress.phase("checking Spotlight");
    // The search only reads: a stop ends the query under way.
    const std::vector<SpotlightHit> hits = spotlight_bundle_hits(groups, progress.cancel_flag());
    prune_groups_found_by_spotlight(groups, hits, inputs.home);
    TRY(progress.check_cancelled());

    LeftoversScan scan;
    scan.groups = finish_leftover_groups(groups);
    for (const LeftoverGroup& group : scan.groups) {
        scan.total_bytes += group.bytes;
        scan.item_count += group.items.size();
    }
    scan.checked_folders =
        checked_folder_labels(inputs.user_library, inputs.system_library, inputs.home);
    scan.installed_apps = inputs.installed.size();
    progress.emit({"done", scan.item_count, scan.item_count, scan.total_bytes, std::nullopt});
    return scan;
}

Result<LeftoversScan> leftovers_scan_job(const ProgressHandle& progress) {
    LeftoverScanInputs inputs;
    inputs.home = platform::home_or_no_home();
    progress.phase("listing");
    inputs.installed = list_library_apps(application_roots(inputs.home));
    inputs.user_library = join_path(inputs.home, "Library");
    inputs.system_library = platform::system_location("/Library");
    inputs.context = fsutil::SafetyContext::for_home(inputs.home);
    inputs.now = wall_clock_seconds();
    return scan_leftovers(inputs, progress);
}

}  // namespace vantorel::apps
