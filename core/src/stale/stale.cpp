#include "stale/stale.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <unordered_map>
#include <utility>

#include "base/paths.h"
#include "base/text.h"
#include "fsutil/dates.h"
#include "fsutil/rebuildable.h"
#include "platform/env.h"
#include "platform/file_times.h"
#include "process/spotlight.h"

namespace vantorel::stale {
namespace {

using scanner::ExclusionVerdict;
using scanner::NodeKind;
using scanner::ScanTree;

constexpr std::int64_t kDaySeconds = 86'400;
constexpr std::string_view kAppSuffix = ".app";

std::int64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::max<std::int64_t>(0,
                                  std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::uint32_t idle_days(std::int64_t touched, std::int64_t now) {
    if (touched >= now) return 0;
    const std::int64_t days = (now - touched) / kDaySeconds;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(days, 0xFFFF'FFFF));
}

std::string_view node_name(const ScanTree& tree, const scanner::ScanNode& node) {
    return std::string_view(tree.names).substr(node.name_offset, node.name_length);
}

// Each folder's last-used date, asked of the metadata tool at most once per call and shared by
// every threshold.
using LastUsedTable = std::unordered_map<std::uint32_t, std::optional<std::string>>;

void look_up_last_used(const CandidateContext& context, const std::vector<std::uint32_t>& list,
                       LastUsedTable& table) {
    const ScanTree& tree = context.tree;
    std::vector<std::uint32_t> asked;
    std::vector<std::string> paths;
    for (const std::uint32_t index : list) {
        if (table.contains(index)) continue;
        if (context.used) {
            // Read from the tree: the newest access time of the files below.
            table.emplace(index, fsutil::unix_to_rfc3339((*context.used)[index]));
            continue;
        }
        // A folder listed twice in one pass is asked once.
        table.emplace(index, std::nullopt);
        asked.push_back(index);
        paths.push_back(scanner::node_path(tree, index));
    }
    if (paths.empty()) return;
    std::vector<std::optional<std::string>> dates = process::spotlight_date(paths, kLastUsedKey);
    for (std::size_t k = 0; k < asked.size() && k < dates.size(); ++k)
        table[asked[k]] = std::move(dates[k]);
}

StaleFolder make_folder(const ScanTree& tree, std::uint32_t index,
                        std::optional<std::string> last_used, std::int64_t touched) {
    const scanner::ScanNode& node = tree.nodes[index];
    const std::string path = scanner::node_path(tree, index);
    StaleFolder folder;
    folder.path = std::string(path);
    folder.name = path_display_name(path);
    folder.bytes = node.bytes;
    folder.files = node.files;
    folder.last_modified = fsutil::unix_to_rfc3339(node.modified);
    folder.last_used = std::move(last_used);
    folder.last_touched = fsutil::unix_to_rfc3339(touched);
    folder.idle_days = idle_days(touched, unix_now());
    folder.is_bundle = fsutil::is_package_bundle(node_name(tree, node));
    folder.removal = RemovalMethod::Trash;
    return folder;
}

// The folders of one threshold: candidate passes until no folder is left to look inside.
StaleGroup collect_group(const ScanTree& tree, const fsutil::SafetyContext& safety,
                         std::uint32_t months, std::uint64_t min_bytes, std::int64_t now,
                         const std::vector<std::int64_t>* used, LastUsedTable& last_used) {
    const auto span =
        static_cast<std::int64_t>(static_cast<double>(months) * static_cast<double>(kMonthSeconds));
    const CandidateContext context{tree, safety, now - span, min_bytes, used};
    StaleGroup group{months, {}, 0};

    std::vector<std::uint32_t> list;
    stale_candidates(context, 0, list);
    while (!list.empty()) {
        look_up_last_used(context, list, last_used);
        std::vector<std::uint32_t> next;
        for (const std::uint32_t index : list) {
            const std::optional<std::string>& used = last_used[index];
            const std::int64_t used_seconds = used ? fsutil::rfc3339_to_unix(*used).value_or(0) : 0;
            const std::int64_t touched = std::max(tree.nodes[index].modified, used_seconds);
            if (touched < context.cutoff) {
                group.folders.push_back(make_folder(tree, index, used, touched));
            } else {
                // Used recently as a whole: its children may still have gone untouched.
                for (const std::uint32_t child : scanner::children_of(tree, index))
                    stale_candidates(context, child, next);
            }
        }
        list = std::move(next);
    }

    std::stable_sort(group.folders.begin(), group.folders.end(),
                     [](const StaleFolder& a, const StaleFolder& b) { return a.bytes > b.bytes; });
    for (const StaleFolder& folder : group.folders) group.total_bytes += folder.bytes;
    return group;
}

}  // namespace

std::vector<std::uint32_t> thresholds(std::uint32_t months) {
    std::vector<std::uint32_t> list(kBaseThresholds.begin(), kBaseThresholds.end());
    list.push_back(months);
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

ExclusionVerdict stale_exclusion(std::uint32_t depth, std::string_view name) {
    // The Library folder is left out whole: its caches and containers are other views' work.
    if (depth == 0 && name == "Library") return ExclusionVerdict::Skip;
    // Hidden folders directly in the root (the Trash, dot-folders of tools) are left out;
    // deeper down they count in their parent's size.
    if (depth == 0 && !name.empty() && name.front() == '.') return ExclusionVerdict::Skip;
    // A Photos library is never entered: its contents are neither walked nor counted, and
    // every folder holding it carries the mark that keeps it from being offered whole.
    if (fsutil::is_photos_library_path(name)) return ExclusionVerdict::Exclude;
    return ExclusionVerdict::Include;
}

scanner::ScanOptions stale_scan_options(bool track_use) {
    scanner::ScanOptions options;
    options.exclude = [](const scanner::ListedFolder& folder, std::string_view name) {
        return stale_exclusion(folder.depth(), name);
    };
    // Only folders are judged here, so every file is folded into its folder's aggregate.
    options.small_file_threshold = scanner::kFoldEveryFile;
    options.logical_sizes = false;
    options.aggregate_access_times = track_use;
    return options;
}

std::vector<std::int64_t> newest_access_times(const ScanTree& tree) {
    std::vector<std::int64_t> used(tree.nodes.size(), 0);
    // Children come after their parent in the tree's order: one pass from the end carries
    // every time up to the root.
    for (std::size_t i = tree.nodes.size(); i-- > 1;) {
        const scanner::ScanNode& node = tree.nodes[i];
        if (node.kind == NodeKind::SmallerFiles) used[i] = std::max<std::int64_t>(node.modified, 0);
        if (node.parent < used.size()) used[node.parent] = std::max(used[node.parent], used[i]);
    }
    return used;
}

void stale_candidates(const CandidateContext& context, std::uint32_t start,
                      std::vector<std::uint32_t>& out) {
    const ScanTree& tree = context.tree;
    if (start >= tree.nodes.size()) return;
    // A folder waiting to be looked at, with the length of its parent's path: the path being
    // built holds the parent's path at that length whenever the folder is reached.
    struct Waiting {
        std::uint32_t index;
        std::size_t parent_length;
    };
    constexpr std::size_t kPathHeld = static_cast<std::size_t>(-1);
    std::string path = scanner::node_path(tree, start);
    std::vector<Waiting> stack{{start, kPathHeld}};
    while (!stack.empty()) {
        const Waiting waiting = stack.back();
        stack.pop_back();
        const std::uint32_t index = waiting.index;
        if (index >= tree.nodes.size()) continue;
        const scanner::ScanNode& node = tree.nodes[index];
        if (node.kind != NodeKind::Directory || node.bytes < context.min_bytes) continue;
        const std::string_view name = node_name(tree, node);
        if (!name.empty() && name.front() == '.') continue;
        if (name.size() >= kAppSuffix.size() && name.ends_with(kAppSuffix)) continue;
        if (fsutil::is_photos_library_path(name)) continue;

        if (waiting.parent_length != kPathHeld) {
            path.resize(waiting.parent_length);
            if (!name.empty()) {
                if (path.empty() || path.back() != '/') path.push_back('/');
                path.append(name);
            }
        }
        // Rebuildable output belongs to the projects scan.
        if (index != 0 && fsutil::may_be_rebuildable(name) &&
            fsutil::classify_rebuildable(path, name))
            continue;

        // Offered whole only when the guard accepts it for removal by the user, nothing inside
        // was excluded (a Photos library) or unreadable, its newest change is known and old
        // enough, and no file below was read since the cutoff (where that is known here).
        const bool holds_excluded = (node.flags & scanner::kHasExcluded) != 0;
        const bool unused = context.used == nullptr || (*context.used)[index] < context.cutoff;
        if (!holds_excluded && node.modified > 0 && node.modified < context.cutoff && unused &&
            fsutil::check_removable(context.safety, path, RemovalScope::UserChosen)) {
            out.push_back(index);
            continue;
        }
        // A package bundle is one item: taken whole or not at all.
        if (index != 0 && fsutil::is_package_bundle(name)) continue;
        const std::span<const std::uint32_t> children = scanner::children_of(tree, index);
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            stack.push_back({*child, path.size()});
    }
}

Result<StaleScanResult> stale_scan_at(std::string_view root, const StaleOptions& options,
                                      const ProgressHandle& progress) {
    if (options.months == 0) return std::unexpected(CommandError::invalid(std::string(kNoMonths)));

    // Where the system keeps no record of use, the files' access times stand in for it, on a
    // volume that moves them; elsewhere the last use stays unknown.
    const bool track_use =
        platform::folder_use_from_access_times() && platform::access_times_kept(std::string(root));
    const ScanTree tree = TRY(scanner::scan_folder(root, stale_scan_options(track_use), progress));
    if (tree.cancelled) return std::unexpected(CommandError::cancelled());
    const std::vector<std::int64_t> access =
        track_use ? newest_access_times(tree) : std::vector<std::int64_t>{};
    const std::vector<std::int64_t>* used = track_use ? &access : nullptr;

    const std::vector<std::uint32_t> months = thresholds(options.months);
    progress.phase("checking");
    const fsutil::SafetyContext safety = fsutil::SafetyContext::for_home(root);
    const std::int64_t now = unix_now();

    StaleScanResult result{std::string(root), options.months, options.min_bytes, {}};
    LastUsedTable last_used;
    for (const std::uint32_t m : months) {
        TRY(progress.check_cancelled());
        result.groups.push_back(
            collect_group(tree, safety, m, options.min_bytes, now, used, last_used));
    }

    ProgressUpdate done;
    done.phase = "done";
    for (const StaleGroup& group : result.groups) {
        if (group.months != options.months) continue;
        done.done = group.folders.size();
        done.total = group.folders.size();
        done.bytes = group.total_bytes;
    }
    progress.emit(std::move(done));
    return result;
}

Result<StaleScanResult> stale_scan_job(const StaleOptions& options,
                                       const ProgressHandle& progress) {
    return stale_scan_at(platform::home_or_no_home(), options, progress);
}

}  // namespace vantorel::stale
