/*
 * Lists removable caches, logs and crash reports under a home folder and the system locations,
 * then measures them and summarizes them by group. list_caches drives a Lister through the sources
 * in a fixed order: user caches, sandbox container caches, logs, user and system crash reports,
 * then system caches. Each source's entries are judged in parallel and merged in listing order.
 * Each accepted candidate has passed the removal guard and is not a symbolic link. All removal
 * paths are then measured in one batch and owners are looked up per candidate. Items holding no
 * files are dropped, and the rest are sorted largest first, with per-group counts, bytes and
 * unreadable folders.
 */
#include "caches/caches.h"

#include <dirent.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "base/paths.h"
#include "base/text.h"
#include "fsutil/dates.h"
#include "fsutil/folders.h"
#include "fsutil/measure.h"
#include "fsutil/plist.h"
#include "platform/env.h"
#include "platform/home_rows.h"

namespace vantorel::caches {
namespace {

constexpr std::string_view kContainerMetadata = ".com.apple.containermanagerd.metadata.plist";
constexpr std::string_view kContainerIdKey = "MCMMetadataIdentifier";
// Safari's container caches are measured by the Browsers view.
constexpr std::string_view kSafariId = "com.apple.Safari";

// A folder or file that survived the source rules.
struct Candidate {
    // For a sandbox candidate this is the container's caches folder, which is never itself a
    // removal path.
    std::string path;
    // The listed name, or the owner id for a container; it drives the owner lookup and the item's
    // owner field.
    std::string name;
    // What is measured and offered for removal: the path itself, or the accepted entries inside a
    // sandbox caches folder, possibly none.
    std::vector<std::string> removal_paths;
    // Set only for crash reports, where it replaces the owner's display name.
    std::optional<std::string> display;
    CacheGroup group = CacheGroup::AppCaches;
    // True when the path's owner differs from the home folder's owner, or when that owner is
    // unknown.
    bool needs_admin = false;
};

// Name patterns lower-cased once per listing, so each entry's name is lower-cased only once;
// the same test as `matches_name_pattern`.
class PatternSet {
public:
    template <class Range>
    void add(const Range& patterns) {
        for (const auto& pattern : patterns) {
            const std::string_view text(pattern);
            // A trailing "*" makes a case-insensitive prefix, so "com.example.*" becomes
            // "com.example." and a lone "*" matches every name; other patterns must match the
            // whole name, ignoring case.
            if (text.ends_with('*'))
                prefixes_.push_back(lower_text(text.substr(0, text.size() - 1)));
            else
                names_.push_back(lower_text(text));
        }
    }

    // Expects a name that is already lower-cased; matches does that for raw names.
    [[nodiscard]] bool matches_lowered(std::string_view lowered) const {
        return std::find(names_.begin(), names_.end(), lowered) != names_.end() ||
               std::any_of(prefixes_.begin(), prefixes_.end(),
                           [&](const std::string& prefix) { return lowered.starts_with(prefix); });
    }

