/*
 * Lists the packages at one package location, in a way chosen by the pattern's location kind. The
 * options are a single entry for a whole folder, one entry per child folder, Python distributions
 * read from their metadata, or a walk through a node_modules tree. A problem with a single package
 * is added to `errors`, and the package is still listed under its folder name. A cancelled Python
 * or node walk, an unreadable .pnpm or .bun folder, or an unlistable location for the child, gem
 * or Python kinds makes the whole call fail. Node packages take their name, version and
 * description from package.json, while .dist-info distributions get their files through one index
 * of the site folder that all of them share.
 */
#include "packages/describe.h"

#include <fmt/format.h>

#include <cerrno>
#include <set>

#include "base/paths.h"
#include "base/text.h"
#include "fsutil/folders.h"
#include "json/read.h"
#include "packages/list_python.h"
#include "packages/listing.h"
#include "platform/regular_file.h"

namespace vantorel::packages {

namespace {

constexpr std::string_view kSiteNote =
    "Installed in this Python environment; manage it with that environment's tools";

// The file's text, or the "{path}: {system text}" of why it could not be read; nothing when
// it does not exist.
std::optional<std::expected<std::string, std::string>> read_optional(const std::string& path) {
    auto text = platform::read_regular_file(path);
    if (!text) {
        // A missing file is the normal case of a folder without package.json, so it is not
        // reported as an error.
        if (text.error() == ENOENT) return std::nullopt;
        return std::unexpected(CommandError::from_io(path, text.error()).message);
    }
    return std::move(*text);
}

// Each field stays absent when it is missing or null in package.json.
struct NodeManifest {
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> description;
};

// A JSON null leaves `out` untouched, so null reads like an absent field. Any other non-string
// kind is an error.
json::Read<void> read_optional_text(const json::Value& value, std::optional<std::string>& out) {
    if (value.kind == json::Value::Kind::Null) return {};
    auto text = json::read_string(value);
    if (!text) return std::unexpected(std::move(text).error());
    out = std::move(*text);
    return {};
}

// Accepts the usual object form, reading only name, version and description. It also accepts a
// three-element array taken as name, version and description in that order. An array of any other
// length fails with a message that gives its length.
json::Read<NodeManifest> read_manifest(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::unexpected(std::move(value).error());
    NodeManifest manifest;
    if (value->kind == json::Value::Kind::Array) {
        if (value->elements.size() != 3)
            return std::unexpected(json::at(
                fmt::format("invalid length {}, expected struct NodeManifest with 3 elements",
                            value->elements.size()),
                value->end));
        std::optional<std::string>* slots[] = {&manifest.name, &manifest.version,
                                               &manifest.description};
        for (std::size_t i = 0; i < 3; ++i) {
            auto read = read_optional_text(value->elements[i], *slots[i]);
            if (!read) return std::unexpected(std::move(read).error());
        }
        return manifest;
    }
    const std::array fields{
        json::Field{"name", json::Field::Presence::Optional,
                    [&](const json::Value& v) { return read_optional_text(v, manifest.name); }},
        json::Field{"version", json::Field::Presence::Optional,
                    [&](const json::Value& v) { return read_optional_text(v, manifest.version); }},
        json::Field{
            "description", json::Field::Presence::Optional,
            [&](const json::Value& v) { return read_optional_text(v, manifest.description); }},
    };
    auto read = json::read_object(*value, "NodeManifest", fields);
    if (!read) return std::unexpected(std::move(read).error());
    return manifest;
}

// Walks the tree with an explicit stack rather than recursion, so entries come out in stack order,
// not in listing order. A fatal problem is written to `failure` with an empty return, while an
// unlistable folder only adds its message to `errors`.
std::vector<PackageEntry> describe_node_modules(const std::string& location,
                                                const ProgressHandle& progress,
                                                std::vector<std::string>& errors,
                                                Result<void>& failure) {
    std::vector<PackageEntry> out;
    std::vector<std::string> stack = {location};
    std::set<std::string> visited;
    while (!stack.empty()) {
        std::string folder = std::move(stack.back());
        stack.pop_back();
        if (progress.is_cancelled()) {
            failure = std::unexpected(CommandError::cancelled());
            return {};
        }
        // Folders are compared after normalize_path, so a folder reached twice under the same
        // normalized path is read only once.
        if (!visited.insert(normalize_path(folder)).second) continue;
        auto children = list_child_dirs(folder);
        if (!children) {
            errors.push_back(children.error().message);
            continue;
        }
        for (const std::string& child : *children) {
            if (progress.is_cancelled()) {
                failure = std::unexpected(CommandError::cancelled());
                return {};
            }
            const std::string name = path_display_name(child);
            // A scope folder such as "@types" holds packages itself, so it is listed as a folder
            // rather than read as a package.
            if (name.starts_with('@')) {
                stack.push_back(child);
                continue;
            }
            // The .bun and .pnpm stores keep one folder per installed copy, and each copy's
            // node_modules is walked. Unlike any other folder, failing to list such a store ends
            // the whole walk.
            if (name == ".bun" || name == ".pnpm") {
                auto copies = list_child_dirs(child);
                if (!copies) {
                    failure = std::unexpected(std::move(copies).error());
                    return {};
                }
                for (const std::string& copy : *copies)
                    stack.push_back(join_path(copy, "node_modules"));
                continue;
            }
            // Other hidden folders are not treated as packages.
            if (name.starts_with('.')) continue;
            const std::string manifest_path = join_path(child, "package.json");
            // The entry starts from the folder name, so a package with a missing or unreadable
            // manifest is still listed.
            PackageEntry entry = observed_entry(child, name, std::nullopt, ItemKind::Package);
            if (auto text = read_optional(manifest_path)) {
                if (!*text) {
                    errors.push_back(text->error());
                } else if (auto manifest = read_manifest(**text); !manifest) {
                    errors.push_back(fmt::format("Cannot read {}: {}", lossy_utf8(manifest_path),
                                                 manifest.error()));
                } else {
                    // A manifest without a name keeps the folder name, while version and
                    // description take the manifest's values even when they are absent.
                    if (manifest->name) entry.name = std::move(*manifest->name);
                    entry.version = std::move(manifest->version);
                    entry.description = std::move(manifest->description);
                }
            }
            out.push_back(std::move(entry));
            // Packages nested in a package's own node_modules are found by walking it as well.
            stack.push_back(join_path(child, "node_modules"));
        }
    }
    return out;
}

// Returns the rest of the first line that starts with `label`, trimmed: "Version: 2.1.0" with the
// label "Version: " gives "2.1.0". The match is case-sensitive. A last line without a newline
// still counts, and text ending in a newline stops at the empty line after it.
std::optional<std::string> metadata_value(std::string_view text, std::string_view label) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.starts_with(label)) return std::string(trim_unicode(line.substr(label.size())));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

Result<std::vector<PackageEntry>> describe_site(const std::string& site,
                                                const ProgressHandle& progress,
                                                std::vector<std::string>& errors) {
    auto children = TRY(list_child_dirs(site));
    // The site folder is read once for all of its distributions.
    std::optional<DistInfoIndex> index;
    std::vector<PackageEntry> out;
    for (const std::string& child : children) {
        TRY(progress.check_cancelled());
        const std::string folder_name = path_display_name(child);
        // A .dist-info folder keeps its metadata in METADATA and a .egg-info folder in PKG-INFO;
        // other folders are skipped.
        const bool dist_info = folder_name.ends_with(".dist-info");
        if (!dist_info && !folder_name.ends_with(".egg-info")) continue;
        const std::string file = join_path(child, dist_info ? "METADATA" : "PKG-INFO");
        // Used when the metadata cannot be read or lacks a name or version, so the distribution is
        // still listed under its folder name.
        PackageEntry fallback = observed_entry(child, folder_name, std::nullopt, ItemKind::Package);
        auto read = platform::read_regular_file(file);
        if (!read) {
            errors.push_back(CommandError::from_io(file, read.error()).message);
            out.push_back(std::move(fallback));
            continue;
        }
        const std::string text = std::move(*read);
        auto name = metadata_value(text, "Name: ");
        auto version = metadata_value(text, "Version: ");
        if (!name || !version) {
            errors.push_back(!name
                                 ? fmt::format("Missing package name in {}", lossy_utf8(file))
                                 : fmt::format("Missing package version in {}", lossy_utf8(file)));
            out.push_back(std::move(fallback));
            continue;
        }
        // Built on the first .dist-info folder with usable metadata, then reused; .egg-info
        // folders never need it.
        if (dist_info && !index) index.emplace(fsutil::list_dir(site));
        PackageEntry entry = dist_info ? pip_package_files(site, *index, *name, *version, true)
                                       : observed_entry(child, *name, *version, ItemKind::Package);
        // Overwritten so that every entry, whatever pip_package_files filled in, is identified by
        // and points at its metadata folder.
        entry.id = "observed:" + std::string(child);
        entry.path = std::string(child);
        entry.requested_by = InstallReason::Unknown;
        entry.note = std::string(kSiteNote);
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace

Result<std::vector<PackageEntry>> describe_location(const std::string& folder,
                                                    const LocationPattern& pattern,
                                                    const ProgressHandle& progress,
                                                    std::vector<std::string>& errors) {
    switch (pattern.location_kind) {
        case LocationKind::Directory:
            // A whole folder becomes one entry named after the manager and the folder: manager
            // "Cargo" and folder "registry" give "Cargo · registry".
            return std::vector<PackageEntry>{observed_entry(
                folder, fmt::format("{} · {}", pattern.manager_name, path_display_name(folder)),
                std::nullopt, pattern.item_kind)};
        case LocationKind::Children:
        case LocationKind::Gems: {
            auto children = TRY(list_child_dirs(folder));
            return observed_child_entries(children, progress, pattern.location_kind,
                                          pattern.item_kind);
        }
        case LocationKind::PythonSite:
            return describe_site(folder, progress, errors);
        case LocationKind::NodeModules: {
            Result<void> failure;
            auto entries = describe_node_modules(folder, progress, errors, failure);
            // An error in `failure` means the walk stopped, and its partial entries are discarded.
            // Otherwise the entries are returned, with per-package problems left in `errors`.
            if (!failure) return std::unexpected(std::move(failure).error());
            return entries;
        }
    }
    // Reached only for a location kind that none of the cases names.
    return std::vector<PackageEntry>{};
}

}  // namespace vantorel::packages
