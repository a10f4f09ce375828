/*
 * Lists what pipx, uv and pip installed as package entries whose path and size paths point into
 * each tool's folders. Each lister first requires the manager's executable, runs the tool under a
 * time limit and the scan's cancel, then parses what it printed: JSON for pipx and pip, read
 * through tables of fields whose readers write into the record being built, and plain text for uv.
 * Names the tools report are checked with plain_name before being joined to a folder, and a bad
 * one fails the whole listing. pip's entries come from the user site folder: one DistInfoIndex
 * built from its listing finds each package's ".dist-info" folder, whose RECORD gives the files to
 * measure.
 */
#include "packages/list_python.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/paths.h"
#include "base/text.h"
#include "fsutil/folders.h"
#include "packages/json_records.h"
#include "packages/listing.h"
#include "packages/probes.h"
#include "platform/resolve.h"
#include "process/runner.h"

namespace vantorel::packages {

namespace {

// Time limits handed to run_tool_checked: the short one for queries that print a single folder or
// value, the longer one for full package listings.
constexpr std::uint64_t kShortRun = 15;
constexpr std::uint64_t kListRun = 60;

// Every lister calls this first, so a manager without an executable fails as ToolMissing before
// any tool runs, and the dereference of manager.executable that follows is only reached when it is
// set.
Result<void> require_executable(const ManagerEntry& manager) {
    if (manager.executable) return {};
    return std::unexpected(CommandError{CommandErrorKind::ToolMissing,
                                        fmt::format("{} is not installed", manager.name)});
}

// The six ASCII whitespace characters, tested directly so the result does not depend on the locale
// or on whether char is signed.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Runs of blanks separate words, and leading, trailing or repeated blanks yield no empty words: "
// ruff   v0.5.0 " gives "ruff" and "v0.5.0". The views point into `line`, which must outlive them.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// A name that, joined to a folder, names an entry of that very folder: a module of the site
// folder, an environment or a tool of its tool's folder.
bool plain_name(std::string_view name) {
    // The search set is built with an explicit length of two so that it holds the NUL as well as
    // "/"; a name with an embedded NUL is refused along with any name containing a slash.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Why a listing that names an entry by `name` cannot be read: the name is no folder's.
std::string not_a_folder_name(std::string_view what, std::string_view name) {
    return fmt::format("it names the {} \"{}\", which is not a folder name", what,
                       lossy_utf8(name));
}

// Reads a JSON array with each element read as a string.
json::Read<std::vector<std::string>> read_texts(const json::Value& value) {
    return json::read_list<std::string>(value,
                                        [](const json::Value& v) { return json::read_string(v); });
}

// All three fields are optional, so an empty object gives a package with no name, no version and
// no apps. Each field's reader writes into `out` by reference, which stays valid because
// read_record finishes before `out` is returned.
json::Read<PipxPackage> read_pipx_package(const json::Value& value) {
    PipxPackage out;
    const std::array fields{
        json::Field{"package", json::Field::Presence::Optional,
                    [&](const json::Value& v) { return records::optional_text(v, out.package); }},
        json::Field{
            "package_version", json::Field::Presence::Optional,
            [&](const json::Value& v) { return records::optional_text(v, out.package_version); }},
        json::Field{"apps", json::Field::Presence::Optional,
                    [&](const json::Value& v) -> json::Read<void> {
                        // An "apps" value that is not a list of strings fails this package, and
                        // through the callers the whole pipx list.
                        auto apps = read_texts(v);
                        if (!apps) return std::unexpected(std::move(apps).error());
                        out.apps = std::move(*apps);
                        return {};
                    }},
    };
    auto read = records::read_record(value, "PipxPackage", fields);
    if (!read) return std::unexpected(std::move(read).error());
    return out;
}

// Same table pattern one level up: "main_package" is read by read_pipx_package, so an error inside
// its apps surfaces from here.
json::Read<PipxMetadata> read_pipx_metadata(const json::Value& value) {
    PipxMetadata out;
    const std::array fields{
        json::Field{"main_package", json::Field::Presence::Optional,
                    [&](const json::Value& v) -> json::Read<void> {
                        auto package = read_pipx_package(v);
                        if (!package) return std::unexpected(std::move(package).error());
                        out.main_package = std::move(*package);
                        return {};
                    }},
        json::Field{
            "python_version", json::Field::Presence::Optional,
            [&](const json::Value& v) { return records::optional_text(v, out.python_version); }},
    };
    auto read = records::read_record(value, "PipxMetadata", fields);
    if (!read) return std::unexpected(std::move(read).error());
    return out;
}

json::Read<PipxVenv> read_pipx_venv(const json::Value& value) {
    PipxVenv out;
    const std::array fields{json::Field{"metadata", json::Field::Presence::Optional,
                                        [&](const json::Value& v) -> json::Read<void> {
                                            auto metadata = read_pipx_metadata(v);
                                            if (!metadata)
                                                return std::unexpected(std::move(metadata).error());
                                            out.metadata = std::move(*metadata);
                                            return {};
                                        }}};
    auto read = records::read_record(value, "PipxVenv", fields);
    if (!read) return std::unexpected(std::move(read).error());
    return out;
}

// text_into builds a reader that moves a JSON string into the slot it was given; the inner lambda
// holds the slot by reference, so it must name a member of `out`. Both fields are required, so a
// package object lacking "name" or "version" fails the whole pip list.
json::Read<PipPackage> read_pip_package(const json::Value& value) {
    PipPackage out;
    auto text_into = [](std::string& slot) {
        return [&slot](const json::Value& v) -> json::Read<void> {
            auto text = json::read_string(v);
            if (!text) return std::unexpected(std::move(text).error());
            slot = std::move(*text);
            return {};
        };
    };
    const std::array fields{
        json::Field{"name", json::Field::Presence::Required, text_into(out.name)},
        json::Field{"version", json::Field::Presence::Required, text_into(out.version)},
    };
    auto read = records::read_record(value, "PipPackage", fields);
    if (!read) return std::unexpected(std::move(read).error());
    return out;
}

// The folder pipx keeps its environments in: what pipx says when it is absolute, else the
// first of its usual folders that exists.
std::optional<std::string> pipx_venvs_folder(const std::string& pipx, const ScanContext& context) {
    // A failed run of pipx, or an answer that is not an absolute path, falls through to the fixed
    // folders under home.
    if (auto said =
            process::run_tool_checked(pipx, {"environment", "--value", "PIPX_LOCAL_VENVS"},
                                      kShortRun, context.cancel, process::OutputForm::Bytes)) {
        const std::string_view folder = trim_unicode(*said);
        if (folder.starts_with('/')) return std::string(folder);
    }
    // Tried in order: the older ".local/pipx", the ".local/share" layout, then the macOS-style
    // Application Support folder; the first that exists is used.
    for (std::string_view relative : {".local/pipx/venvs", ".local/share/pipx/venvs",
                                      "Library/Application Support/pipx/venvs"}) {
        std::string folder = join_path(context.home, relative);
        if (is_dir(folder)) return folder;
    }
    return std::nullopt;
}

}  // namespace

// The text is parsed first, so a JSON syntax error returns the parser's error. "venvs" is
// optional, so "{}" gives an empty list; each value is read with read_pipx_venv under its
// environment name, and the map keeps names in order.
json::Read<PipxList> read_pipx_list(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::unexpected(std::move(value).error());
    PipxList out;
    const std::array fields{json::Field{
        "venvs", json::Field::Presence::Optional,
        [&](const json::Value& v) { return records::read_map(v, out.venvs, read_pipx_venv); }}};
    auto read = records::read_record(*value, "PipxList", fields);
    if (!read) return std::unexpected(std::move(read).error());
    return out;
}

// The top level must be an array; parsing and reading happen in one call.
json::Read<std::vector<PipPackage>> read_pip_list(std::string_view text) {
    return json::read_text<std::vector<PipPackage>>(text, [](const json::Value& value) {
        return json::read_list<PipPackage>(value, read_pip_package);
    });
}

namespace {

// The NUL between name and version keeps pairs such as ("ab", "c") and ("a", "bc") from sharing a
// key.
std::string dist_info_key(std::string_view normalized_name, std::string_view version) {
    std::string key(normalized_name);
    key.push_back('\0');
    key.append(version);
    return key;
}

}  // namespace

// For "/site/foo_bar-1.2.3.dist-info" the stem "foo_bar-1.2.3" splits at its last dash into
// "foo_bar" and "1.2.3", and the key is the normalised name, a NUL, then "1.2.3". Entries without
// the suffix, a bare ".dist-info", names that are not valid UTF-8 and stems without a dash are
// skipped.
DistInfoIndex::DistInfoIndex(const std::vector<std::string>& site_entries) {
    constexpr std::string_view kSuffix = ".dist-info";
    for (const std::string& path : site_entries) {
        const std::string_view file = last_name(path);
        if (!file.ends_with(kSuffix) || file.size() == kSuffix.size() || !is_valid_utf8(file))
            continue;
        const std::string_view stem = file.substr(0, file.size() - kSuffix.size());
        // Distribution names hold no "-" once written into a folder name; versions may.
        const std::size_t dash = stem.rfind('-');
        if (dash == std::string_view::npos) continue;
        // The first of the listing wins.
        folders_.try_emplace(
            dist_info_key(normalize_package_name(stem.substr(0, dash)), stem.substr(dash + 1)),
            path);
    }
}

// The asked name is normalised the same way as the folder names, so differently written forms of
// one name can meet; the version must match exactly.
std::optional<std::string> DistInfoIndex::find(std::string_view name,
                                               std::string_view version) const {
    const auto found = folders_.find(dist_info_key(normalize_package_name(name), version));
    if (found == folders_.end()) return std::nullopt;
    return found->second;
}

// Builds an index for a single lookup; for many packages of one site, build a DistInfoIndex once,
// as list_pip does.
std::optional<std::string> find_dist_info(const std::vector<std::string>& site_entries,
                                          std::string_view name, std::string_view version) {
    return DistInfoIndex(site_entries).find(name, version);
}

// Only the text before a line's first comma is taken as the file, then trimmed and stripped of
// surrounding quotes. With site "/u/lib/python3.12/site-packages", the line
// "../../../bin/tool,sha256=...,123" becomes "/u/bin/tool" and stays, because it is not the site
// folder or above it.
std::vector<std::string> record_file_paths(const std::string& site, std::string_view record) {
    const std::string site_normal = lexically_normal_path(site);
    std::vector<std::string> out;
    for (std::string_view line : split_on(record, '\n')) {
        std::string_view file = trim_unicode(line.substr(0, line.find(',')));
        while (file.starts_with('"')) file.remove_prefix(1);
        while (file.ends_with('"')) file.remove_suffix(1);
        if (file.empty()) continue;
        std::string path = lexically_normal_path(file.starts_with('/') ? std::string(file)
                                                                       : join_path(site, file));
        // The site folder or a folder above it is no file of the package: measuring it would
        // count the whole volume.
        if (is_under_normalized(site_normal, path)) continue;
        out.push_back(std::move(path));
    }
    return out;
}

// This overload lists and indexes the site folder on every call.
PackageEntry pip_package_files(const std::string& site, const std::string& name,
                               const std::string& version, bool refused) {
    return pip_package_files(site, DistInfoIndex(fsutil::list_dir(site)), name, version, refused);
}

PackageEntry pip_package_files(const std::string& site, const DistInfoIndex& index,
                               const std::string& name, const std::string& version, bool refused) {
    PackageEntry entry = new_package_entry(name, name);
    entry.version = version;
    // The package is still listed with its files; only removal is refused and explained.
    if (refused) {
        entry.removable = false;
        entry.note = std::string(kPep668Note);
    }
    // Without its distribution folder the package has no place of its own: pointing it at
    // the site folder would put every other package inside it.
    auto dist_info = index.find(name, version);
    if (!dist_info) return entry;
    // Sorting by components rather than raw text keeps a folder's files together: "a/b" comes
    // before "a-b/c", while plain string order puts "a-b/c" first since "-" sorts below "/". Equal
    // paths end up adjacent, so std::unique then drops every duplicate.
    if (auto record = read_file_text(join_path(*dist_info, "RECORD"))) {
        auto files = record_file_paths(site, *record);
        std::ranges::stable_sort(files, [](const std::string& a, const std::string& b) {
            return path_components(a) < path_components(b);
        });
        files.erase(std::unique(files.begin(), files.end()), files.end());
        entry.size_paths = std::move(files);
    } else {
        // A missing or unreadable RECORD leaves the ".dist-info" folder as the only thing
        // measured.
        entry.size_paths = {*dist_info};
    }
    entry.path = std::string(*dist_info);
    // Only the first non-blank line of top_level.txt is considered: "yaml" gives "{site}/yaml" as
    // path when that exists; any other outcome keeps the ".dist-info" folder as the path.
    if (auto top = read_file_text(join_path(*dist_info, "top_level.txt"))) {
        for (std::string_view line : split_on(*top, '\n')) {
            const std::string_view module = trim_unicode(line);
            if (module.empty()) continue;
            // Only a module of the site folder names the package's folder.
            if (!plain_name(module)) break;
            const std::string candidate = join_path(site, module);
            if (platform::path_exists(candidate)) entry.path = std::string(candidate);
            break;
        }
    }
    return entry;
}

// For "ruff v0.5.0\n- ruff\n" the result is ("ruff", "0.5.0"): the "- ruff" command line is
// skipped, and so is any line whose second word is not "v" followed by a digit, such as "No tools
// installed".
std::vector<std::pair<std::string, std::string>> parse_uv_tool_line(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::string_view line : split_on(text, '\n')) {
        // A tool's commands follow it, indented or after "-".
        if (line.starts_with(' ') || line.starts_with('\t') || line.starts_with('-')) continue;
        const auto parts = words(line);
        if (parts.size() < 2) continue;
        const std::string_view version = parts[1];
        if (version.size() < 2 || version[0] != 'v' || version[1] < '0' || version[1] > '9')
            continue;
        out.emplace_back(std::string(parts[0]), std::string(version.substr(1)));
    }
    return out;
}

// A folder such as "cpython-3.12.4-macos-aarch64-none" splits at its first dash into "cpython" and
// the rest, whose text up to the next dash, "3.12.4", is the version; a folder without a dash or
// of an implementation not in the table is skipped.
std::vector<PackageEntry> uv_python_entries(const std::string& folder, const ScanContext& context) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kLabels{{
        {"cpython", "Python"},
        {"pypy", "PyPy"},
        {"graalpy", "GraalPy"},
    }};
    std::vector<PackageEntry> out;
    for (const std::string& build : list_subfolders(folder)) {
        const std::string_view name = last_name(build);
        const std::size_t dash = name.find('-');
        if (dash == std::string_view::npos) continue;
        const std::string_view implementation = name.substr(0, dash);
        const std::string_view rest = name.substr(dash + 1);
        const std::string_view version = rest.substr(0, rest.find('-'));
        const auto* label = std::ranges::find_if(
            kLabels, [&](const auto& row) { return row.first == implementation; });
        if (label == kLabels.end()) continue;
        out.push_back(toolchain_entry(context, build, std::string(label->second),
                                      std::string(version), false));
    }
    return out;
}