    [[nodiscard]] bool matches(std::string_view name) const {
        return matches_lowered(lower_text(name));
    }

private:
    std::vector<std::string> names_;
    std::vector<std::string> prefixes_;
};

bool hidden(std::string_view name) {
    return !name.empty() && name.front() == '.';
}

// Follows links; check later uses lstat to reject the link itself.
bool is_directory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool can_list(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return false;
    ::closedir(dir);
    return true;
}

// Uses lstat, so a link reports its own time.
std::optional<std::int64_t> modification_time(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return static_cast<std::int64_t>(status.st_mtime);
}

// Checks only the shape of the first ten characters, NNNN-NN-NN with digits; it does not check
// that they form a real calendar date, and anything may follow.
bool is_date_at(std::string_view text) {
    if (text.size() < 10) return false;
    for (std::size_t i = 0; i < 10; ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? text[i] != '-' : std::isdigit(static_cast<unsigned char>(text[i])) == 0)
            return false;
    }
    return true;
}

// The owner id of a container: its folder name when that has a ".", else the identifier its
// metadata property list records, else the folder name again.
std::string container_owner(const std::string& container) {
    const std::string name(last_name(container));
    if (name.find('.') != std::string::npos) return name;
    // Reached only for names without a dot; a missing plist, a root that is not a dictionary or no
    // string at the key falls back to the folder name.
    auto metadata = fsutil::read_plist_file(join_path(container, kContainerMetadata));
    if (metadata && metadata->as_dict() != nullptr)
        if (const std::string* id = metadata->string_at(kContainerIdKey)) return *id;
    return name;
}

// One entry of a source, before the checks every candidate passes.
struct Offer {
    std::string path;
    std::string name;
    CacheGroup group = CacheGroup::AppCaches;
    std::optional<std::string> display;
};

// What the checks made of one offer or one container.
struct Outcome {
    // When both fields are empty, the entry is skipped without being counted.
    std::optional<Candidate> candidate;
    /// The group of a folder that exists but could not be listed.
    std::optional<CacheGroup> unreadable;
};

class Lister {
public:
    // The caller's skip_names apply only to user caches; the keep list applies to every source but
    // logs and crash reports; the Safari id applies only to containers.
    Lister(const fsutil::SafetyContext& safety, std::optional<uid_t> home_owner,
           std::span<const std::string> skip_names)
        : safety_(safety), home_owner_(home_owner) {
        user_skip_.add(kOwnCacheNames);
        user_skip_.add(skip_names);
        user_skip_.add(kCacheKeepList);
        keep_.add(kCacheKeepList);
        container_skip_.add(kCacheKeepList);
        container_skip_.add(kOwnCacheNames);
        container_skip_.add(std::array{kSafariId});
    }

    void user_caches(const std::string& folder) {
        run(fsutil::list_dir(folder), [&](const std::string& entry) -> Outcome {
            // Only directories, following links; loose files in the user caches folder are never
            // offered.
            if (!is_directory(entry)) return {};
            std::string name = path_display_name(entry);
            if (hidden(name) || user_skip_.matches(name)) return {};
            // Names that is_apple_cache_name accepts go to the macOS group, which is never
            // suggested.
            const CacheGroup group =
                is_apple_cache_name(name) ? CacheGroup::MacosCaches : CacheGroup::AppCaches;
            return check({entry, std::move(name), group, std::nullopt});
        });
    }

    void sandbox_caches(const std::string& containers) {
        run(fsutil::list_dir(containers),
            [&](const std::string& container) { return sandbox_cache(container); });
    }

    void logs(const std::string& folder, const std::string& reports) {
        run(fsutil::list_dir(folder), [&](const std::string& entry) -> Outcome {
            // The reports folder sits inside Logs and is listed separately as crash reports, so it
            // is skipped here to avoid counting it twice.
            if (same_path(entry, reports)) return {};
            std::string name = path_display_name(entry);
            if (hidden(name)) return {};
            return check({entry, std::move(name), CacheGroup::Logs, std::nullopt});
        });
    }

    void crash_reports(const std::string& folder) {
        struct stat status {};
        if (::stat(folder.c_str(), &status) != 0) return;  // absent: no reports
        // An existing folder that cannot be listed counts as one unreadable crash-report folder.
        if (!can_list(folder)) {
            count_unreadable(CacheGroup::CrashReports);
            return;
        }
        run(fsutil::list_dir(folder), [&](const std::string& entry) -> Outcome {
            std::string name = path_display_name(entry);
            if (hidden(name)) return {};
            // Both files and folders are kept; a folder "Foo" shows as "Foo reports".
            std::string display = crash_report_display(name, is_directory(entry));
            return check({entry, std::move(name), CacheGroup::CrashReports, std::move(display)});
        });
    }

    void system_caches(const std::string& folder) {
        run(fsutil::list_dir(folder), [&](const std::string& entry) -> Outcome {
            std::string name = path_display_name(entry);
            // Only the keep list applies here, not the caller's skip names.
            if (hidden(name) || keep_.matches(name)) return {};
            return check({entry, std::move(name), CacheGroup::SystemCaches, std::nullopt});
        });
    }

