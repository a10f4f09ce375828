/*
 * Scans one package manager. It detects the manager, builds storage folder patterns from the
 * location tables and from the manager's own tool, reads those folders into described entries,
 * takes the manager's own listing, and merges the two so each folder appears once. When measuring,
 * it sizes every path and totals the unique bytes. collect drives this: the version probe, the
 * listing and the tool's folder questions run on threads beside the folder reading, and all are
 * joined before the result is assembled. One MeasuredPaths map per scan makes sure each path is
 * measured only once, and scan_manager_job adds each manager's result to atomic counters shared
 * with the other jobs.
 */
#include "packages/scan.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <future>
#include <set>
#include <span>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "base/paths.h"
#include "base/text.h"
#include "fsutil/glob.h"
#include "fsutil/measure.h"
#include "packages/describe.h"
#include "packages/list_homebrew.h"
#include "packages/list_node.h"
#include "packages/list_python.h"
#include "packages/list_simulators.h"
#include "packages/list_toolchains.h"
#include "packages/list_versions.h"
#include "packages/listing.h"
#include "packages/locations.h"
#include "packages/probes.h"
#include "packages/uninstall.h"
#include "platform/env.h"
#include "platform/home_rows.h"
#include "platform/resolve.h"
#include "process/runner.h"
#include "shell_env/tool_path.h"