std::optional<std::string> pipx_description(const PipxVenv& venv) {
    if (!venv.metadata) return std::nullopt;
    const PipxMetadata& metadata = *venv.metadata;
    // With no main package or no apps, the Python version alone is returned, which may itself be
    // empty.
    if (!metadata.main_package || metadata.main_package->apps.empty())
        return metadata.python_version;
    const std::string apps = join_names(metadata.main_package->apps);
    if (!metadata.python_version) return fmt::format("Provides {}", apps);
    return fmt::format("Provides {} · {}", apps, *metadata.python_version);
}

// The listing is run before the environments folder is looked for, and both must succeed. The
// entry's id is the environment name; its shown name is the main package's name when pipx reported
// one.
Result<std::vector<PackageEntry>> list_pipx(const ManagerEntry& manager,
                                            const ScanContext& context) {
    TRY(require_executable(manager));
    const std::string& pipx = *manager.executable;
    auto output =
        TRY(process::run_tool_checked(pipx, {"list", "--json"}, kListRun, context.cancel));
    // Entries' paths are built under this folder, so not finding it fails the listing even when
    // pipx's output was fine.
    auto venvs = pipx_venvs_folder(pipx, context);
    if (!venvs)
        return std::unexpected(CommandError::io("pipx's package list could not be read",
                                                "its environments folder was not found"));
    auto list = read_pipx_list(output);
    if (!list)
        return std::unexpected(
            CommandError::io("pipx's package list could not be read", list.error()));
    std::vector<PackageEntry> out;
    for (const auto& [name, venv] : list->venvs) {
        // Safety: an environment is a folder of the environments folder; a name that would be
        // that folder itself or lead out of it ("", ".", "..", "../x") names no environment.
        if (!plain_name(name))
            return std::unexpected(CommandError::io("pipx's package list could not be read",
                                                    not_a_folder_name("environment", name)));
        const PipxPackage* package =
            venv.metadata && venv.metadata->main_package ? &*venv.metadata->main_package : nullptr;
        PackageEntry entry =
            new_package_entry(name, package && package->package ? *package->package : name);
        if (package) entry.version = package->package_version;
        const std::string folder = join_path(*venvs, name);
        entry.path = std::string(folder);
        entry.size_paths = {folder};
        entry.description = pipx_description(venv);
        out.push_back(std::move(entry));
    }
    return out;
}

