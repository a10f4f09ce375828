/*
 * Asks five developer tools what they could clean up and turns their answers into junk items.
 * measure_tool_rule looks up the tool's executable in the context. When none is found, it falls
 * back to the rule's plain paths. Otherwise it runs the tool's probe from kDevTools and passes the
 * standard output to that tool's reader: the simctl device list, the pnpm store path, the brew
 * cleanup dry run, the Go module cache path, or the docker system df lines. Folders a tool names
 * are measured on disk through make_tool_item, while Homebrew and Docker sizes are parsed from the
 * tool's own printed figures by parse_size_text. A result carries the row's cleanup command and
 * label, plus a note for pnpm and Docker.
 */
#include "junk/tools.h"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/paths.h"
#include "base/text.h"
#include "fsutil/dates.h"
#include "json/read.h"
#include "platform/home_rows.h"
#include "process/runner.h"

namespace vantorel::junk {
namespace {

// Resolved against the home folder through platform::home_row_place. The Xcrun probe runs only
// when this folder exists, and a device whose dataPath has no slash is placed directly inside it.
constexpr std::string_view kDevicesFolder = "Library/Developer/CoreSimulator/Devices";
constexpr std::string_view kPnpmNote =
    "Pruning keeps every package a project still uses, so it usually frees less.";
constexpr std::string_view kDockerNote =
    "Docker's own estimate. Tagged images you no longer use stay, so it can free less.";

// Splits at single spaces and drops empty words, so leading, trailing or doubled blanks never make
// an empty argument; "cleanup -n --prune=all" gives three words. When no blank is left, find
// yields npos, and the min clamps it to the text's end so the loop stops after the last word.
std::vector<std::string> split_blanks(std::string_view text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) words.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// The first member `name` of an object, or nullptr.
const json::Value* member(const json::Value& object, std::string_view name) {
    if (object.kind != json::Value::Kind::Object) return nullptr;
    for (const auto& [key, value] : object.members)
        if (key == name) return &value;
    return nullptr;
}

// Null both when the member is missing and when it holds another kind, so callers treat a
// non-string value exactly like an absent one.
const std::string* string_member(const json::Value& object, std::string_view name) {
    const json::Value* value = member(object, name);
    return value != nullptr && value->kind == json::Value::Kind::String ? &value->text : nullptr;
}

// "iOS-17-5" (the last "."-part of a runtime identifier) reads "iOS 17.5".
std::string runtime_label(std::string_view identifier) {
    const std::size_t dot = identifier.rfind('.');
    const std::string_view tail =
        dot == std::string_view::npos ? identifier : identifier.substr(dot + 1);
    const std::size_t dash = tail.find('-');
    // An identifier tail without a dash is returned unchanged.
    if (dash == std::string_view::npos) return std::string(tail);
    std::string rest(tail.substr(dash + 1));
    // Only the dashes after the first become dots: "iOS-17-5" splits into "iOS" and "17-5", which
    // then reads "17.5".
    std::replace(rest.begin(), rest.end(), '-', '.');
    return std::string(tail.substr(0, dash)) + " " + rest;
}

// A count Docker prints as text: decimal digits after an optional "+"; 0 otherwise.
std::uint64_t docker_count(const json::Value& object, std::string_view name) {
    const std::string* text = string_member(object, name);
    if (text == nullptr) return 0;
    std::string_view digits = *text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Empty digits, a number too large for uint64, or trailing text such as "12 (3)" all give 0,
    // never a partial value.
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) return 0;
    return value;
}

// Uses stat rather than lstat, so a link to a folder counts as a folder; a missing path or a
// failed stat reads as not a folder.
bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Only devices that simctl marks unavailable are offered, each measured at its own folder. A
// device whose folder is not absolute or holds no file is dropped by make_tool_item. The detail
// names the runtime, for example "iOS 17.5 is no longer installed".
std::vector<JunkItem> unavailable_simulators(const std::string& output, const std::string& devices,
                                             const ProgressHandle& progress) {
    std::vector<JunkItem> items;
    for (const SimDevice& device : parse_simctl_devices(output, devices)) {
        if (device.available) continue;
        if (auto item = make_tool_item(device.folder, device.name, progress)) {
            item->detail = device.runtime_label + " is no longer installed";
            items.push_back(std::move(*item));
        }
    }
    return items;
}

}  // namespace