namespace vantorel::packages {

namespace {

// The managers' own listers; every manager lists nothing until its lister is added.
Result<std::vector<PackageEntry>> list_none(const ManagerEntry&, const ScanContext&) {
    // An empty success rather than an error, so list_packages can call any table slot without
    // checking for a missing lister.
    return std::vector<PackageEntry>{};
}

using Lister = Result<std::vector<PackageEntry>> (*)(const ManagerEntry&, const ScanContext&);

// Built at compile time: every slot starts as list_none and each manager with a lister overwrites
// only its own slot through index_of.
constexpr std::array<Lister, kManagerCount> kListTable = [] {
    std::array<Lister, kManagerCount> table{};
    table.fill(&list_none);
    table[index_of(ManagerId::Homebrew)] = &list_homebrew;
    table[index_of(ManagerId::Pyenv)] = &list_pyenv;
    table[index_of(ManagerId::Rustup)] = &list_rustup;
    table[index_of(ManagerId::Cargo)] = &list_cargo;
    table[index_of(ManagerId::Gem)] = &list_gem;
    table[index_of(ManagerId::Rbenv)] = &list_rbenv;
    table[index_of(ManagerId::Asdf)] = &list_asdf;
    table[index_of(ManagerId::Mise)] = &list_mise;
    table[index_of(ManagerId::Go)] = &list_go;
    table[index_of(ManagerId::Deno)] = &list_deno;
    table[index_of(ManagerId::Java)] = &list_java;
    table[index_of(ManagerId::Simulators)] = &list_simulators;
    table[index_of(ManagerId::Npm)] = &list_npm;
    table[index_of(ManagerId::Pnpm)] = &list_pnpm;
    table[index_of(ManagerId::Yarn)] = &list_yarn;
    table[index_of(ManagerId::Bun)] = &list_bun;
    table[index_of(ManagerId::Nvm)] = &list_nvm;
    table[index_of(ManagerId::Fnm)] = &list_fnm;
    table[index_of(ManagerId::Volta)] = &list_volta;
    table[index_of(ManagerId::N)] = &list_n;
    table[index_of(ManagerId::Pipx)] = &list_pipx;
    table[index_of(ManagerId::Uv)] = &list_uv;
    table[index_of(ManagerId::Pip)] = &list_pip;
    return table;
}();

// Extracts the size text from Homebrew's summary line, for example "==> This operation would free
// approximately 1.2GB of disk space." yields "1.2GB". A line lacking the exact prefix, or having
// the prefix but no suffix, yields nothing.
std::optional<std::string> cleanup_size_text(std::string_view line) {
    constexpr std::string_view kPrefix = "==> This operation would free approximately ";
    constexpr std::string_view kSuffix = " of disk space.";
    line = trim_unicode(line);
    if (!line.starts_with(kPrefix)) return std::nullopt;
    line.remove_prefix(kPrefix.size());
    const std::size_t end = line.find(kSuffix);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(trim_unicode(line.substr(0, end)));
}

// Splits at the first ASCII letter: what comes before is the number with commas dropped, what
// follows is the unit. For example "1,234.5MB" gives 1234.5 and "MB", so 1234.5 × 1048576 rounds
// to 1294467072 bytes.
std::optional<std::uint64_t> parse_size_text(std::string_view size) {
    std::size_t split = 0;
    // With no letter at all, split reaches the end and the unit is empty, which matches no entry
    // in kUnits.
    while (split < size.size() && !((size[split] >= 'a' && size[split] <= 'z') ||
                                    (size[split] >= 'A' && size[split] <= 'Z')))
        ++split;
    std::string number;
    for (char c : trim_unicode(size.substr(0, split)))
        if (c != ',') number.push_back(c);
    const std::string_view unit = trim_unicode(size.substr(split));
    double value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The whole number text must parse, so an empty number, trailing characters or an out-of-range
    // value give nothing.
    if (number.empty() || error != std::errc{} || end != number.data() + number.size())
        return std::nullopt;
    // Units are binary multiples and compared case-sensitively, so "mb" or "KiB" are rejected.
    constexpr std::array<std::pair<std::string_view, double>, 5> kUnits{{
        {"B", 1.0},
        {"KB", 1024.0},
        {"MB", 1048576.0},
        {"GB", 1073741824.0},
        {"TB", 1099511627776.0},
    }};
    for (const auto& [name, factor] : kUnits)
        if (unit == name) return static_cast<std::uint64_t>(std::llround(value * factor));
    return std::nullopt;
}

// Runs `work` on a thread of its own, or when the system refuses one, when the answer is asked.
template <typename Work>
auto run_beside(Work work) {
    // The deferred fallback runs nothing until get() is called, so in that case the caller's own
    // work and this work happen one after the other rather than together.
    try {
        return std::async(std::launch::async, std::move(work));
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, std::move(work));
    }
}

// The sizes measured so far in one manager's scan, by path as written.
using MeasuredPaths = std::unordered_map<std::string, std::uint64_t>;

// Adds the measured size of each entry's size paths to its `bytes` and measures each
// installation; the size paths are kept. A path already in `known` is not measured again.
void add_measured(std::span<PackageEntry> entries, MeasuredPaths& known,
                  const ProgressHandle& progress) {
    // try_emplace stores a 0 placeholder and reports whether the path is new, so a path repeated
    // here or measured by an earlier call sharing known is queued only once, and known.at below
    // always finds it.
    std::vector<std::string> paths;
    const auto want = [&](const std::string& path) {
        if (known.try_emplace(path, 0).second) paths.push_back(path);
    };
    for (const PackageEntry& entry : entries) {
        for (const std::string& path : entry.size_paths) want(path);
        for (const Installation& copy : entry.installations) want(copy.path);
    }
    if (!paths.empty()) {
        const auto sizes = fsutil::run_parallel_measure(paths, progress);
        // Results are paired with paths by index.
        for (std::size_t i = 0; i < paths.size(); ++i) known[paths[i]] = sizes[i].bytes;
    }
    for (PackageEntry& entry : entries) {
        // bytes is added to rather than set, so a lister's own figure is kept and several size
        // paths sum, while installation sizes are set outright.
        for (const std::string& path : entry.size_paths) entry.bytes += known.at(path);
        for (Installation& copy : entry.installations) copy.bytes = known.at(copy.path);
    }
}

bool is_link(const std::string& path) {
    struct stat info {};
    // lstat looks at the path itself, not its target; a path that cannot be examined counts as not
    // a link.
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// A dry run ("-n"): it only reads, so the scan's cancel ends it.
std::optional<CleanupEstimate> homebrew_cleanup(const std::optional<std::string>& executable,
                                                const CancelFlag& cancel) {
    // A missing executable or a failed run gives no estimate rather than an error.
    if (!executable) return std::nullopt;
    auto run = process::run_named_tool(*executable, {"cleanup", "-n"}, 60, cancel);
    if (!run) return std::nullopt;
    // The two streams are joined with a newline so stdout's last line and stderr's first stay
    // separate lines for the parser.
    return parse_cleanup_estimate(run->stdout_text + "\n" + run->stderr_text);
}

}  // namespace

ScanContext resolve_active_interpreters() {
    ScanContext context;
    // Each name found on the tool path contributes its link-resolved path; unfound or unresolvable
    // names are skipped, so the list holds zero to four paths, possibly one file twice when python
    // and python3 lead to it.
    for (std::string_view tool : {"node", "python3", "python", "ruby"}) {
        auto found = shell_env::find_tool(tool);
        if (!found) continue;
        if (auto real = platform::resolve_links(*found)) context.interpreters.push_back(*real);
    }
    context.home = platform::home_or_no_home();
    struct stat info {};
    // home_owner keeps its default when the home folder cannot be examined.
    if (::stat(context.home.c_str(), &info) == 0) context.home_owner = info.st_uid;
    return context;
}

Result<std::vector<PackageEntry>> list_packages(const ManagerEntry& manager,
                                                const ScanContext& context) {
    auto entries = TRY(kListTable[index_of(manager.id)](manager, context));
    for (PackageEntry& entry : entries) {
        // Only command-removed entries get command text; when no uninstall command can be built,
        // any command the lister set is cleared.
        if (entry.removal != PackageRemoval::Command) continue;
        auto command = uninstall_command(manager, entry);
        entry.command = command ? std::optional(removal_command_text(*command)) : std::nullopt;
    }
    return entries;
}

std::vector<std::string> env_location_roots(const std::string& default_root,
                                            std::string_view variable) {
    // The default root is always at index 0; the variable's folder is added only when set and not
    // the same path.
    std::vector<std::string> roots = {default_root};
    if (auto value = platform::env_folder(variable); value && !same_path(*value, default_root))
        roots.push_back(*value);
    return roots;
}

void expand_pattern(std::vector<LocationPattern>& out, std::string_view root,
                    std::string_view pattern, std::string_view manager_name, LocationKind location,
                    ItemKind item) {
    LocationPattern added;
    // With an empty pattern the display is the root alone; otherwise it is the joined path, made
    // UTF-8 lossily.
    added.display = lossy_utf8(pattern.empty() ? std::string(root) : join_path(root, pattern));
    // The root is matched as written, whatever characters it holds.
    added.root = std::string(root);
    added.pattern = std::string(pattern);
    added.manager_name = std::string(manager_name);
    added.location_kind = location;
    added.item_kind = item;
    out.push_back(std::move(added));
}

namespace {

// The storage patterns of the manager's table rows, those the tool is not asked for.
std::vector<LocationPattern> table_patterns(const ManagerEntry& manager,
                                            const ScanContext& context) {
    std::vector<LocationPattern> out;
    const std::string_view name = manager.name;
    for (const HomeLocationRow& row : kLocationTable) {
        if (row.manager != manager.id) continue;
        // The first prefix in kXdgPrefixes that the row's pattern starts with wins, so that
        // table's order decides between overlapping prefixes.
        const XdgPrefixRow* xdg = nullptr;
        for (const XdgPrefixRow& candidate : kXdgPrefixes) {
            if (row.pattern.starts_with(candidate.prefix)) {
                xdg = &candidate;
                break;
            }
        }
        if (xdg == nullptr) {
            // A row written for the "Library" layout starts where this system keeps it.
            const auto place = platform::home_row_place(context.home, row.pattern);
            expand_pattern(out, place.base, place.rest, name, row.location, row.item);
            continue;
        }
        // A row written in XDG form is read below the home folder and, when the variable
        // names another folder, there too.
        expand_pattern(out, context.home, row.pattern, name, row.location, row.item);
        // Index 0 is the home-based default already added above, so the loop starts at 1; the
        // pattern there has the prefix's characters cut off, e.g. a 6-character prefix ".cache"
        // leaves "/tool" from ".cache/tool".
        auto roots = env_location_roots(join_path(context.home, xdg->prefix), xdg->variable);
        for (std::size_t i = 1; i < roots.size(); ++i)
            expand_pattern(out, roots[i], row.pattern.substr(xdg->prefix.size()), name,
                           row.location, row.item);
    }
    // Each system row gives one pattern under the platform's system location for that row's root.
    for (const SystemLocationRow& row : kSystemLocationTable)
        if (row.manager == manager.id)
            expand_pattern(out, platform::system_location(row.root), row.pattern, name,
                           row.location, row.item);
    for (const EnvLocationRow& row : kEnvLocationTable) {
        if (row.manager != manager.id) continue;
        // The default root is placed like a home row and flattened into one path, so
        // env_location_roots can compare it with the variable's folder.
        const auto place = platform::home_row_place(context.home, row.default_root);
        const std::string default_root =
            place.rest.empty() ? place.base : join_path(place.base, place.rest);
        for (const std::string& root : env_location_roots(default_root, row.variable))
            expand_pattern(out, root, row.pattern, name, row.location, row.item);
    }
    return out;
}

// The storage patterns of the rows the manager's tool is asked for.
std::vector<LocationPattern> tool_patterns(const ManagerEntry& manager, const CancelFlag& cancel,
                                           std::vector<std::string>& errors) {
    std::vector<LocationPattern> out;
    // Without an executable no tool row can be asked, so there are neither patterns nor errors.
    if (!manager.executable) return out;
    const std::string_view name = manager.name;
    // The tool is asked for its folders side by side, each question once; the answers are read
    // in table order.
    struct Asked {
        const ToolLocationRow* row;
        std::vector<std::string> args;
        std::shared_future<Result<std::string>> answer;
    };
    std::vector<Asked> asked;
    for (const ToolLocationRow& row : kToolLocationTable) {
        if (row.manager != manager.id) continue;
        std::vector<std::string> args;
        // Empty argument slots are dropped, so rows that differ only in empty padding count as the
        // same question.
        for (std::string_view argument : row.arguments)
            if (!argument.empty()) args.emplace_back(argument);
        // Rows with equal arguments share one shared_future, so the tool runs once per distinct
        // question while each row still yields its own pattern.
        const auto same =
            std::ranges::find_if(asked, [&](const Asked& a) { return a.args == args; });
        if (same != asked.end()) {
            asked.push_back({&row, args, same->answer});
            continue;
        }
        // The lambda copies program, args and cancel, so the thread does not depend on the loop's
        // locals.
        auto answer = run_beside([program = *manager.executable, args, cancel] {
                          return process::run_tool_checked(program, args, kProbeTimeoutSeconds,
                                                           cancel, process::OutputForm::Bytes);
                      }).share();
        asked.push_back({&row, std::move(args), std::move(answer)});
    }
    for (const Asked& question : asked) {
        // get() blocks until the answer arrives; for a shared question each row reads the same
        // result, so a failure is reported once per row.
        const Result<std::string>& output = question.answer.get();
        if (!output) {
            errors.push_back(output.error().message);
            continue;
        }
        const std::string_view root = trim_unicode(*output);
        // The answer must be non-empty and start with '/'; otherwise the error shows the arguments
        // space-joined, e.g. {"env","ROOT"} as "env ROOT".
        if (root.empty() || !root.starts_with('/')) {
            std::string joined;
            for (const std::string& argument : question.args) {
                if (!joined.empty()) joined.push_back(' ');
                joined.append(argument);
            }
            errors.push_back(
                fmt::format("{} {} did not return an absolute location", manager.name, joined));
            continue;
        }
        const ToolLocationRow& row = *question.row;
        expand_pattern(out, root, row.pattern, name, row.location, row.item);
    }
    return out;
}

}  // namespace

std::vector<LocationPattern> storage_patterns(const ManagerEntry& manager,
                                              const ScanContext& context,
                                              std::vector<std::string>& errors) {
    auto out = table_patterns(manager, context);
    // Table patterns come first; this call waits for all of the tool's answers before returning.
    std::ranges::move(tool_patterns(manager, context.cancel, errors), std::back_inserter(out));
    return out;
}

void measure_package_entries(std::vector<PackageEntry>& entries, const ProgressHandle& progress) {
    // A fresh map, so each path is measured once among these entries; clearing size paths
    // afterwards means a second call adds no further size-path bytes.
    MeasuredPaths known;
    add_measured(entries, known, progress);
    for (PackageEntry& entry : entries) entry.size_paths.clear();
}

std::uint64_t total_unique_bytes(const std::vector<PackageEntry>& entries) {
    std::vector<std::string> references;
    // references keeps every entry's normalized path, duplicates included.
    for (const PackageEntry& entry : entries)
        if (entry.path) references.push_back(normalize_path(*entry.path));
    std::unordered_set<std::string> seen;
    std::uint64_t total = 0;
    // Example: entries /a (10), /a/b (5), /a (7) total 10, because /a/b lies under /a and the
    // second /a is already seen. When a path repeats, only the first occurrence's bytes count.
    for (const PackageEntry& entry : entries) {
        if (!entry.path) {
            total += entry.bytes;
            continue;
        }
        std::string path = normalize_path(*entry.path);
        if (seen.contains(path)) continue;
        const bool inside_another = std::ranges::any_of(references, [&](const std::string& other) {
            return other != path && is_under_normalized(path, other);
        });
        seen.insert(std::move(path));
        if (!inside_another) total += entry.bytes;
    }
    return total;
}

std::optional<CleanupEstimate> parse_cleanup_estimate(std::string_view text) {
    std::uint32_t items = 0;
    std::optional<std::uint64_t> bytes;
    std::size_t start = 0;
    // Using <= lets a last line without a newline, or an empty text, be read once; the break ends
    // the loop after that line.
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.starts_with("Would remove:")) ++items;
        // Only the first size line is kept; if its text fails to parse, bytes stays empty and
        // later size lines are still tried.
        if (!bytes)
            if (auto size = cleanup_size_text(line)) bytes = parse_size_text(*size);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // A size with zero items is still an estimate, items without a size give 0 bytes, and neither
    // gives nothing.
    if (bytes) return CleanupEstimate{*bytes, items};
    if (items != 0) return CleanupEstimate{0, items};
    return std::nullopt;
}