    std::vector<Candidate>& candidates() { return candidates_; }
    const std::array<std::uint64_t, kCacheGroupCount>& unreadable() const { return unreadable_; }

private:
    // The entries of one source, judged in parallel on the general pool, one slot each, then
    // taken in listing order.
    template <class Judge>
    void run(const std::vector<std::string>& entries, Judge judge) {
        // Each parallel judge writes only its own slot; candidates_ and unreadable_ change only in
        // the sequential loop below, which keeps results in listing order.
        std::vector<Outcome> slots(entries.size());
        tbb::parallel_for(std::size_t{0}, entries.size(),
                          [&](std::size_t i) { slots[i] = judge(entries[i]); });
        for (Outcome& slot : slots) {
            if (slot.candidate) candidates_.push_back(std::move(*slot.candidate));
            if (slot.unreadable) count_unreadable(*slot.unreadable);
        }
    }

    // Safety: symbolic links are never pushed, and every pushed path passed the guard.
    Outcome check(Offer offer) const {
        struct stat status {};
        // A link is seen as itself and rejected, and a path that has vanished since listing is
        // dropped.
        if (::lstat(offer.path.c_str(), &status) != 0 || S_ISLNK(status.st_mode)) return {};
        // The guard runs before the listing test, so a folder the guard refuses is never counted
        // as unreadable.
        if (!fsutil::check_removable(safety_, offer.path, RemovalScope::Automated)) return {};
        // Only directories must be listable; a file is accepted as it is.
        if (S_ISDIR(status.st_mode) && !can_list(offer.path))
            return {.candidate = std::nullopt, .unreadable = offer.group};
        Candidate candidate{.path = offer.path,
                            .name = std::move(offer.name),
                            .removal_paths = {std::move(offer.path)},
                            .display = std::move(offer.display),
                            .group = offer.group,
                            .needs_admin = needs_admin(status.st_uid)};
        return {.candidate = std::move(candidate), .unreadable = std::nullopt};
    }