// Indexes kDevTools by the enum's value, so the table's rows must stay in the order of DevTool's
// values.
const DevToolRow& dev_tool_row(DevTool tool) {
    return kDevTools[static_cast<std::size_t>(tool)];
}

std::vector<std::string> probe_args(DevTool tool) {
    return split_blanks(dev_tool_row(tool).probe);
}

std::vector<std::string> action_args(DevTool tool) {
    return split_blanks(dev_tool_row(tool).action);
}

// Joins the executable's name, not the resolved path from the tool map, giving for example "brew
// cleanup --prune=all".
std::string junk_action_command(DevTool tool) {
    const DevToolRow& row = dev_tool_row(tool);
    return std::string(row.executable) + " " + std::string(row.action);
}

std::optional<std::string> tool_map_get(const shell_env::ToolMap& tools, std::string_view name) {
    const auto found = tools.find(std::string(name));
    if (found == tools.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> run_junk_probe(const std::string& executable, DevTool tool,
                                          const CancelFlag& cancel) {
    // Uses the row's own probe timeout (90 s, or 20 s for Docker) and the job's cancel flag.
    const auto run =
        process::run_tool(executable, probe_args(tool), dev_tool_row(tool).probe_timeout_seconds,
                          std::nullopt, cancel);
    // A run that could not be made and a non-zero exit both give nothing. measure_tool_rule then
    // reports the rule as unmeasured rather than as empty.
    if (!run || !run->success()) return std::nullopt;
    return run->stdout_text;
}

std::optional<JunkItem> make_tool_item(std::string_view path, std::string_view label,
                                       const ProgressHandle& progress) {
    // A relative path would be measured against the application's own working folder, which
    // is not what the tool meant.
    if (!path.starts_with('/')) return std::nullopt;
    // A store or cache the tool names through a link holds none of it here: never offered.
    const fsutil::TreeSize size =
        fsutil::measure_tree(path, progress, fsutil::RootLink::HoldsNothing);
    // A tree with no file, even one that holds folders, gives no item rather than a zero-byte one.
    if (size.files == 0) return std::nullopt;
    JunkItem item;
    // The absolute path serves as both the id and the path of the item.
    item.id = std::string(path);
    item.path = item.id;
    item.name = std::string(label);
    item.bytes = size.bytes;
    // When the measure reports a modification time, it is stored as RFC 3339 text; otherwise
    // modified_at is left unset.
    if (size.modified) item.modified_at = fsutil::unix_to_rfc3339(*size.modified);
    return item;
}

std::vector<SimDevice> parse_simctl_devices(std::string_view text,
                                            std::string_view devices_folder) {
    std::vector<SimDevice> devices;
    const auto root = json::parse(text);
    // Text that is not JSON, or that lacks a "devices" object mapping runtime identifiers to
    // device arrays, gives an empty list rather than an error.
    if (!root) return devices;
    const json::Value* runtimes = member(*root, "devices");
    if (runtimes == nullptr || runtimes->kind != json::Value::Kind::Object) return devices;
    std::vector<const std::pair<std::string, json::Value>*> ordered;
    for (const auto& entry : runtimes->members) ordered.push_back(&entry);
    // Members arrive in the text's order. Sorting by identifier gives a fixed runtime order, and
    // stability keeps repeated identifiers in text order.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* runtime : ordered) {
        if (runtime->second.kind != json::Value::Kind::Array) continue;
        const std::string label = runtime_label(runtime->first);
        for (const json::Value& element : runtime->second.elements) {
            const std::string* udid = string_member(element, "udid");
            // A device without a string udid is skipped, since both the fallback folder and the
            // fallback name depend on it.
            if (udid == nullptr) continue;
            SimDevice device;
            device.udid = *udid;
            const std::string* data_path = string_member(element, "dataPath");
            const std::size_t slash =
                data_path == nullptr ? std::string::npos : data_path->rfind('/');
            // The folder is the parent of dataPath. With no dataPath, or one without a slash, it
            // is the devices folder joined with the udid; the dereference only happens when a
            // slash was found.
            device.folder = slash != std::string::npos ? parent_of(*data_path)
                                                       : join_path(devices_folder, *udid);
            const std::string* name = string_member(element, "name");
            device.name = name != nullptr ? *name : *udid;
            device.runtime_label = label;
            const json::Value* available = member(element, "isAvailable");
            // Anything but an explicit false counts as available, so a device with a missing or
            // non-boolean isAvailable is never offered for deletion.
            device.available = available == nullptr || available->kind != json::Value::Kind::Bool ||
                               available->flag;
            devices.push_back(std::move(device));
        }
    }
    return devices;
}

BrewCleanupPreview parse_brew_cleanup_preview(std::string_view text) {
    constexpr std::string_view kWouldRemove = "Would remove: ";
    constexpr std::string_view kWouldFree = "would free approximately ";
    BrewCleanupPreview preview;
    for (const std::string_view raw : split_on(text, '\n')) {
        const std::string_view line = trim_ascii(raw);
        if (line.starts_with(kWouldRemove)) {
            const std::string_view rest = line.substr(kWouldRemove.size());
            const std::size_t open = rest.rfind(" (");
            if (open != std::string_view::npos && rest.ends_with(')')) {
                // Drops the " (" before the figures and the ")" after them, so only "12 files,
                // 3.4MB" remains.
                const std::string_view inside = rest.substr(open + 2, rest.size() - open - 3);
                const std::size_t comma = inside.rfind(", ");
                // Without a comma, the whole text inside the parentheses is taken as the size.
                const std::string_view size =
                    comma == std::string_view::npos ? inside : inside.substr(comma + 2);
                // A size that does not parse is kept as 0 bytes. brew_items later drops such an
                // entry, unless the surplus of the total lands on it.
                preview.entries.push_back(
                    {std::string(rest.substr(0, open)), parse_size_text(size, 1024).value_or(0)});
            } else {
                // A line without a trailing parenthesis keeps its whole rest as the path, with 0
                // bytes.
                preview.entries.push_back({std::string(rest), 0});
            }
            continue;
        }
        const std::size_t at = line.find(kWouldFree);
        if (at == std::string_view::npos) continue;
        std::string_view after = trim_ascii(line.substr(at + kWouldFree.size()));
        const std::size_t end = after.find_first_of(" \t");
        // Only the first word after the phrase is parsed, so "1.2GB of disk space" gives 1.2GB. A
        // later such line overwrites an earlier total, and one that does not parse resets the
        // total to nothing.
        preview.total = parse_size_text(after.substr(0, end), 1024);
    }
    return preview;
}

std::pair<std::string, std::string> brew_entry_name(std::string_view path) {
    const std::string name = path_display_name(path);
    const std::string parent = parent_of(path);
    const std::string parent_name(last_name(parent));
    const std::string grand_name(last_name(parent_of(parent)));
    // A path two levels below a Cellar or Caskroom folder is an old version:
    // ".../Cellar/wget/1.21" gives "wget 1.21" with the detail "Old version".
    if (grand_name == "Cellar" || grand_name == "Caskroom")
        return {lossy_utf8(parent_name) + " " + name, "Old version"};
    // Other cache names are split at the first "--": "curl--8.5.0.tar.gz" gives "curl
    // 8.5.0.tar.gz", a Download. A prefix ending in "_bottle_manifest" loses every such ending and
    // is marked as a bottle manifest.
    const std::size_t split = name.find("--");
    if (split != std::string::npos) {
        constexpr std::string_view kManifest = "_bottle_manifest";
        std::string_view prefix = std::string_view(name).substr(0, split);
        const bool manifest = prefix.ends_with(kManifest);
        while (prefix.ends_with(kManifest)) prefix.remove_suffix(kManifest.size());
        return {std::string(prefix) + " " + name.substr(split + 2),
                manifest ? "Bottle manifest" : "Download"};
    }
    return {name, "Homebrew file"};
}

std::vector<JunkItem> brew_items(const BrewCleanupPreview& preview) {
    std::vector<JunkItem> items;
    std::uint64_t sum = 0;
    for (const BrewCleanupPreview::Entry& entry : preview.entries) {
        JunkItem item;
        item.id = std::string(entry.path);
        item.path = item.id;
        auto [name, detail] = brew_entry_name(entry.path);
        item.name = std::move(name);
        item.detail = std::move(detail);
        item.bytes = entry.bytes;
        sum += entry.bytes;
        items.push_back(std::move(item));
    }
    // When brew's announced total exceeds the parsed sum, the difference goes to the largest
    // entry. Because of >=, the last of equal entries wins: entries of 100 and 100 with a total of
    // 250 become 100 and 150. Zero-byte entries are dropped only afterwards, so all-zero entries
    // with a total still yield one item.
    if (preview.total && *preview.total > sum && !items.empty()) {
        std::size_t largest = 0;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].bytes >= items[largest].bytes) largest = i;
        items[largest].bytes += *preview.total - sum;
    }
    std::erase_if(items, [](const JunkItem& item) { return item.bytes == 0; });
    return items;
}