std::vector<PackageEntry> merge_entries(std::vector<PackageEntry> listed,
                                        std::vector<PackageEntry> described) {
    // A folder that the manager's own list already covers is not shown twice.
    std::unordered_set<std::string> covered;
    // Only the listed entries' size paths seed covered; a listed entry with no size paths covers
    // nothing.
    for (const PackageEntry& item : listed)
        for (const std::string& path : item.size_paths)
            covered.insert(normalize_path(canonical_or_same(path)));
    std::vector<PackageEntry> merged = std::move(listed);
    for (PackageEntry& item : described) {
        std::vector<std::string> canonical;
        for (const std::string& path : item.size_paths)
            canonical.push_back(normalize_path(canonical_or_same(path)));
        // One covered path drops the whole described entry. A described entry with no size paths
        // is always kept, and of two described entries sharing a folder the first wins.
        if (std::ranges::any_of(canonical,
                                [&](const std::string& p) { return covered.contains(p); }))
            continue;
        covered.insert(canonical.begin(), canonical.end());
        merged.push_back(std::move(item));
    }
    return merged;
}

namespace {

// `collect_manager`; with `measure`, every kept entry is measured too (size paths emptied), and
// Homebrew's cleanup estimate asked beside the measuring. The folders found are measured while
// the manager's own listing still runs.
std::optional<ManagerEntry> collect(ManagerId id, const ScanContext& context,
                                    const ProgressHandle& progress, bool measure) {
    // detect_pending gives the manager when it was detected and, separately, a pending version run
    // that is started below.
    PendingDetection detected = detect_pending(id, context);
    const bool was_detected = detected.manager.has_value();
    ManagerEntry entry;
    if (detected.manager) {
        entry = std::move(*detected.manager);
    } else {
        entry.id = id;
        entry.name = std::string(display_name(id));
        // Found, if at all, by its folders alone.
        entry.detected = false;
    }

    // The version, the manager's own listing and the reading of its folders run side by side:
    // each mostly waits for the manager's tools. The lister gets its own copy of the detected
    // manager (no lister reads the version).
    std::future<std::optional<std::string>> version;
    // Left invalid when there is no version run; the valid() check further down relies on this.
    if (detected.version_run)
        version = run_beside([run = std::move(*detected.version_run)] {
            return probe_version(run.program, run.args, run.cancel);
        });
    std::future<Result<std::vector<PackageEntry>>> listing;
    // Only a detected manager is listed; an undetected one ends up with described entries only.
    if (was_detected)
        listing =
            run_beside([manager = entry, &context] { return list_packages(manager, context); });

    // The tool is asked for its folders while the table's folders are read (and measured).
    std::vector<std::string> tool_errors;
    // tool_errors is written on that thread and read only after asked.get(), which orders those
    // writes before the read.
    auto asked = run_beside([manager = entry, &context, &tool_errors] {
        return tool_patterns(manager, context.cancel, tool_errors);
    });

    // The key holds the resolved path plus both kinds, so one folder matched by two patterns of
    // the same kinds is read once, while the same folder under other kinds is read again.
    struct Seen {
        std::string path;
        LocationKind location;
        ItemKind item;
        bool operator<(const Seen& other) const {
            return std::tie(path, location, item) <
                   std::tie(other.path, other.location, other.item);
        }
    };
    std::set<Seen> seen;
    std::vector<PackageEntry> described;
    std::vector<std::string> read_errors;
    const auto read = [&](const std::vector<LocationPattern>& patterns) {
        for (const LocationPattern& pattern : patterns) {
            // Cancellation is checked only between patterns; the matches of a pattern already
            // expanded are still read.
            if (progress.is_cancelled()) break;
            auto expanded = fsutil::glob_expand(pattern.root, pattern.pattern,
                                                fsutil::UnreadableFolders::Report);
            if (!expanded) {
                read_errors.push_back(fmt::format("Pattern syntax error near position {}: {}",
                                                  expanded.error().position,
                                                  expanded.error().reason));
                continue;
            }
            for (const fsutil::GlobItem& item : *expanded) {
                if (const auto* unreadable = std::get_if<fsutil::GlobReadError>(&item)) {
                    read_errors.push_back(fmt::format(
                        "attempting to read `{}` resulted in an error: {}",
                        lossy_utf8(unreadable->path), os_error_text(unreadable->error_number)));
                    continue;
                }
                const std::string& match = std::get<std::string>(item);
                // Only real directories count; links to folders are skipped.
                if (!is_dir(match) || is_link(match)) continue;
                Seen key{normalize_path(canonical_or_same(match)), pattern.location_kind,
                         pattern.item_kind};
                if (!seen.insert(std::move(key)).second) continue;
                // The pattern's display text is recorded, not the match, so many matches of one
                // pattern repeat a location; duplicates are removed after reading.
                entry.locations.push_back(pattern.display);
                auto entries = describe_location(match, pattern, progress, read_errors);
                if (!entries) {
                    read_errors.push_back(entries.error().message);
                    continue;
                }
                std::ranges::move(*entries, std::back_inserter(described));
            }
        }
    };
    // What the folders hold is measured while the tool and the listing are still on their way.
    // An entry that the listing turns out to cover is dropped below; a listed entry with the
    // same folder takes its figure instead of measuring it again.
    MeasuredPaths known;
    // The table's folders are read, and measured, before waiting on the tool's answers.
    read(table_patterns(entry, context));
    if (measure) add_measured(described, known, progress);
    // Only entries after this index are measured next; the first batch already has its bytes, and
    // measuring it again would add them twice.
    const std::size_t from_table = described.size();
    read(asked.get());
    if (measure) add_measured(std::span(described).subspan(from_table), known, progress);

    // The tool's answers come first, then what reading the folders met.
    std::vector<std::string> errors = std::move(tool_errors);
    std::ranges::move(read_errors, std::back_inserter(errors));
    std::ranges::sort(entry.locations);
    entry.locations.erase(std::unique(entry.locations.begin(), entry.locations.end()),
                          entry.locations.end());

    // An undetected manager with no folders and no errors is not reported, but a single error is
    // enough to report it. Futures from std::async wait in their destructors, so this early return
    // still waits for a running version probe.
    if (!was_detected && entry.locations.empty() && errors.empty()) return std::nullopt;

    std::vector<PackageEntry> listed;
    if (was_detected) {
        // A failed listing becomes one more error line, after the tool and reading errors.
        auto result = listing.get();
        if (result)
            listed = std::move(*result);
        else
            errors.push_back(result.error().message);
    }
    if (version.valid()) entry.version = version.get();
    // The lines are joined with newlines into one error text; entry.error stays empty when nothing
    // went wrong.
    if (!errors.empty()) {
        std::string joined;
        for (const std::string& line : errors) {
            if (!joined.empty()) joined.push_back('\n');
            joined.append(line);
        }
        entry.error = std::move(joined);
    }

    // merge_entries puts the listed entries first, so the first listed_count packages are exactly
    // the listed ones.
    const std::size_t listed_count = listed.size();
    entry.packages = merge_entries(std::move(listed), std::move(described));
    // Without measuring, size paths are kept for the caller.
    if (!measure) return entry;

    std::future<std::optional<CleanupEstimate>> cleanup;
    // Asked only for Homebrew when no error was recorded, and run beside the measuring below.
    if (id == ManagerId::Homebrew && !entry.error)
        cleanup = run_beside([brew = entry.executable, cancel = context.cancel] {
            return homebrew_cleanup(brew, cancel);
        });
    // The listed entries come first.
    add_measured(std::span(entry.packages).first(listed_count), known, progress);
    for (PackageEntry& package : entry.packages) package.size_paths.clear();
    if (cleanup.valid()) entry.cleanup = cleanup.get();
    return entry;
}

}  // namespace