// `uv tool dir` names the folder holding one folder per tool; `uv tool list` names the tools. Both
// must succeed, while the Python builds are added only when `uv python dir` also succeeds.
Result<std::vector<PackageEntry>> list_uv(const ManagerEntry& manager, const ScanContext& context) {
    TRY(require_executable(manager));
    const std::string& uv = *manager.executable;
    auto dir_output = TRY(process::run_tool_checked(uv, {"tool", "dir"}, kShortRun, context.cancel,
                                                    process::OutputForm::Bytes));
    const std::string tools(trim_unicode(dir_output));
    // The names as uv wrote them: a tool's folder bears its name's very bytes.
    auto list_output = TRY(process::run_tool_checked(uv, {"tool", "list"}, kListRun, context.cancel,
                                                     process::OutputForm::Bytes));
    std::vector<PackageEntry> out;
    for (auto& [name, version] : parse_uv_tool_line(list_output)) {
        // Safety: as for pipx, a tool is a folder of the tools folder and nothing above it.
        if (!plain_name(name))
            return std::unexpected(CommandError::io("uv's package list could not be read",
                                                    not_a_folder_name("tool", name)));
        // The id carries a "tool:" prefix; the shown name is the bare tool name.
        PackageEntry entry = new_package_entry("tool:" + name, name);
        entry.version = std::move(version);
        const std::string folder = join_path(tools, name);
        entry.path = std::string(folder);
        entry.size_paths = {folder};
        out.push_back(std::move(entry));
    }
    // Without its Python folder uv still lists its tools.
    if (auto pythons = process::run_tool_checked(uv, {"python", "dir"}, kShortRun, context.cancel,
                                                 process::OutputForm::Bytes))
        std::ranges::move(uv_python_entries(std::string(trim_unicode(*pythons)), context),
                          std::back_inserter(out));
    return out;
}

// probe_python supplies the user site folder and whether this Python is externally managed; `pip
// list --user` lists only that site's packages, so each is looked up in one index of that folder.
Result<std::vector<PackageEntry>> list_pip(const ManagerEntry& manager,
                                           const ScanContext& context) {
    TRY(require_executable(manager));
    const std::string& python = *manager.executable;
    auto probe = TRY(probe_python(python, context.cancel));
    auto output = TRY(process::run_tool_checked(
        python, {"-m", "pip", "list", "--user", "--format=json", "--disable-pip-version-check"},
        kListRun, context.cancel));
    auto packages = read_pip_list(output);
    if (!packages)
        return std::unexpected(
            CommandError::io("pip's package list could not be read", packages.error()));
    std::vector<PackageEntry> out;
    out.reserve(packages->size());
    // Built once from a single listing and shared by every package's lookup.
    const DistInfoIndex index(fsutil::list_dir(probe.user_site));
    for (const PipPackage& package : *packages)
        out.push_back(pip_package_files(probe.user_site, index, package.name, package.version,
                                        probe.externally_managed));
    return out;
}

}  // namespace vantorel::packages