// Each line of `docker system df --format json` is its own JSON object. Reclaimable reads like
// "1.2GB (40%)": only the part before "(" is parsed, with base 1000, so "1.2GB" gives
// 1,200,000,000 bytes.
std::optional<DockerUsageRow> parse_docker_df(std::string_view line) {
    const auto object = json::parse(trim_ascii(line));
    if (!object || object->kind != json::Value::Kind::Object) return std::nullopt;
    const std::string* reclaimable = string_member(*object, "Reclaimable");
    if (reclaimable == nullptr) return std::nullopt;
    std::string_view figure = *reclaimable;
    figure = trim_ascii(figure.substr(0, figure.find('(')));
    const auto bytes = parse_size_text(figure, 1000);
    // A row is dropped when its figure does not parse or when it lacks Reclaimable or Type.
    if (!bytes) return std::nullopt;
    const std::string* type = string_member(*object, "Type");
    if (type == nullptr) return std::nullopt;
    return DockerUsageRow{*type, docker_count(*object, "TotalCount"),
                          docker_count(*object, "Active"), *bytes};
}

std::vector<DockerUsageRow> collect_docker_usage(std::string_view text) {
    std::vector<DockerUsageRow> rows;
    // Blank lines and lines that are not such objects are skipped one by one, so other output
    // around the JSON lines does not end the reading.
    for (const std::string_view line : split_on(text, '\n'))
        if (auto row = parse_docker_df(line)) rows.push_back(std::move(*row));
    return rows;
}

