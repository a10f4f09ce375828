/*
 * Lists the installed application bundles and gathers what the apps page shows about each.
 * `find_app_bundles` scans the roots and one folder level below, orders the candidates by path
 * components, drops duplicates and reads every bundle in parallel. `list_apps` then asks Homebrew
 * for cask tokens, takes the running executables, measures sizes and reads last-opened dates in
 * batches from the metadata tool. It joins all of these per bundle by index and sorts the rows by
 * size. Cancellation is checked between the stages, and a stop ends the listing with the cancelled
 * error.
 */
#include "apps/installed.h"

#include <sys/stat.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>

#include "base/paths.h"
#include "base/text.h"
#include "fsutil/dates.h"
#include "fsutil/folders.h"
#include "fsutil/guard.h"
#include "fsutil/measure.h"
#include "fsutil/plist.h"
#include "json/read.h"
#include "platform/env.h"
#include "platform/processes.h"
#include "process/runner.h"
#include "process/spotlight.h"

namespace vantorel::apps {
namespace {

// Indexed by the underlying value of `AppSource`, so the order must stay AppStore 0, Homebrew 1,
// Other 2.
constexpr std::array<std::string_view, 3> kSourceTexts{"app-store", "homebrew", "other"};

/// Paths asked of the metadata tool per run when reading last-opened dates.
constexpr std::size_t kDateBatch = 100;
// Seconds the `brew info` run may take before it is given up.
constexpr std::uint64_t kBrewTimeoutSeconds = 30;
// The attribute asked of mdls, and the key looked up in each answer dictionary.
constexpr std::string_view kLastUsedKey = "kMDItemLastUsedDate";

// Compares whole components rather than bytes: "/Applications/Foo/Bar.app" sorts before
// "/Applications/Foo.app" because "Foo" < "Foo.app", while a byte compare would put '.' (0x2E)
// before '/' (0x2F).
bool component_less(const std::string& a, const std::string& b) {
    const auto left = path_components(a);
    const auto right = path_components(b);
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

// The first member with that key wins; a non-object gives null, so callers can chain lookups on
// any value.
const json::Value* member(const json::Value& object, std::string_view name) {
    if (object.kind != json::Value::Kind::Object) return nullptr;
    for (const auto& [key, value] : object.members) {
        if (key == name) return &value;
    }
    return nullptr;
}

// Null unless the value is a JSON string; the pointer refers into `value` and lives only as long
// as it does.
const std::string* string_of(const json::Value* value) {
    return value != nullptr && value->kind == json::Value::Kind::String ? &value->text : nullptr;
}

// The application path one "app" artifact of a cask names, unmapped.
std::optional<std::string> artifact_app_path(const json::Value& artifact) {
    const json::Value* apps = member(artifact, "app");
    if (apps == nullptr || apps->kind != json::Value::Kind::Array) return std::nullopt;
    std::optional<std::string> text;
    // An absolute "target" on the artifact wins; otherwise the "app" list is walked from its last
    // element backwards, taking the first plain string or object "target" found.
    if (const std::string* target = string_of(member(artifact, "target"));
        target && target->starts_with('/')) {
        text = *target;
    } else {
        for (auto it = apps->elements.rbegin(); it != apps->elements.rend() && !text; ++it) {
            if (const std::string* plain = string_of(&*it)) {
                text = *plain;
            } else if (const std::string* target = string_of(member(*it, "target"))) {
                text = *target;
            }
        }
    }
    if (!text || text->empty()) return std::nullopt;
    std::string path;
    // A relative text keeps only its last name under "/Applications": "Sub/Editor.app" gives
    // "/Applications/Editor.app". The names "." and ".." are refused, so no path leaves that
    // folder.
    if (text->starts_with('/')) {
        path = *text;
    } else {
        const std::string_view name = last_name(*text);
        if (name.empty() || name == "." || name == "..") return std::nullopt;
        path = join_path("/Applications", name);
    }
    // A path whose last name lacks ".app" is dropped, whichever way it was built.
    if (!last_name(path).ends_with(".app")) return std::nullopt;
    return path;
}

std::vector<std::optional<std::string>> dates_of_batch(const std::vector<std::string>& batch,
                                                       const CancelFlag& cancel) {
    // "-plist -" makes mdls write one plist to stdout with one dictionary per path, in argument
    // order.
    std::vector<std::string> args{"-plist", "-", "-name", std::string(kLastUsedKey)};
    args.insert(args.end(), batch.begin(), batch.end());
    auto output = process::run_tool_by_name(platform::system_tool_path(platform::SystemTool::Mdls),
                                            args, process::kSpotlightTimeoutSeconds, cancel);
    std::optional<fsutil::PlistValue> plist;
    if (output && output->success()) plist = fsutil::parse_plist(output->stdout_text);
    std::vector<const fsutil::PlistValue*> answers;
    if (plist) {
        // An array is used only when it holds exactly one answer per path, so answers line up with
        // the batch by index. A single path may come back as a bare dictionary.
        if (const fsutil::PlistArray* list = plist->as_array();
            list && list->size() == batch.size()) {
            for (const fsutil::PlistValue& each : *list) answers.push_back(&each);
        } else if (plist->as_dict() != nullptr && batch.size() == 1) {
            answers.push_back(&*plist);
        }
    }
    // A failed run, unparsable output or a count mismatch sends the whole batch to
    // `spotlight_date`; an empty batch goes there too.
    if (answers.size() != batch.size() || batch.empty())
        return process::spotlight_date(batch, kLastUsedKey, cancel);
    std::vector<std::optional<std::string>> dates;
    for (const fsutil::PlistValue* answer : answers) {
        std::optional<std::string> date;
        if (const fsutil::PlistValue* value = answer->find(kLastUsedKey)) {
            if (const auto* when = std::get_if<fsutil::PlistDate>(&value->value);
                when && when->unix_seconds > 0) {
                date = fsutil::unix_to_rfc3339(when->unix_seconds);
            }
        }
        dates.push_back(std::move(date));
    }
    return dates;
}

// One of `executables` lies in the Contents folder of the bundle at `listed`.
bool runs_below(const std::string& listed, std::span<const std::string> executables) {
    // The "/Contents/" suffix keeps "/Applications/Foo.app" from claiming programs of
    // "/Applications/Foo.apple"; the test is byte-wise and case counts.
    const std::string prefix = listed + "/Contents/";
    return std::any_of(executables.begin(), executables.end(),
                       [&](const std::string& each) { return each.starts_with(prefix); });
}

}  // namespace

std::string_view app_source_text(AppSource source) {
    // No range check: `source` must be one of the three enumerators.
    return kSourceTexts[static_cast<std::size_t>(source)];
}

// Two passes, so a key equal by components beats an earlier key that only matches as text with
// case ignored.
std::optional<std::string> CaskAppPaths::token_for(std::string_view path) const {
    for (const auto& [key, token] : entries) {
        if (same_path(key, path)) return token;
    }
    for (const auto& [key, token] : entries) {
        if (ascii_iequal(key, path)) return token;
    }
    return std::nullopt;
}

std::vector<std::string> application_roots(std::string_view home) {
    return {platform::system_location("/Applications"), join_path(home, "Applications")};
}

std::vector<AppBundle> find_app_bundles(std::span<const std::string> folders) {
    std::vector<std::string> candidates;
    for (const std::string& folder : folders) {
        for (std::string& path : fsutil::list_dir(folder)) {
            const std::string_view name = last_name(path);
            // Only first-level names are checked for a leading dot; names inside subfolders are
            // not.
            if (name.starts_with('.')) continue;
            // The extension test runs before `lstat`, so a link named like a bundle at the first
            // level is still a candidate.
            if (has_app_extension(path)) {
                candidates.push_back(std::move(path));
                continue;
            }
            struct stat status {};
            // `lstat` does not follow links: a linked folder is never searched one level down.
            if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
            for (std::string& inner : fsutil::list_dir(path)) {
                if (has_app_extension(inner)) candidates.push_back(std::move(inner));
            }
        }
    }
    // Duplicates can be removed by `std::unique` only when they sit next to each other, which this
    // sort sets up; the sort is stable.
    std::stable_sort(candidates.begin(), candidates.end(), component_less);
    candidates.erase(
        std::unique(candidates.begin(), candidates.end(),
                    [](const std::string& a, const std::string& b) { return same_path(a, b); }),
        candidates.end());
    // One slot per candidate, filled on the general pool, gathered in order afterwards.
    std::vector<std::optional<AppBundle>> slots(candidates.size());
    // Each index writes only its own slot, so no lock is needed; a bundle that `read_app_bundle`
    // cannot read stays empty and is dropped below.
    tbb::parallel_for(std::size_t{0}, candidates.size(),
                      [&](std::size_t i) { slots[i] = read_app_bundle(candidates[i]); });
    std::vector<AppBundle> bundles;
    for (auto& slot : slots) {
        if (slot) bundles.push_back(std::move(*slot));
    }
    return bundles;
}

std::vector<LibraryApp> list_library_apps(std::span<const std::string> folders) {
    std::vector<LibraryApp> apps;
    for (const AppBundle& bundle : find_app_bundles(folders))
        apps.push_back(library_app_entry(bundle));
    return apps;
}

std::vector<std::string> running_app_executables() {
    return process::running_executables();
}

bool is_bundle_running(std::string_view bundle_path, std::span<const std::string> executables) {
    // The process list may name programs by their resolved paths: a bundle reached through a
    // linked folder is compared in that form too.
    return runs_below(platform::listed_program_path(bundle_path), executables);
}

bool is_bundle_in_use(std::string_view bundle_path, std::span<const std::string> executables) {
    return runs_below(platform::running_program_path(bundle_path), executables);
}

CaskAppPaths cask_app_paths(std::string_view report) {
    CaskAppPaths paths;
    auto root = json::parse(report);
    // Anything that is not an object with a "casks" array yields an empty map, not an error.
    if (!root || root->kind != json::Value::Kind::Object) return paths;
    const json::Value* casks = member(*root, "casks");
    if (casks == nullptr || casks->kind != json::Value::Kind::Array) return paths;
    for (const json::Value& cask : casks->elements) {
        const std::string* token = string_of(member(cask, "token"));
        const json::Value* artifacts = member(cask, "artifacts");
        // A cask without a string token or an artifacts array is skipped.
        if (token == nullptr || artifacts == nullptr || artifacts->kind != json::Value::Kind::Array)
            continue;
        for (const json::Value& artifact : artifacts->elements) {
            auto path = artifact_app_path(artifact);
            if (!path) continue;
            // Homebrew names real locations; the bundles are listed through the system layer.
            std::string key = platform::system_location(*path);
            // The first cask in report order that names a path keeps it; later ones naming the
            // same path are ignored.
            const bool taken =
                std::any_of(paths.entries.begin(), paths.entries.end(),
                            [&](const auto& entry) { return same_path(entry.first, key); });
            if (!taken) paths.entries.emplace_back(std::move(key), *token);
        }
    }
    return paths;
}

std::vector<std::optional<std::string>> last_opened_dates(const std::vector<std::string>& paths,
                                                          const CancelFlag& cancel) {
    std::vector<std::optional<std::string>> dates;
    dates.reserve(paths.size());
    // 250 paths are asked as [0,100), [100,200) and [200,250).
    for (std::size_t start = 0; start < paths.size(); start += kDateBatch) {
        const std::size_t end = std::min(paths.size(), start + kDateBatch);
        const std::vector<std::string> batch(paths.begin() + static_cast<std::ptrdiff_t>(start),
                                             paths.begin() + static_cast<std::ptrdiff_t>(end));
        auto answers = dates_of_batch(batch, cancel);
        // Pads a short answer with nothing, or trims a long one, so `dates` stays aligned with
        // `paths` by index.
        answers.resize(batch.size());
        for (auto& each : answers) dates.push_back(std::move(each));
    }
    return dates;
}

Result<AppsList> list_apps(std::string_view home, const ProgressHandle& progress) {
    progress.phase("listing");
    const std::vector<std::string> roots = application_roots(home);
    const std::vector<AppBundle> bundles = find_app_bundles(roots);
    // `TRY` returns the cancelled error at once when the job has been stopped.
    TRY(progress.check_cancelled());

    CaskAppPaths casks;
    // The listing's tools only read: a stop ends the one under way.
    if (auto brew =
            process::run_tool_by_name("brew", {"info", "--cask", "--json=v2", "--installed"},
                                      kBrewTimeoutSeconds, progress.cancel_flag());
        brew && brew->success()) {
        casks = cask_app_paths(brew->stdout_text);
    }
    TRY(progress.check_cancelled());
    const std::vector<std::string> running = running_app_executables();
    const fsutil::SafetyContext context = fsutil::SafetyContext::for_home(home);

    std::vector<std::string> paths;
    paths.reserve(bundles.size());
    for (const AppBundle& bundle : bundles) paths.push_back(bundle.path);
    // `sizes[i]` and `dates[i]` are read below by bundle index, matching `paths` built from
    // `bundles` in order.
    const std::vector<fsutil::TreeSize> sizes = fsutil::run_parallel_measure(paths, progress);
    TRY(progress.check_cancelled());

    progress.phase("reading last opened dates");
    const std::vector<std::optional<std::string>> dates =
        last_opened_dates(paths, progress.cancel_flag());
    TRY(progress.check_cancelled());

    AppsList list;
    for (std::size_t i = 0; i < bundles.size(); ++i) {
        const AppBundle& bundle = bundles[i];
        InstalledApp app;
        // The bytes, as listed: a stand-in for a bad byte would name a look-alike, or nothing.
        app.path = bundle.path;
        app.name = bundle.file_stem;
        app.bundle_id = bundle.bundle_id;
        app.version = bundle.short_version;
        app.category = bundle.category;
        app.bytes = sizes[i].bytes;
        app.last_used_at = dates[i];
        app.homebrew_token = casks.token_for(bundle.path);
        // A Homebrew token outranks an App Store receipt, which outranks Other.
        app.source = app.homebrew_token         ? AppSource::Homebrew
                     : bundle.has_store_receipt ? AppSource::AppStore
                                                : AppSource::Other;
        app.is_running = is_bundle_running(bundle.path, running);
        // The "com.apple." prefix is tested in ASCII lower case, so identifier case does not
        // matter.
        app.is_apple_app =
            bundle.bundle_id && ascii_lower(*bundle.bundle_id).starts_with("com.apple.");
        // This application and system bundles are never offered for uninstall and skip the guard;
        // every other bundle is asked of `check_removable` in the user-chosen scope.
        if (bundle.bundle_id && ascii_iequal(*bundle.bundle_id, kOwnBundleId)) {
            app.can_uninstall = false;
        } else if (bundle.is_system) {
            app.can_uninstall = false;
        } else {
            app.can_uninstall =
                fsutil::check_removable(context, bundle.path, RemovalScope::UserChosen).has_value();
        }
        list.total_bytes += app.bytes;
        list.apps.push_back(std::move(app));
    }
    // Stable, so bundles of equal size keep the component path order they came in.
    std::stable_sort(
        list.apps.begin(), list.apps.end(),
        [](const InstalledApp& a, const InstalledApp& b) { return a.bytes > b.bytes; });
    // The final event reports the row count as both done and total, with the summed bytes.
    progress.emit({"done", list.apps.size(), list.apps.size(), list.total_bytes, std::nullopt});
    return list;
}

}  // namespace vantorel::apps
