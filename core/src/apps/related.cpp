/*
 * Finds the Library entries that belong to one application bundle and reports them measured and
 * sorted. `related_files_job` reads the bundle, lists every Library location, keeps the entries
 * `entries_owned_by_app` gives to the app, and drops any the removal guard refuses under the
 * automated scope. It then measures the rest in parallel and builds one item per entry, largest
 * first. Ownership is weighed against every installed application: an entry goes to this app only
 * when no other application matches it as strongly, as judged by `beats`. Cancellation is checked
 * after listing and after measuring.
 */
#include "apps/related.h"

#include <sys/stat.h>

#include <algorithm>

#include "apps/installed.h"
#include "base/paths.h"
#include "base/text.h"
#include "fsutil/dates.h"
#include "fsutil/guard.h"
#include "fsutil/measure.h"
#include "platform/env.h"

namespace vantorel::apps {
namespace {

// True when `other` claims the entry at least as strongly as `mine`.
bool beats(const NameMatch& mine, const NameMatch& other) {
    // A prefix match loses only to an exact-identifier match or to another prefix match whose
    // `id_length` is at least as large. For example, with mine at 9, a rival prefix of 12 claims
    // the entry and one of 7 does not.
    if (mine.strength == MatchStrength::ByIdPrefix) {
        return other.strength == MatchStrength::ByExactId ||
               (other.strength == MatchStrength::ByIdPrefix && other.id_length >= mine.id_length);
    }
    // Other strengths are compared by the enumerators' values, and an equal strength counts as
    // beating, so a tie leaves the entry to neither application.
    return other.strength >= mine.strength;
}

// Returns the entry's own modification time; `lstat` keeps a final link from being followed, and
// any failure gives nothing.
std::optional<std::string> modified_at(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return fsutil::unix_to_rfc3339(status.st_mtim.tv_sec);
}

}  // namespace

// Each entry is tested on its own, so the result keeps the input order; `installed` is expected to
// contain `app` itself, which is skipped by path below.
std::vector<LibraryEntry> entries_owned_by_app(std::span<const LibraryEntry> entries,
                                               const LibraryApp& app,
                                               std::span<const LibraryApp> installed) {
    std::vector<LibraryEntry> owned;
    for (const LibraryEntry& entry : entries) {
        const auto mine = app_name_matches(app, entry.candidate, entry.name_rule);
        if (!mine) continue;
        // A match by display name alone is not trusted on names the operating system owns, so such
        // entries are never offered.
        if (mine->strength == MatchStrength::ByName && is_apple_owned_name(entry.candidate))
            continue;
        const bool claimed =
            std::any_of(installed.begin(), installed.end(), [&](const LibraryApp& other) {
                // The app itself is in `installed` and would always tie with its own match, so it
                // is excluded by path comparison.
                if (same_path(other.path, app.path)) return false;
                const auto theirs = app_name_matches(other, entry.candidate, entry.name_rule);
                return theirs && beats(*mine, *theirs);
            });
        if (!claimed) owned.push_back(entry);
    }
    return owned;
}

Result<RelatedFiles> related_files_job(std::string_view path, const ProgressHandle& progress) {
    const std::string home = platform::home_or_no_home();
    const std::string user_library = join_path(home, "Library");
    const std::string system_library = platform::system_location("/Library");
    // All installed applications are listed first because ownership of each entry is contested
    // against every one of them.
    const std::vector<LibraryApp> installed = list_library_apps(application_roots(home));
    const fsutil::SafetyContext context = fsutil::SafetyContext::for_home(home);
    const auto bundle = read_app_bundle(path);
    if (!bundle) {
        // The bundle is read before any Library listing, so an unreadable path fails fast with the
        // not-found error.
        return std::unexpected(CommandError{CommandErrorKind::NotFound,
                                            lossy_utf8(path) + " is not an app Vantorel can read"});
    }
    const LibraryApp app = library_app_entry(*bundle);
    progress.phase("listing");
    const std::vector<LibraryEntry> entries = library_support_entries(user_library, system_library);
    TRY(progress.check_cancelled());

    std::vector<LibraryEntry> kept;
    // The vector from `entries_owned_by_app` is a temporary owned by this loop, so moving its
    // entries out is harmless.
    for (LibraryEntry& entry : entries_owned_by_app(entries, app, installed)) {
        // The guard decides what may be offered at all; a refused entry is left out silently.
        if (fsutil::check_removable(context, entry.path, RemovalScope::Automated))
            kept.push_back(std::move(entry));
    }
    std::vector<std::string> paths;
    for (const LibraryEntry& entry : kept) paths.push_back(entry.path);
    // `sizes` comes back index-aligned with `paths`, which is relied on below when `sizes[i]` is
    // paired with `kept[i]`.
    const std::vector<fsutil::TreeSize> sizes = fsutil::run_parallel_measure(paths, progress);
    TRY(progress.check_cancelled());

    RelatedFiles result;
    result.app_path = std::string(path);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const LibraryEntry& entry = kept[i];
        result.items.push_back({std::string(entry.path), entry.file_name, entry.kind,
                                sizes[i].bytes, modified_at(entry.path),
                                removal_method_for_kind(entry.kind), entry.in_system_library});
        result.total_bytes += sizes[i].bytes;
    }
    // Larger items first; equal sizes fall back to ascending path text, so for example 8192 bytes
    // comes before 4096, and two 4096-byte items are ordered by path.
    std::sort(result.items.begin(), result.items.end(),
              [](const RelatedFile& a, const RelatedFile& b) {
                  if (a.bytes != b.bytes) return a.bytes > b.bytes;
                  return a.path < b.path;
              });
    return result;
}

}  // namespace vantorel::apps
