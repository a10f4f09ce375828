/*
 * Measures one junk rule and returns its items, sizes and notes. `measure_junk_rule` chooses the
 * way to measure from `rule.measure`. Path rules match home-relative glob patterns, drop links and
 * anything the removal guard refuses, and measure what is left in parallel. `describe_junk_items`
 * then names each item and adds details read from property lists or folder names. Screenshot rules
 * list the capture folder, which is set by `screenshot_settings`, and keep named files past an
 * age. Trash rules take one summary. Every result passes through `make_rule_result`, which orders
 * the items largest first.
 */
#include "junk/measure.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "base/paths.h"
#include "base/text.h"
#include "fsutil/dates.h"
#include "fsutil/folders.h"
#include "fsutil/glob.h"
#include "junk/tools.h"
#include "platform/env.h"
#include "platform/home_rows.h"
#include "platform/words.h"
#include "process/runner.h"

namespace vantorel::junk {
namespace {

// Joined to the home folder to decide whether screenshots live in iCloud Drive.
constexpr std::string_view kIcloudDrive = "Library/Mobile Documents/com~apple~CloudDocs";
// The length of the lowercase suffix that `derived_data_name` strips after the last dash.
constexpr std::size_t kDerivedDataHashLength = 28;
// The time limit in seconds for each `defaults read`, so a hung tool cannot stall the scan.
constexpr std::uint64_t kDefaultsTimeoutSeconds = 5;

// Returns nothing when the key gives no string or the string is only white space, so callers never
// show an empty name or detail.
std::optional<std::string> trimmed_string(const fsutil::PlistValue& dict, std::string_view key) {
    const std::string* text = dict.string_at(key);
    if (text == nullptr) return std::nullopt;
    const std::string_view trimmed = trim_unicode(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The dictionary of the property list `file`, or nothing when it is missing, unreadable or
// not a dictionary.
std::optional<fsutil::PlistValue> read_dict(const std::string& file) {
    auto value = fsutil::read_plist_file(file);
    if (!value || value->as_dict() == nullptr) return std::nullopt;
    return std::move(*value);
}

// The three shared caches get fixed names because they belong to no single project. Any other
// folder is named without its hash suffix, and its detail is the `WorkspacePath` from its
// info.plist, shortened with `~`.
void describe_derived_data(JunkItem& item, const std::string& path,
                           const JunkScanContext& context) {
    const std::string_view name = last_name(path);
    if (name == "ModuleCache.noindex" || name == "SymbolCache.noindex" ||
        name == "CompilationCache.noindex") {
        item.name = name == "ModuleCache.noindex"   ? "Module cache"
                    : name == "SymbolCache.noindex" ? "Symbol cache"
                                                    : "Compilation cache";
        item.detail = "Shared by every project";
        return;
    }
    item.name = derived_data_name(lossy_utf8(name));
    if (const auto info = read_dict(join_path(path, "info.plist")))
        if (const auto workspace = trimmed_string(*info, "WorkspacePath"))
            item.detail = tilde_path(*workspace, context.home);
}

// The name comes from `Name`. The detail is "Version V (B)" when both version strings exist and
// "Version V" when only the short version exists; a build number alone gives no detail.
// `CreationDate` replaces the measured modification time.
void describe_archive(JunkItem& item, const std::string& path) {
    const auto info = read_dict(join_path(path, "Info.plist"));
    if (!info) return;
    if (const auto name = trimmed_string(*info, "Name")) item.name = *name;
    if (const fsutil::PlistValue* app = info->find("ApplicationProperties");
        app != nullptr && app->as_dict() != nullptr) {
        const auto version = trimmed_string(*app, "CFBundleShortVersionString");
        const auto build = trimmed_string(*app, "CFBundleVersion");
        if (version && build)
            item.detail = "Version " + *version + " (" + *build + ")";
        else if (version)
            item.detail = "Version " + *version;
    }
    if (auto created = plist_date_text(*info, "CreationDate"))
        item.modified_at = std::move(created);
}

// The detail joins the product name and "iOS " plus the version with a middle dot, for example "P
// · iOS V", or shows whichever one exists. `Last Backup Date` replaces the measured modification
// time.
void describe_backup(JunkItem& item, const std::string& path) {
    const auto info = read_dict(join_path(path, "Info.plist"));
    if (!info) return;
    if (const auto name = trimmed_string(*info, "Device Name")) item.name = *name;
    std::vector<std::string> parts;
    if (auto product = trimmed_string(*info, "Product Name")) parts.push_back(std::move(*product));
    if (const auto version = trimmed_string(*info, "Product Version"))
        parts.push_back("iOS " + *version);
    if (!parts.empty()) {
        std::string detail = parts[0];
        for (std::size_t i = 1; i < parts.size(); ++i) detail += " \u00b7 " + parts[i];
        item.detail = std::move(detail);
    }
    if (auto last = plist_date_text(*info, "Last Backup Date")) item.modified_at = std::move(last);
}

// The detail comes from the parent folder's name. The comparison `parent == path` stops at a root
// whose parent is itself.
void describe_device_support(JunkItem& item, const std::string& path) {
    const std::string parent = parent_of(path);
    const std::string_view parent_name = last_name(parent);
    if (parent_name.empty() || parent == path) return;
    std::string_view rest = parent_name;
    constexpr std::string_view kSuffix = "DeviceSupport";
    while (rest.ends_with(kSuffix)) rest.remove_suffix(kSuffix.size());
    rest = trim_unicode(rest);
    if (!rest.empty()) item.detail = lossy_utf8(rest);
}

// The item is named after its alphabetically first entry that is not hidden, and the detail counts
// the rest. Three entries give "and 2 more". With no visible entries, the label set earlier stays.
void describe_mail_download(JunkItem& item, const std::string& path) {
    std::vector<std::string> names;
    for (const std::string& entry : fsutil::list_dir(path)) {
        const std::string_view name = last_name(entry);
        if (name.empty() || name.front() == '.') continue;
        names.emplace_back(name);
    }
    if (names.empty()) return;
    // This sorts by byte order, so upper-case names come before lower-case ones.
    std::sort(names.begin(), names.end());
    item.name = lossy_utf8(names.front());
    if (names.size() > 1) item.detail = "and " + std::to_string(names.size() - 1) + " more";
}

// Read once per screenshot measure, so every file's age is judged against the same instant.
std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// A scan cancelled before it starts reports `measured = false` with no result, which callers can
// tell apart from a rule that found nothing.
RuleOutcome measure_junk_rule(const JunkRule& rule, const JunkScanContext& context,
                              const fsutil::SafetyContext& safety, const ProgressHandle& progress) {
    if (progress.is_cancelled())
        return {.result = std::nullopt, .unreadable = 0, .measured = false};
    switch (rule.measure) {
        case JunkMeasure::Paths: {
            const std::vector<JunkPath> patterns = rule_paths(rule);
            return measure_rule_paths(rule, patterns, rule.listing, context, safety, progress);
        }
        case JunkMeasure::Tool:
            return measure_tool_rule(rule, context, safety, progress);
        case JunkMeasure::Screenshots:
            return measure_old_screenshots(rule, context, safety, progress, now_seconds());
        case JunkMeasure::Trash:
            return measure_junk_trash(rule, context, progress);
    }
    // Reached only for a `measure` value outside the named cases, and returns an empty outcome.
    return {};
}

// Each pattern is split into a base folder and a rest that is globbed. A path matched by several
// patterns is kept once, with the label of the first pattern in order.
std::vector<FoundPath> collect_rule_paths(std::span<const JunkPath> patterns, std::string_view home,
                                          const fsutil::SafetyContext& safety,
                                          std::uint64_t& unreadable) {
    std::vector<FoundPath> found;
    std::set<std::string> seen;
    for (const JunkPath& pattern : patterns) {
        platform::HomePlace place = platform::home_row_place(home, pattern.path);
        // The base folder (the home folder, or an XDG folder) is joined as bytes and never
        // read as a pattern, so a home named "a*b" matches only itself.
        place.base = normalize_path(place.base);
        const std::string prefix = fsutil::glob_literal_prefix(place.rest);
        const std::string literal_root =
            prefix.empty() ? place.base : join_path(place.base, prefix);
        // An existing folder at the literal root that cannot be opened counts once as unreadable,
        // and its pattern is skipped instead of globbed. A missing root counts nothing.
        if (is_unlistable_folder(literal_root)) {
            ++unreadable;
            continue;
        }
        for (std::string& path : fsutil::glob_paths(place.base, place.rest)) {
            struct stat st {};
            // A path that vanished between the glob and `lstat` is dropped silently.
            if (::lstat(path.c_str(), &st) != 0) continue;
            // Safety: a link is never offered (removing it would not free what it points to,
            // and measuring through it would count another place), and every path must pass
            // the guard as the program's own choice.
            if (S_ISLNK(st.st_mode)) continue;
            if (!fsutil::check_removable(safety, path, RemovalScope::Automated)) continue;
            if (!seen.insert(path).second) continue;
            found.push_back({std::move(path), pattern.label});
        }
    }
    return found;
}

// Paths and sizes stay index-aligned from here into `describe_junk_items`. The unreadable count
// reaches the caller even when nothing was found.
RuleOutcome measure_rule_paths(const JunkRule& rule, std::span<const JunkPath> patterns,
                               JunkListing listing, const JunkScanContext& context,
                               const fsutil::SafetyContext& safety,
                               const ProgressHandle& progress) {
    RuleOutcome outcome;
    const std::vector<FoundPath> found =
        collect_rule_paths(patterns, context.home, safety, outcome.unreadable);
    if (found.empty()) return outcome;
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (const FoundPath& f : found) paths.push_back(f.path);
    // A matched folder that is a link holds none of what the rule clears: never offered.
    const std::vector<fsutil::TreeSize> sizes =
        fsutil::run_parallel_measure(paths, progress, fsutil::RootLink::HoldsNothing);
    std::vector<JunkItem> items = describe_junk_items(found, sizes, listing, context);
    // When every match held no file, the rule reports no result, not an empty one.
    if (items.empty()) return outcome;
    outcome.result = make_rule_result(rule, JunkRuleKind::Paths, std::move(items));
    return outcome;
}

// `found` and `sizes` are walked in step and stop at the shorter of the two. A pattern's label
// takes the place of the path's display name, and the listing kind may then rewrite the name, add
// a detail or replace the date.
std::vector<JunkItem> describe_junk_items(std::span<const FoundPath> found,
                                          std::span<const fsutil::TreeSize> sizes,
                                          JunkListing listing, const JunkScanContext& context) {
    std::vector<JunkItem> items;
    for (std::size_t i = 0; i < found.size() && i < sizes.size(); ++i) {
        const fsutil::TreeSize& size = sizes[i];
        // Folders alone take blocks too, but a path that holds no file is nothing to clear.
        if (size.files == 0 || size.bytes == 0) continue;
        const std::string& path = found[i].path;
        JunkItem item;
        item.id = std::string(path);
        item.path = item.id;
        item.name = found[i].label ? std::string(*found[i].label) : path_display_name(path);
        item.bytes = size.bytes;
        if (size.modified) item.modified_at = fsutil::unix_to_rfc3339(*size.modified);
        switch (listing) {
            case JunkListing::Plain:
                break;
            case JunkListing::XcodeDerivedData:
                describe_derived_data(item, path, context);
                break;
            case JunkListing::XcodeArchives:
                describe_archive(item, path);
                break;
            case JunkListing::IosBackups:
                describe_backup(item, path);
                break;
            case JunkListing::DeviceSupport:
                describe_device_support(item, path);
                break;
            case JunkListing::MailDownloads:
                describe_mail_download(item, path);
                break;
        }
        items.push_back(std::move(item));
    }
    return items;
}

// The sort is stable, so items of equal size keep the order in which they were found. The total is
// summed before the items are moved into the result.
JunkRuleResult make_rule_result(const JunkRule& rule, JunkRuleKind kind,
                                std::vector<JunkItem> items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const JunkItem& a, const JunkItem& b) { return a.bytes > b.bytes; });
    JunkRuleResult result;
    result.rule = &rule;
    result.kind = kind;
    for (const JunkItem& item : items) result.total_bytes += item.bytes;
    result.items = std::move(items);
    return result;
}

// Runs `defaults read com.apple.screencapture <key>`. A failed launch, an unsuccessful exit or
// empty output gives nothing.
std::optional<std::string> read_screencapture_default(std::string_view key) {
    const std::string program = platform::system_tool_path(platform::SystemTool::Defaults);
    const auto run = process::run_tool_by_name(
        program, {"read", "com.apple.screencapture", std::string(key)}, kDefaultsTimeoutSeconds);
    if (!run || !run->success()) return std::nullopt;
    const std::string_view text = trim_unicode(run->stdout_text);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// A location of "~/Shots" becomes home/Shots. A location that is still not absolute after this, or
// no location at all, falls back to home/Desktop. A custom capture name is added as one more
// prefix, with a trailing space like the built-in ones.
ScreenshotSettings screenshot_settings(std::string_view home) {
    ScreenshotSettings settings;
    std::optional<std::string> location = read_screencapture_default("location");
    if (location && location->starts_with("~/"))
        location = join_path(home, std::string_view(*location).substr(2));
    settings.folder =
        location && location->starts_with("/") ? *location : join_path(home, "Desktop");
    settings.prefixes = {"Screenshot ", "Screen Shot ", "Screen Recording "};
    if (const auto name = read_screencapture_default("name"))
        settings.prefixes.push_back(*name + " ");
    return settings;
}

// The prefix check on the name runs first, so most files are refused before any `lstat`. Only
// regular files pass, which leaves out links and folders.
std::optional<Screenshot> next_old_screenshot(std::string_view path,
                                              const ScreenshotSettings& capture,
                                              const fsutil::SafetyContext& safety,
                                              std::int64_t now) {
    const std::string name = path_display_name(path);
    const bool named = std::any_of(capture.prefixes.begin(), capture.prefixes.end(),
                                   [&](const std::string& p) { return name.starts_with(p); });
    if (!named) return std::nullopt;
    const std::string file(path);
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const std::int64_t modified = st.st_mtim.tv_sec;
    // Age is counted in whole days. A file modified 3 days and 23 hours ago is 3 days old, and a
    // modification time ahead of `now` counts as age 0.
    const std::int64_t age_days = now > modified ? (now - modified) / 86'400 : 0;
    if (age_days < kOldScreenshotDays) return std::nullopt;
    // Safety: every screenshot offered passes the guard as the program's own choice.
    if (!fsutil::check_removable(safety, file, RemovalScope::Automated)) return std::nullopt;
    return Screenshot{file, modified};
}

// Screenshots of zero bytes are left out. The date shown is the `lstat` modification time kept in
// `Screenshot`.
std::vector<JunkItem> make_junk_items(std::span<const Screenshot> shots,
                                      std::span<const fsutil::TreeSize> sizes) {
    std::vector<JunkItem> items;
    for (std::size_t i = 0; i < shots.size() && i < sizes.size(); ++i) {
        if (sizes[i].bytes == 0) continue;
        JunkItem item;
        item.id = std::string(shots[i].path);
        item.path = item.id;
        item.name = path_display_name(shots[i].path);
        item.bytes = sizes[i].bytes;
        item.modified_at = fsutil::unix_to_rfc3339(shots[i].modified);
        items.push_back(std::move(item));
    }
    return items;
}

// The folder syncs when it lies under iCloud Drive, or when it sits directly in the home folder
// and iCloud Drive holds an entry of the same name, as a synced Desktop does.
std::string screenshot_note(std::string_view folder, std::string_view home) {
    const std::string shown = lossy_utf8(tilde_path(folder, home));
    const std::string cloud = join_path(home, kIcloudDrive);
    bool syncs = is_under_normalized(normalize_path(folder), normalize_path(cloud));
    if (!syncs && same_path(parent_of(normalize_path(folder)), home)) {
        const std::string twin = join_path(cloud, last_name(folder));
        struct stat st {};
        syncs = ::lstat(twin.c_str(), &st) == 0;
    }
    if (syncs)
        return "From " + shown +
               ", which syncs with iCloud: removing them removes them on every device.";
    return "From " + shown;
}

// A capture folder that exists but cannot be opened counts once as unreadable. A missing folder
// yields no result and no unreadable count.
RuleOutcome measure_old_screenshots(const JunkRule& rule, const JunkScanContext& context,
                                    const fsutil::SafetyContext& safety,
                                    const ProgressHandle& progress, std::int64_t now) {
    RuleOutcome outcome;
    const std::string& folder = context.capture.folder;
    if (is_unlistable_folder(folder)) {
        outcome.unreadable = 1;
        return outcome;
    }
    std::vector<Screenshot> shots;
    for (const std::string& entry : fsutil::list_dir(folder))
        if (auto shot = next_old_screenshot(entry, context.capture, safety, now))
            shots.push_back(std::move(*shot));
    if (shots.empty()) return outcome;
    std::vector<std::string> paths;
    for (const Screenshot& shot : shots) paths.push_back(shot.path);
    const std::vector<fsutil::TreeSize> sizes = fsutil::run_parallel_measure(paths, progress);
    std::vector<JunkItem> items = make_junk_items(shots, sizes);
    if (items.empty()) return outcome;
    outcome.result = make_rule_result(rule, JunkRuleKind::Paths, std::move(items));
    outcome.result->note = screenshot_note(folder, context.home);
    return outcome;
}

// A Trash that is readable and empty gives no result. Otherwise the result carries no items, only
// the summary's byte total.
RuleOutcome measure_junk_trash(const JunkRule& rule, const JunkScanContext& context,
                               const ProgressHandle& progress) {
    RuleOutcome outcome;
    const fsutil::TrashSummary trash = fsutil::measure_trash(context.home, progress);
    if (trash.readable && trash.bytes == 0) return outcome;
    outcome.result = make_rule_result(rule, JunkRuleKind::Trash, {});
    outcome.result->total_bytes = trash.bytes;
    if (!trash.readable) {
        // A link in place of one of the Trash's folders is no refusal of the system: the note
        // says so, and no private location is counted.
        outcome.result->note =
            trash.reason.empty() ? std::string(platform::words().trash_unreadable) : trash.reason;
        // Only an unreadable Trash with no stated reason counts as unreadable. A stated reason
        // becomes the note and counts nothing.
        outcome.unreadable = trash.reason.empty() ? 1 : 0;
    }
    return outcome;
}

// True only for an existing directory, reached through links by `stat`, that `opendir` refuses. A
// missing path, a non-directory or a name with an embedded NUL gives false.
bool is_unlistable_folder(std::string_view path) {
    const std::string folder(path);
    struct stat st {};
    if (folder.find('\0') != std::string::npos || ::stat(folder.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode))
        return false;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return true;
    ::closedir(dir);
    return false;
}

// With home "/u/a", "/u/a/Desktop" becomes "~/Desktop". "/u/a" and "/u/a/" stay as they are,
// because the path must be longer than home plus one. "/u/ab" also stays, because the slash check
// rejects it.
std::string tilde_path(std::string_view path, std::string_view home) {
    if (!home.empty() && path.size() > home.size() + 1 && path.starts_with(home) &&
        path[home.size()] == '/')
        return "~" + std::string(path.substr(home.size()));
    return std::string(path);
}

// Only a date value after the Unix epoch is turned into text. A missing key, another kind of value
// or a date at or before the epoch gives nothing.
std::optional<std::string> plist_date_text(const fsutil::PlistValue& dict, std::string_view key) {
    const fsutil::PlistValue* value = dict.find(key);
    if (value == nullptr) return std::nullopt;
    const auto* date = std::get_if<fsutil::PlistDate>(&value->value);
    if (date == nullptr || date->unix_seconds <= 0) return std::nullopt;
    return fsutil::unix_to_rfc3339(date->unix_seconds);
}

// "MyApp-" followed by 28 lowercase letters gives "MyApp". A suffix of another length, or one
// holding digits or capitals, keeps the whole name.
std::string derived_data_name(std::string_view folder_name) {
    const std::size_t dash = folder_name.rfind('-');
    if (dash == std::string_view::npos) return std::string(folder_name);
    const std::string_view hash = folder_name.substr(dash + 1);
    const bool hashed =
        hash.size() == kDerivedDataHashLength &&
        std::all_of(hash.begin(), hash.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    return std::string(hashed ? folder_name.substr(0, dash) : folder_name);
}

}  // namespace vantorel::junk