std::vector<JunkItem> docker_df_items(const std::vector<DockerUsageRow>& rows) {
    std::vector<JunkItem> items;
    for (const DockerUsageRow& row : rows) {
        // Volumes hold data, not cache: they are never offered, whatever they could free.
        if (row.type == "Local Volumes" || row.reclaimable == 0) continue;
        JunkItem item;
        // The id lowercases ASCII letters and turns spaces into dashes: "Build Cache" gives
        // "docker/build-cache".
        std::string id = row.type;
        for (char& c : id) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c == ' ') c = '-';
        }
        item.id = "docker/" + id;
        item.name = row.type;
        item.bytes = row.reclaimable;
        const std::string total = std::to_string(row.total_count);
        const std::string active = std::to_string(row.active);
        // Types other than the three named ones get a generic "N items" detail.
        if (row.type == "Images")
            item.detail = total + " images, " + active + " in use";
        else if (row.type == "Containers")
            item.detail = total + " containers, " + active + " running";
        else if (row.type == "Build Cache")
            item.detail = total + " build cache entries";
        else
            item.detail = total + " items";
        items.push_back(std::move(item));
    }
    return items;
}

// The number is the leading run of digits, commas and dots, with the commas dropped. The rest,
// trimmed and upper-cased, must be one of the listed units, where no unit means bytes. For
// example, "12.3kB" with base 1000 gives 12.3 × 1000 = 12300.
std::optional<std::uint64_t> parse_size_text(std::string_view text, std::uint64_t base) {
    const std::string_view trimmed = trim_ascii(text);
    const std::size_t end = std::min(trimmed.find_first_not_of("0123456789,."), trimmed.size());
    std::string number;
    for (const char c : trimmed.substr(0, end))
        if (c != ',') number += c;
    // A run made only of dots or commas is not a number.
    if (number.empty() || number.find_first_of("0123456789") == std::string::npos)
        return std::nullopt;
    double value = 0;
    const auto [stop, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Text such as "1.2.3" parses only as far as "1.2"; the leftover ".3" makes the whole text
    // give nothing.
    if (error != std::errc{} || stop != number.data() + number.size()) return std::nullopt;
    std::string unit(trim_ascii(trimmed.substr(end)));
    for (char& c : unit)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    int exponent = -1;
    constexpr std::array<std::pair<std::string_view, int>, 12> kUnits{{{"", 0},
                                                                       {"B", 0},
                                                                       {"K", 1},
                                                                       {"KB", 1},
                                                                       {"M", 2},
                                                                       {"MB", 2},
                                                                       {"G", 3},
                                                                       {"GB", 3},
                                                                       {"T", 4},
                                                                       {"TB", 4},
                                                                       {"P", 5},
                                                                       {"PB", 5}}};
    for (const auto& [name, power] : kUnits)
        if (unit == name) exponent = power;
    if (exponent < 0) return std::nullopt;
    const double bytes = std::round(value * std::pow(static_cast<double>(base), exponent));
    // A value that rounds to zero, such as "0.4 B", gives 0 rather than failing.
    if (!(bytes > 0)) return 0;
    // Sizes at or beyond the uint64 range are clamped to its largest value before the cast.
    if (bytes >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(bytes);
}

RuleOutcome measure_tool_rule(const JunkRule& rule, const JunkScanContext& context,
                              const fsutil::SafetyContext& safety, const ProgressHandle& progress) {
    assert(rule.tool.has_value());
    const DevTool tool = *rule.tool;
    const DevToolRow& row = dev_tool_row(tool);
    const std::optional<std::string> executable = tool_map_get(context.tools, row.executable);
    // With no executable found, the rule's listed paths are measured as a plain listing instead. A
    // rule with no paths gives an empty outcome.
    if (!executable) {
        const std::vector<JunkPath> patterns = rule_paths(rule);
        if (patterns.empty()) return {};
        return measure_rule_paths(rule, patterns, JunkListing::Plain, context, safety, progress);
    }
    // Returned whenever a probe fails. Because measured is false, the caller can tell a failed
    // probe from a tool that reports nothing.
    const RuleOutcome unmeasured{.result = std::nullopt, .unreadable = 0, .measured = false};
    std::vector<JunkItem> items;
    std::optional<std::string> note;
    if (tool == DevTool::Xcrun) {
        const platform::HomePlace place = platform::home_row_place(context.home, kDevicesFolder);
        const std::string devices = join_path(place.base, place.rest);
        // A missing devices folder means there are no simulators to report, so the probe is not
        // run.
        if (!is_directory(devices)) return {};
        const auto output = run_junk_probe(*executable, tool, progress.cancel_flag());
        if (!output) return unmeasured;
        items = unavailable_simulators(*output, devices, progress);
    } else {
        const auto output = run_junk_probe(*executable, tool, progress.cancel_flag());
        if (!output) return unmeasured;
        switch (tool) {
            case DevTool::Pnpm: {
                std::string_view store;
                // The last non-blank line of pnpm's output is taken as the store path.
                for (const std::string_view line : split_on(*output, '\n'))
                    if (!trim_ascii(line).empty()) store = trim_ascii(line);
                if (auto item = make_tool_item(store, "Content store", progress))
                    items.push_back(std::move(*item));
                note = std::string(kPnpmNote);
                break;
            }
            case DevTool::Brew:
                items = brew_items(parse_brew_cleanup_preview(*output));
                break;
            case DevTool::Go: {
                const std::string_view cache = trim_ascii(*output);
                // An empty GOMODCACHE gives an empty outcome without measuring anything.
                if (cache.empty()) return {};
                if (auto item = make_tool_item(cache, "Module cache", progress))
                    items.push_back(std::move(*item));
                break;
            }
            case DevTool::Docker:
                items = docker_df_items(collect_docker_usage(*output));
                note = std::string(kDockerNote);
                break;
            // Already handled before the switch; it is listed so that every tool has a case.
            case DevTool::Xcrun:
                break;
        }
    }
    RuleOutcome outcome;
    // An empty item list gives an outcome without a result, and no command is attached.
    if (items.empty()) return outcome;
    outcome.result = make_rule_result(rule, JunkRuleKind::Command, std::move(items));
    outcome.result->action = RuleAction{junk_action_command(tool), std::string(row.action_label)};
    outcome.result->note = std::move(note);
    return outcome;
}

}  // namespace vantorel::junk