std::optional<ManagerEntry> collect_manager(ManagerId id, const ScanContext& context,
                                            const ProgressHandle& progress) {
    // Same as scan_manager but unmeasured, unsorted and without a total.
    return collect(id, context, progress, false);
}

std::optional<ManagerEntry> scan_manager(ManagerId id, const ScanContext& context,
                                         const ProgressHandle& progress) {
    auto entry = collect(id, context, progress, true);
    if (!entry) return std::nullopt;
    // The sort is stable and descending, so entries of equal size keep the listed-then-described
    // order. Since total_unique_bytes counts a repeated path's first occurrence, the largest
    // figure for that path is the one counted.
    std::ranges::stable_sort(entry->packages, [](const PackageEntry& a, const PackageEntry& b) {
        return a.bytes > b.bytes;
    });
    entry->total_bytes = total_unique_bytes(entry->packages);
    return entry;
}

std::optional<ManagerEntry> scan_manager_job(const ScanManagerJob& job) {
    // job.context, bytes_found and managers_done are dereferenced without checks and must point at
    // live objects.
    auto entry = scan_manager(job.id, *job.context, job.scan_progress);
    // A manager that was not found adds 0 bytes but still counts as done.
    const std::uint64_t bytes = entry ? entry->total_bytes : 0;
    // fetch_add returns the prior value, so the update includes this job's share without rereading
    // counters other jobs may have moved: with 100 before and 20 added, 120 is reported.
    const std::uint64_t bytes_before = job.bytes_found->fetch_add(bytes);
    const std::uint64_t done_before = job.managers_done->fetch_add(1);
    ProgressUpdate update;
    update.phase = "checking";
    update.total = job.total;
    update.done = done_before + 1;
    update.bytes = bytes_before + bytes;
    if (entry) update.current = entry->name;
    job.job_progress.update(std::move(update));
    return entry;
}

}  // namespace vantorel::packages
