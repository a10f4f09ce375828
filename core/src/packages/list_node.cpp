/*
 * Lists global Node.js packages for npm, pnpm, Yarn and Bun, and installed Node versions for nvm,
 * fnm, Volta and n. JSON text is read into records through field tables passed to
 * records::read_record or json::read_object. The listers either run the tool through the process
 * runner or read files and folders directly, then build entries with node_package_entry or
 * node_version_entry. pnpm's listed packages go through walk_pnpm_store, which adds store copies
 * the list did not reach and notes names that occur more than once. Version entries get their
 * description from count_node_global_packages and are marked default from each manager's own alias
 * or settings file.
 */
#include "packages/list_node.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <future>
#include <set>
#include <system_error>

#include "base/paths.h"
#include "base/text.h"
#include "packages/json_records.h"
#include "packages/listing.h"
#include "packages/probes.h"
#include "platform/env.h"
#include "platform/regular_file.h"
#include "platform/resolve.h"
#include "process/runner.h"
#include "shell_env/tool_path.h"

namespace vantorel::packages {

namespace {

// Limits handed to the tool runner: the shorter one for quick folder queries ("root -g", "global
// dir"), the longer one for the list runs.
constexpr std::uint64_t kShortRun = 15;
constexpr std::uint64_t kListRun = 60;

// The file's text; nothing when it does not exist; "{path}: {system text}" when it cannot
// be opened or read (a folder, a pipe or a device in its place included).
std::optional<Result<std::string>> read_if_present(const std::string& path) {
    // Only a missing file counts as absent; any other failure, a permission error included,
    // becomes an error naming the path, so callers stop instead of silently skipping the file.
    auto text = platform::read_regular_file(path);
    if (!text && text.error() == ENOENT) return std::nullopt;
    if (!text)
        return Result<std::string>(std::unexpected(CommandError::from_io(path, text.error())));
    return Result<std::string>(std::move(*text));
}

// At most `limit` bytes of a file; nothing when it cannot be opened or read, or is no regular
// file (a named pipe in its place gives nothing instead of holding the scan).
std::optional<std::string> read_file_prefix(const std::string& path, std::size_t limit) {
    // Unlike read_if_present, every failure collapses to nothing here, so an unreadable alias file
    // reads as no alias at all.
    auto text = platform::read_regular_file(path, limit);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// A name that stays inside the folder it is joined to.
bool plain_file_name(std::string_view name) {
    // The two-character view makes find_first_of look for both '/' and NUL; a plain "/\0" literal
    // would end at the NUL and check '/' alone. "../x", "." and "" are refused.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Removes every leading 'v', so "v18.2.0" gives "18.2.0" and "vv18" gives "18".
std::string_view strip_leading_v(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    return text;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Keeps the order of `folders`, so names[i] belongs to folders[i]; list_nvm relies on that
// pairing.
std::vector<std::string> folder_names(const std::vector<std::string>& folders) {
    std::vector<std::string> names;
    names.reserve(folders.size());
    for (const std::string& folder : folders) names.emplace_back(last_name(folder));
    return names;
}

json::Read<NpmDependency> read_npm_dependency(const json::Value& value) {
    NpmDependency out;
    const std::array fields{
        json::Field{"version", json::Field::Presence::Optional,
                    [&](const json::Value& v) { return records::optional_text(v, out.version); }},
        json::Field{"missing", json::Field::Presence::Optional,
                    [&](const json::Value& v) -> json::Read<void> {
                        auto flag = json::read_bool(v);
                        if (!flag) return std::unexpected(std::move(flag).error());
                        out.missing = *flag;
                        return {};
                    }},
    };
    auto read = records::read_record(value, "NpmDependency", fields);
    if (!read) return std::unexpected(std::move(read).error());
    return out;
}

// Each value of a package.json "dependencies" map must be a string, the version range as written.
json::Read<std::string> read_text_value(const json::Value& value) {
    return json::read_string(value);
}

json::Read<PnpmDependency> read_pnpm_dependency(const json::Value& value) {
    PnpmDependency out;
    const std::array fields{
        json::Field{"version", json::Field::Presence::Optional,
                    [&](const json::Value& v) { return records::optional_text(v, out.version); }},
        json::Field{"path", json::Field::Presence::Optional,
                    [&](const json::Value& v) { return records::optional_text(v, out.path); }},
    };
    auto read = records::read_record(value, "PnpmDependency", fields);
    if (!read) return std::unexpected(std::move(read).error());
    return out;
}

json::Read<PnpmProject> read_pnpm_project(const json::Value& value) {
    PnpmProject out;
    const std::array fields{
        json::Field{"path", json::Field::Presence::Optional,
                    [&](const json::Value& v) { return records::optional_text(v, out.path); }},
        json::Field{"dependencies", json::Field::Presence::Required,
                    [&](const json::Value& v) {
                        return records::read_map(v, out.dependencies, read_pnpm_dependency);
                    }},
    };
    // Absent dependencies read as none; null in their place is refused as not a map.
    std::array<json::Field, 2> object_fields = fields;
    object_fields[1].presence = json::Field::Presence::Optional;
    // Only an object goes through the relaxed table; any other kind is handed to
    // records::read_record with the strict table.
    if (value.kind == json::Value::Kind::Object) {
        // The scan runs before read_object, so a null "dependencies" is turned away here rather
        // than left to the relaxed field.
        for (const auto& [name, member] : value.members)
            if (name == "dependencies" && member.kind == json::Value::Kind::Null)
                return std::unexpected(json::invalid_type(member, "a map"));
        auto read = json::read_object(value, "PnpmProject", object_fields);
        if (!read) return std::unexpected(std::move(read).error());
        return out;
    }
    auto read = records::read_record(value, "PnpmProject", fields);
    if (!read) return std::unexpected(std::move(read).error());
    return out;
}

// The package folders named under `node_modules` of a global folder, in name order.
std::vector<PackageEntry> global_folder_entries(const std::string& global_folder,
                                                const PackageJson& manifest) {
    std::vector<PackageEntry> out;
    const std::string modules = join_path(global_folder, "node_modules");
    for (const auto& [name, range] : manifest.dependencies) {
        const std::string folder = join_path(modules, name);
        // A manifest name without a folder under node_modules adds no entry.
        if (!is_dir(folder)) continue;
        std::optional<std::string> version;
        // An unreadable or malformed package.json in the package folder leaves the version empty
        // instead of failing the listing.
        if (auto text = read_file_text(join_path(folder, "package.json")))
            if (auto own = read_package_json(*text)) version = std::move(own->version);
        out.push_back(node_package_entry(name, std::move(version), folder));
    }
    return out;
}

// `folder` is where the entry is placed; `packages_folder` is where global packages are counted,
// which differs for fnm (its "installation" subfolder).
PackageEntry node_version_entry(const ScanContext& context, const std::string& folder,
                                std::string version, bool is_default,
                                const std::string& packages_folder) {
    PackageEntry entry =
        toolchain_entry(context, folder, "Node.js", std::move(version), is_default);
    entry.description = count_node_global_packages(packages_folder);
    return entry;
}

// Fails with a ToolMissing error naming the manager when no executable was found for it.
Result<void> require_executable(const ManagerEntry& manager, std::string_view name) {
    if (manager.executable) return {};
    return std::unexpected(
        CommandError{CommandErrorKind::ToolMissing, fmt::format("{} is not installed", name)});
}

}  // namespace

// A parse failure of the text is returned as it is, before any field is read.
json::Read<NpmList> read_npm_list(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::unexpected(std::move(value).error());
    NpmList out;
    const std::array fields{
        json::Field{"dependencies", json::Field::Presence::Optional, [&](const json::Value& v) {
                        return records::read_map(v, out.dependencies, read_npm_dependency);
                    }}};
    auto read = records::read_record(*value, "NpmList", fields);
    if (!read) return std::unexpected(std::move(read).error());
    return out;
}

// Reads only the version and the name-to-range dependencies map of a package.json.
json::Read<PackageJson> read_package_json(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::unexpected(std::move(value).error());
    PackageJson out;
    const std::array fields{
        json::Field{"version", json::Field::Presence::Optional,
                    [&](const json::Value& v) { return records::optional_text(v, out.version); }},
        json::Field{"dependencies", json::Field::Presence::Optional,
                    [&](const json::Value& v) {
                        return records::read_map(v, out.dependencies, read_text_value);
                    }},
    };
    auto read = records::read_record(*value, "PackageJson", fields);
    if (!read) return std::unexpected(std::move(read).error());
    return out;
}

// The top-level value must be a list, each item read as a PnpmProject.
json::Read<std::vector<PnpmProject>> read_pnpm_projects(std::string_view text) {
    return json::read_text<std::vector<PnpmProject>>(text, [](const json::Value& value) {
        return json::read_list<PnpmProject>(value, read_pnpm_project);
    });
}

// "name" is required, so a store copy whose package.json lacks it fails walk_pnpm_store with a
// "Cannot read" error.
json::Read<Manifest> read_manifest(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::unexpected(std::move(value).error());
    Manifest out;
    const std::array fields{
        json::Field{"name", json::Field::Presence::Required,
                    [&](const json::Value& v) -> json::Read<void> {
                        auto name = json::read_string(v);
                        if (!name) return std::unexpected(std::move(name).error());
                        out.name = std::move(*name);
                        return {};
                    }},
        json::Field{"version", json::Field::Presence::Optional,
                    [&](const json::Value& v) { return records::optional_text(v, out.version); }},
    };
    auto read = records::read_record(*value, "Manifest", fields);
    if (!read) return std::unexpected(std::move(read).error());
    return out;
}

// A missing package.json means no global packages (an empty list); an unreadable one or one that
// does not parse is an error naming the file.
Result<std::vector<PackageEntry>> read_global_package_json(const std::string& global_folder) {
    const std::string file = join_path(global_folder, "package.json");
    auto text = read_if_present(file);
    if (!text) return std::vector<PackageEntry>{};
    if (!*text) return std::unexpected(std::move(*text).error());
    auto manifest = read_package_json(**text);
    if (!manifest)
        return std::unexpected(CommandError::io(
            fmt::format("{}'s list of global packages could not be read", lossy_utf8(file)),
            manifest.error()));
    return global_folder_entries(global_folder, *manifest);
}

// Example: lib/node_modules holding npm, typescript and @vue with two subfolders counts 0 + 1 + 2
// = 3, giving "Includes 3 global packages". A scope folder counts its subfolders, npm and corepack
// are not counted, and a count of zero gives no text.
std::optional<std::string> count_node_global_packages(const std::string& version_folder) {
    std::size_t count = 0;
    for (const std::string& folder :
         list_subfolders(join_path(version_folder, "lib/node_modules"))) {
        const std::string_view name = last_name(folder);
        if (name.starts_with('@'))
            count += list_subfolders(folder).size();
        else if (name != "npm" && name != "corepack")
            ++count;
    }
    if (count == 0) return std::nullopt;
    if (count == 1) return "Includes 1 global package";
    return fmt::format("Includes {} global packages", count);
}

std::optional<std::string> resolve_nvm_alias(const std::string& nvm_root, std::string_view alias,
                                             const std::vector<std::string>& names, int depth) {
    // The depth limit ends chains of aliases that name each other, such as a file "a" holding "b"
    // and "b" holding "a".
    if (depth >= kAliasDepthLimit || alias.empty()) return std::nullopt;
    if (alias == "node" || alias == "stable") return latest_version(names);
    std::string file;
    // Example: a default file holding "lts/iron" reads alias/lts/iron; if that holds "v20.11.0",
    // the next call finds a digit after the 'v' and resolves it against the installed names.
    if (alias.starts_with("lts/")) {
        file = join_path(nvm_root, "alias/lts");
        alias.remove_prefix(4);
    } else {
        const std::string_view rest = strip_leading_v(alias);
        // The alias goes on with its 'v' kept; only the check for a digit uses the stripped text.
        if (!rest.empty() && is_digit(rest.front())) return resolve_requested_version(names, alias);
        file = join_path(nvm_root, "alias");
    }
    // An alias names a file of the alias folder; any other path would read elsewhere on the
    // disk.
    if (!plain_file_name(alias)) return std::nullopt;
    auto text = read_file_prefix(join_path(file, alias), kAliasFileLimit);
    if (!text) return std::nullopt;
    return resolve_nvm_alias(nvm_root, trim_unicode(*text), names, depth + 1);
}

// Each dependency gets its own "path" when given, else "<project path>/node_modules/<name>"; with
// neither it is left out.
std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> pnpm_dependencies(
    const std::vector<PnpmProject>& projects) {
    std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> out;
    for (const PnpmProject& project : projects) {
        for (const auto& [name, dependency] : project.dependencies) {
            std::string folder;
            if (dependency.path)
                folder = *dependency.path;
            else if (project.path)
                folder = join_path(join_path(*project.path, "node_modules"), name);
            else
                continue;
            out.emplace_back(name, dependency.version, std::move(folder));
        }
    }
    return out;
}

// Folders starting with '.' (".pnpm", ".bin" and the like) are skipped, and each "@scope" folder
// is replaced by its child folders, one level deep. Any listing error stops the walk.
Result<std::vector<std::string>> node_modules_packages(const std::string& folder) {
    auto children = TRY(list_child_dirs(folder));
    std::vector<std::string> out;
    for (std::string& child : children) {
        const std::string_view name = last_name(child);
        if (name.starts_with('.')) continue;
        if (name.starts_with('@')) {
            auto scoped = TRY(list_child_dirs(child));
            std::ranges::move(scoped, std::back_inserter(out));
            continue;
        }
        out.push_back(std::move(child));
    }
    return out;
}

Result<std::vector<PackageEntry>> walk_pnpm_store(std::vector<PackageEntry> listed,
                                                  const std::vector<std::string>& global_folders) {
    std::set<std::string> seen;
    std::set<std::string> stores;
    for (PackageEntry& entry : listed) {
        for (std::string& path : entry.size_paths) {
            // Listed paths are replaced by their link targets, and the entry's path follows, so
            // the same copy reached through a link is not counted again below.
            if (auto real = platform::resolve_links(path)) {
                path = std::move(*real);
                entry.path = std::string(path);
            }
            seen.insert(path);
            // Climbs from the package toward the root; the first ".pnpm" folder on the way is
            // taken as a store to search.
            for (std::string folder = path;; folder = parent_of(folder)) {
                if (last_name(folder) == ".pnpm") {
                    stores.insert(folder);
                    break;
                }
                // Ends the climb at the top of an absolute or relative path, where no further
                // parent exists to look at.
                if (folder == "/" || folder == "." || folder.empty()) break;
            }
        }
    }
    // Candidates are the packages directly under each global root's node_modules plus those under
    // each store copy's own node_modules.
    std::vector<std::string> candidates;
    for (const std::string& root : global_folders) {
        stores.insert(join_path(root, ".pnpm"));
        stores.insert(join_path(root, "node_modules/.pnpm"));
        auto packages = TRY(node_modules_packages(join_path(root, "node_modules")));
        std::ranges::move(packages, std::back_inserter(candidates));
    }
    for (const std::string& store : stores) {
        auto copies = TRY(list_child_dirs(store));
        for (const std::string& copy : copies) {
            auto packages = TRY(node_modules_packages(join_path(copy, "node_modules")));
            std::ranges::move(packages, std::back_inserter(candidates));
        }
    }
    // Paths are compared component by component rather than as raw text, which fixes the order in
    // which copies are found and added.
    std::ranges::stable_sort(candidates, [](const std::string& a, const std::string& b) {
        return path_components(a) < path_components(b);
    });

    std::vector<PackageEntry> found;
    for (const std::string& candidate : candidates) {
        auto real = platform::resolve_links(candidate);
        // Any candidate whose links cannot be resolved stops the whole walk with an error naming
        // it.
        if (!real) return std::unexpected(CommandError::from_io(candidate, errno));
        // Each copy is read once, however many stores or links lead to it.
        if (!seen.insert(*real).second) continue;
        const std::string file = join_path(*real, "package.json");
        auto text = read_if_present(file);
        // A folder without package.json is not treated as a package copy and is skipped.
        if (!text) continue;
        if (!*text) return std::unexpected(std::move(*text).error());
        auto manifest = read_manifest(**text);
        if (!manifest)
            return std::unexpected(CommandError::invalid(
                fmt::format("Cannot read {}: {}", lossy_utf8(file), manifest.error())));
        // Store copies are keyed by their real path, cannot be removed from here, and carry no
        // install reason.
        PackageEntry entry = new_package_entry("store:" + std::string(*real), manifest->name);
        entry.version = std::move(manifest->version);
        entry.path = std::string(*real);
        entry.requested_by = InstallReason::Unknown;
        entry.removable = false;
        entry.note = std::string(kPnpmStoreNote);
        entry.size_paths = {*real};
        found.push_back(std::move(entry));
    }

    std::ranges::move(found, std::back_inserter(listed));
    // Example: "react" listed once and found twice more in the store gives 3, so each of the three
    // notes becomes "3 installed copies. " followed by its old note, trimmed when there was none.
    std::map<std::string, std::size_t> copies;
    for (const PackageEntry& entry : listed) ++copies[entry.name];
    for (PackageEntry& entry : listed) {
        const std::size_t count = copies[entry.name];
        if (count < 2) continue;
        entry.note = std::string(
            trim_unicode(fmt::format("{} installed copies. {}", count, entry.note.value_or(""))));
    }
    return listed;
}

Result<std::vector<PackageEntry>> list_npm(const ManagerEntry& manager,
                                           const ScanContext& context) {
    TRY(require_executable(manager, manager.name));
    const std::string& npm = *manager.executable;
    // The two runs are independent: the list is asked while the folder is, not after it.
    std::future<Result<process::ToolOutput>> listing;
    auto ask = [npm, cancel = context.cancel] {
        return process::run_named_tool(npm, {"ls", "-g", "--depth=0", "--json"}, kListRun, cancel);
    };
    try {
        listing = std::async(std::launch::async, ask);
    } catch (const std::system_error&) {
        // When no thread can be started the run is deferred and happens inside listing.get()
        // below.
        listing = std::async(std::launch::deferred, ask);
    }
    auto root_text = process::run_tool_checked(npm, {"root", "-g"}, kShortRun, context.cancel,
                                               process::OutputForm::Bytes);
    // The list is collected before the root's error is checked, so the ls run is finished (or,
    // when deferred, performed) before the function returns.
    auto listed = listing.get();
    if (!root_text) return std::unexpected(std::move(root_text).error());
    const std::string root(trim_unicode(*root_text));
    // npm reports problems of the tree with a non-zero status and still prints the list.
    auto run = TRY(std::move(listed));
    auto list = read_npm_list(run.stdout_text);
    if (!list) {
        // A failed run whose output does not parse is reported as the tool's failure; a successful
        // run with unreadable output as an unreadable list.
        if (!run.success())
            return std::unexpected(CommandError{
                CommandErrorKind::Io, process::tool_failure_text(npm, {"ls", "-g"}, run)});
        return std::unexpected(
            CommandError::io("npm's list of global packages could not be read", list.error()));
    }
    std::vector<PackageEntry> out;
    for (const auto& [name, dependency] : list->dependencies) {
        // Dependencies npm marks as missing are skipped; the rest are placed at "<root>/<name>".
        if (dependency.missing) continue;
        out.push_back(node_package_entry(name, dependency.version, join_path(root, name)));
    }
    return out;
}

Result<std::vector<PackageEntry>> list_pnpm(const ManagerEntry& manager,
                                            const ScanContext& context) {
    std::string output;
    // Without an executable the output stays empty, no projects are read, and the store walk still
    // runs over the roots from pnpm_global_dir.
    if (manager.executable)
        output = TRY(process::run_tool_checked(*manager.executable, {"ls", "-g", "--json"},
                                               kListRun, context.cancel));
    std::vector<std::string> roots = pnpm_global_dir(context.home);
    std::vector<PnpmProject> projects;
    if (const std::string_view trimmed = trim_unicode(output); !trimmed.empty()) {
        auto read = read_pnpm_projects(trimmed);
        if (!read)
            return std::unexpected(
                CommandError::io("pnpm's list of global packages could not be read", read.error()));
        projects = std::move(*read);
    }
    // Each project's path is searched as a global root as well.
    for (const PnpmProject& project : projects)
        if (project.path) roots.push_back(*project.path);
    std::vector<PackageEntry> listed;
    for (auto& [name, version, folder] : pnpm_dependencies(projects))
        listed.push_back(node_package_entry(name, version, folder));
    return walk_pnpm_store(std::move(listed), roots);
}

Result<std::vector<PackageEntry>> list_yarn(const ManagerEntry& manager,
                                            const ScanContext& context) {
    TRY(require_executable(manager, manager.name));
    auto output = TRY(process::run_tool_checked(*manager.executable, {"global", "dir"}, kShortRun,
                                                context.cancel, process::OutputForm::Bytes));
    // Yarn may print warnings after the folder: the last line that is an absolute path is it.
    std::optional<std::string> folder;
    std::string_view rest = output;
    // Example: output "/home/u/.yarn/global\nwarning x\n" checks the empty last line, then
    // "warning x", then takes "/home/u/.yarn/global".
    while (!folder) {
        const std::size_t start = rest.rfind('\n');
        const std::string_view line =
            start == std::string_view::npos ? rest : rest.substr(start + 1);
        if (const std::string_view trimmed = trim_unicode(line); trimmed.starts_with('/'))
            folder = std::string(trimmed);
        if (start == std::string_view::npos) break;
        rest = rest.substr(0, start);
    }
    if (!folder)
        return std::unexpected(CommandError::io("Yarn's list of global packages could not be read",
                                                "it did not say where global packages live"));
    return read_global_package_json(*folder);
}

Result<std::vector<PackageEntry>> list_bun(const ManagerEntry&, const ScanContext& context) {
    // Bun's global folder is fixed below the home folder rather than asked of the tool.
    return read_global_package_json(join_path(context.home, ".bun/install/global"));
}

Result<std::vector<PackageEntry>> list_nvm(const ManagerEntry& manager,
                                           const ScanContext& context) {
    // Without a root there is no nvm folder to read, never one relative to the working folder.
    if (!manager.root || manager.root->empty()) return std::vector<PackageEntry>{};
    const std::string& root = *manager.root;
    const auto versions = list_subfolders(join_path(root, "versions/node"));
    const auto names = folder_names(versions);
    std::optional<std::string> default_name;
    if (auto text = read_file_prefix(join_path(root, "alias/default"), kAliasFileLimit))
        default_name = resolve_nvm_alias(root, trim_unicode(*text), names, 0);
    std::vector<PackageEntry> out;
    for (std::size_t i = 0; i < versions.size(); ++i)
        out.push_back(node_version_entry(context, versions[i],
                                         std::string(strip_leading_v(names[i])),
                                         default_name == names[i], versions[i]));
    return out;
}

Result<std::vector<PackageEntry>> list_fnm(const ManagerEntry& manager,
                                           const ScanContext& context) {
    if (!manager.root || manager.root->empty()) return std::vector<PackageEntry>{};
    const std::string& root = *manager.root;
    // A version is default when the resolved target of aliases/default lies within that version's
    // canonical folder.
    const auto default_path = platform::resolve_links(join_path(root, "aliases/default"));
    std::vector<PackageEntry> out;
    for (const std::string& folder : list_subfolders(join_path(root, "node-versions"))) {
        const bool is_default =
            default_path && path_within(*default_path, canonical_or_same(folder));
        out.push_back(node_version_entry(context, folder,
                                         std::string(strip_leading_v(last_name(folder))),
                                         is_default, join_path(folder, "installation")));
    }
    return out;
}

Result<std::vector<PackageEntry>> list_volta(const ManagerEntry& manager,
                                             const ScanContext& context) {
    if (!manager.root || manager.root->empty()) return std::vector<PackageEntry>{};
    const std::string& root = *manager.root;
    std::optional<std::string> default_version;
    // An unreadable or unparsable platform.json, or a non-string at node.runtime, leaves no
    // default.
    if (auto text = read_file_text(join_path(root, "tools/user/platform.json"))) {
        if (auto value = json::parse(*text)) {
            // The text at "/node/runtime".
            const json::Value* at = &*value;
            for (std::string_view key : {"node", "runtime"}) {
                const json::Value* next = nullptr;
                if (at->kind == json::Value::Kind::Object)
                    for (const auto& [name, member] : at->members)
                        if (name == key) next = &member;
                at = next;
                if (at == nullptr) break;
            }
            if (at != nullptr && at->kind == json::Value::Kind::String) default_version = at->text;
        }
    }
    std::vector<PackageEntry> out;
    for (const std::string& folder : list_subfolders(join_path(root, "tools/image/node"))) {
        const std::string name(last_name(folder));
        // Folder names are compared with the recorded runtime text as written, with no 'v'
        // stripped.
        out.push_back(node_version_entry(context, folder, name, default_version == name, folder));
    }
    return out;
}

Result<std::vector<PackageEntry>> list_n(const ManagerEntry&, const ScanContext& context) {
    std::optional<std::string> default_version;
    // The default is the version the node found on the search path reports, compared with each
    // folder name under n's versions folder.
    if (auto node = shell_env::find_tool("node"))
        default_version = probe_version(*node, {"--version"}, context.cancel);
    std::vector<PackageEntry> out;
    const std::string versions = platform::system_location("/usr/local/n/versions/node");
    for (const std::string& folder : list_subfolders(versions)) {
        const std::string name(last_name(folder));
        out.push_back(node_version_entry(context, folder, name, default_version == name, folder));
    }
    return out;
}

}  // namespace vantorel::packages