    Outcome sandbox_cache(const std::string& container) const {
        const std::string caches = join_path(container, "Data/Library/Caches");
        struct stat status {};
        // A link in place of the caches folder, or a container without one, is skipped without
        // counting as unreadable.
        if (::lstat(caches.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return {};
        std::string owner = container_owner(container);
        // Patterns are matched against the owner id, so containers with dotless folder names are
        // still recognized through their metadata.
        if (container_skip_.matches(owner)) return {};
        DIR* dir = ::opendir(caches.c_str());
        // Opened before the guard check, so an unopenable folder counts as unreadable even if the
        // guard would refuse it.
        if (dir == nullptr)
            return {.candidate = std::nullopt, .unreadable = CacheGroup::SandboxCaches};
        // The open directory stream is closed on this early return as well.
        if (!fsutil::check_removable(safety_, caches, RemovalScope::Automated)) {
            ::closedir(dir);
            return {};
        }
        // Safety: the caches folder itself is never removed, only the entries the guard
        // accepts.
        std::vector<std::string> removal_paths;
        // Entries come in readdir order, and each must pass the guard on its own; a rejected entry
        // is simply left out, while the rest still count.
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::string path = join_path(caches, name);
            if (fsutil::check_removable(safety_, path, RemovalScope::Automated))
                removal_paths.push_back(std::move(path));
        }
        ::closedir(dir);
        Candidate candidate{.path = caches,
                            .name = std::move(owner),
                            .removal_paths = std::move(removal_paths),
                            .display = std::nullopt,
                            .group = CacheGroup::SandboxCaches,
                            .needs_admin = needs_admin(status.st_uid)};
        return {.candidate = std::move(candidate), .unreadable = std::nullopt};
    }

    // With no known home owner, every candidate needs admin, so none is suggested.
    bool needs_admin(uid_t owner) const { return !home_owner_ || owner != *home_owner_; }
    void count_unreadable(CacheGroup group) { ++unreadable_[static_cast<std::size_t>(group)]; }

    const fsutil::SafetyContext& safety_;
    std::optional<uid_t> home_owner_;
    PatternSet user_skip_;
    PatternSet keep_;
    PatternSet container_skip_;
    std::vector<Candidate> candidates_;
    std::array<std::uint64_t, kCacheGroupCount> unreadable_{};
};

bool suggested_for(const Candidate& candidate) {
    if (candidate.needs_admin) return false;
    switch (candidate.group) {
        case CacheGroup::AppCaches:
        case CacheGroup::Logs:
        case CacheGroup::CrashReports:
            return true;
        case CacheGroup::MacosCaches:
        case CacheGroup::SystemCaches:
            return false;
        case CacheGroup::SandboxCaches:
            // A container whose owner id passes is_apple_cache_name is not suggested.
            return !is_apple_cache_name(candidate.name);
    }
    return false;
}

}  // namespace

std::string_view group_text(CacheGroup group) {
    switch (group) {
        case CacheGroup::AppCaches:
            return "app-caches";
        case CacheGroup::MacosCaches:
            return "macos-caches";
        case CacheGroup::SandboxCaches:
            return "sandbox-caches";
        case CacheGroup::Logs:
            return "logs";
        case CacheGroup::CrashReports:
            return "crash-reports";
        case CacheGroup::SystemCaches:
            return "system-caches";
    }
    // Reached only for a value outside the enumerators.
    return "app-caches";
}

CacheRoots cache_roots(std::string_view home) {
    return {.home = std::string(home),
            .user_caches = platform::user_caches_folder(home),
            .system_caches = platform::system_location("/Library/Caches"),
            .system_reports = platform::system_location("/Library/Logs/DiagnosticReports")};
}

std::string crash_report_display(std::string_view name, bool is_folder) {
    if (is_folder) return lossy_utf8(name) + " reports";
    // Starting at 1 keeps the prefix non-empty; the first "_" or "-" followed by date-shaped text
    // wins, so "Mail-NNNN-NN-NN-hhmmss.ips" gives "Mail".
    for (std::size_t i = 1; i < name.size(); ++i) {
        if ((name[i] == '_' || name[i] == '-') && is_date_at(name.substr(i + 1)))
            return lossy_utf8(name.substr(0, i));
    }
    // Otherwise the extension is dropped, so "panic.log" gives "panic"; an empty stem falls back
    // to the whole name.
    const std::string stem = std::filesystem::path(std::string(name)).stem().string();
    return lossy_utf8(stem.empty() ? name : std::string_view(stem));
}

Result<CachesScanResult> list_caches(const CacheRoots& roots, const CacheInputs& inputs,
                                     const fsutil::SafetyContext& safety,
                                     const ProgressHandle& progress) {
    progress.phase("listing");
    std::optional<uid_t> home_owner;
    // If stat of home fails, home_owner stays empty and every candidate will need admin.
    if (struct stat status{}; ::stat(roots.home.c_str(), &status) == 0) home_owner = status.st_uid;
    Lister lister(safety, home_owner, inputs.skip_names);

    // The order of these calls sets the candidate order, which equal-size items keep after the
    // final stable sort.
    lister.user_caches(roots.user_caches);
    // Cancellation is checked only between sources; logs, both report folders and system caches
    // run back to back.
    TRY(progress.check_cancelled());
    lister.sandbox_caches(platform::home_location(roots.home, "Library/Containers"));
    TRY(progress.check_cancelled());
    const std::string user_reports =
        platform::home_location(roots.home, "Library/Logs/DiagnosticReports");
    lister.logs(platform::home_location(roots.home, "Library/Logs"), user_reports);
    lister.crash_reports(user_reports);
    lister.crash_reports(roots.system_reports);
    lister.system_caches(roots.system_caches);
    TRY(progress.check_cancelled());

    // Every removal path of every source in one parallel batch, in candidate order.
    progress.phase("measuring");
    std::vector<Candidate>& candidates = lister.candidates();
    // Flattened in candidate order; the loop below relies on sizes holding one entry per path in
    // this same order.
    std::vector<std::string> paths;
    for (const Candidate& candidate : candidates)
        paths.insert(paths.end(), candidate.removal_paths.begin(), candidate.removal_paths.end());
    const std::vector<fsutil::TreeSize> sizes = fsutil::run_parallel_measure(paths, progress);
    TRY(progress.check_cancelled());

    // Owners looked up on the general pool, one slot per candidate.
    std::vector<CacheOwner> owners(candidates.size());
    // Each task writes only its own slot, so the owners need no lock.
    tbb::parallel_for(std::size_t{0}, candidates.size(), [&](std::size_t i) {
        owners[i] = cache_owner(candidates[i].name, inputs.index);
    });

    CachesScanResult result;
    std::size_t next = 0;
    std::size_t index = 0;
    for (Candidate& candidate : candidates) {
        CacheOwner& owner = owners[index++];
        // Each candidate owns the next removal_paths.size() sizes; a container with three accepted
        // entries takes sizes[next] to sizes[next + 2].
        const std::span<const fsutil::TreeSize> own(sizes.data() + next,
                                                    candidate.removal_paths.size());
        // Advanced before the skip below, so later candidates stay aligned.
        next += candidate.removal_paths.size();
        std::uint64_t files = 0;
        for (const fsutil::TreeSize& size : own) files += size.files;
        // An item whose paths hold no file at all is not offered.
        if (files == 0) continue;

        CacheItem item;
        std::optional<std::int64_t> newest;
        for (std::size_t i = 0; i < own.size(); ++i) {
            item.bytes += own[i].bytes;
            // A path that measured no files or folders is left out of the removal list, though its
            // bytes were still added above.
            if (own[i].files + own[i].folders > 0)
                item.removal_paths.push_back(
                    {std::string(candidate.removal_paths[i]), own[i].bytes});
            // The newest time across the measured paths wins; if none reports a time, the
            // candidate path's own lstat time is used.
            if (own[i].modified && (!newest || *own[i].modified > *newest))
                newest = own[i].modified;
        }
        std::optional<std::string> modified;
        if (newest) modified = fsutil::unix_to_rfc3339(*newest);
        if (!modified)
            if (const auto own_time = modification_time(candidate.path))
                modified = fsutil::unix_to_rfc3339(*own_time);

        item.path = std::string(candidate.path);
        // Crash reports keep their derived display; other items take the owner's display name.
        item.name = candidate.display ? std::move(*candidate.display) : std::move(owner.display);
        item.owner = lossy_utf8(candidate.name);
        item.group = candidate.group;
        item.modified_at = std::move(modified);
        if (owner.app) {
            item.app_name = owner.app->name;
            item.is_owner_running = is_owner_running(inputs.running, owner.app->path);
        }
        item.needs_admin = candidate.needs_admin;
        item.suggested = suggested_for(candidate);
        result.items.push_back(std::move(item));
    }
    // Largest first; stable, so equal sizes keep source order.
    std::stable_sort(result.items.begin(), result.items.end(),
                     [](const CacheItem& a, const CacheItem& b) { return a.bytes > b.bytes; });

    // Unreadable folders never become items, so their counts come from the lister rather than from
    // the items.
    for (std::size_t g = 0; g < kCacheGroupCount; ++g) {
        result.groups[g].group = static_cast<CacheGroup>(g);
        result.groups[g].unreadable = lister.unreadable()[g];
        result.unreadable += lister.unreadable()[g];
    }
    // Group counts and totals cover only the items that held files.
    for (const CacheItem& item : result.items) {
        CacheGroupSummary& summary = result.groups[static_cast<std::size_t>(item.group)];
        ++summary.count;
        summary.bytes += item.bytes;
        result.total_bytes += item.bytes;
        if (item.suggested) result.suggested_bytes += item.bytes;
    }
    progress.emit({.phase = "done",
                   .done = result.items.size(),
                   .total = result.items.size(),
                   .bytes = result.total_bytes,
                   .current = std::nullopt});
    return result;
}

}  // namespace vantorel::caches
