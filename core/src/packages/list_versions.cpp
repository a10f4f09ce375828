/*
 * Lists the language versions kept by pyenv, rbenv, asdf and mise as toolchain entries, marking as
 * in use those that a request resolves to. pyenv and rbenv go through version_folder_entries,
 * which reads (root)/versions and the "version" file. asdf and mise go through
 * asdf_installs_entries, which reads (root)/installs one plugin folder at a time. Requests come
 * from (home)/.tool-versions and, for mise, also from its config.toml [tools] table, merged into
 * one map before listing. A manager without a root gives an empty list rather than an error.
 */
#include "packages/list_versions.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/paths.h"
#include "base/text.h"
#include "platform/env.h"
#include "unicode/text.h"

namespace vantorel::packages {

namespace {

struct PluginLabel {
    std::string_view plugin;
    std::string_view label;
};

// Searched in order by exact plugin name; a name not listed here falls back to upper_first.
constexpr std::array<PluginLabel, 12> kPluginLabels{{
    {"nodejs", "Node.js"},
    {"node", "Node.js"},
    {"python", "Python"},
    {"golang", "Go"},
    {"go", "Go"},
    {"ruby", "Ruby"},
    {"java", "Java"},
    {"rust", "Rust"},
    {"deno", "Deno"},
    {"bun", "Bun"},
    {"erlang", "Erlang"},
    {"elixir", "Elixir"},
}};

// An exact, case-sensitive comparison against each name.
bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::ranges::find(names, name) != names.end();
}

std::vector<std::string> display_names(const std::vector<std::string>& folders) {
    std::vector<std::string> out;
    out.reserve(folders.size());
    for (const std::string& folder : folders) out.push_back(path_display_name(folder));
    return out;
}

// The text of a requests file; nothing requested when it cannot be read as UTF-8.
std::optional<std::string> read_utf8(const std::string& path) {
    // A missing or unreadable file and text that is not valid UTF-8 all give nullopt, so callers
    // treat them alike as "no requests".
    auto text = read_file_text(path);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return text;
}

// A missing or unreadable .tool-versions gives an empty request map.
ToolVersions home_tool_versions(const ScanContext& context) {
    auto text = read_utf8(join_path(context.home, ".tool-versions"));
    return text ? read_tool_versions(*text) : ToolVersions{};
}

Result<std::vector<PackageEntry>> installs_of(const ManagerEntry& manager,
                                              const ScanContext& context,
                                              const ToolVersions& requests) {
    if (!manager.root) return std::vector<PackageEntry>{};
    return asdf_installs_entries(context, join_path(*manager.root, "installs"), requests);
}

// The requests file is (root)/version, one file for all versions of the manager.
Result<std::vector<PackageEntry>> versions_of(const ManagerEntry& manager,
                                              const ScanContext& context, std::string label) {
    if (!manager.root) return std::vector<PackageEntry>{};
    return version_folder_entries(context, *manager.root, std::move(label),
                                  join_path(*manager.root, "version"));
}

}  // namespace

std::string plugin_display_name(std::string_view plugin) {
    for (const PluginLabel& row : kPluginLabels)
        if (row.plugin == plugin) return std::string(row.label);
    return unicode::upper_first(plugin);
}

// installed[i] is the display name of folders[i], and the two lists stay paired by index. A
// "latest" request goes through latest_version and any other request through
// resolve_requested_version; a request that matches no installed name marks nothing.
std::vector<PackageEntry> asdf_plugin_runtime(const ScanContext& context,
                                              const std::string& plugin_folder,
                                              const ToolVersions& requests) {
    const std::string plugin = path_display_name(plugin_folder);
    const std::vector<std::string> folders = list_subfolders(plugin_folder);
    const std::vector<std::string> installed = display_names(folders);

    std::vector<std::string> requested;
    auto append = [&](std::string_view tool) {
        if (auto found = requests.find(tool); found != requests.end())
            requested.insert(requested.end(), found->second.begin(), found->second.end());
    };
    // For a node plugin, the node requests are appended twice. This is harmless, because in_use is
    // tested only by membership.
    append(plugin);
    // Node.js is requested under either name.
    if (plugin == "node" || plugin == "nodejs") {
        append("nodejs");
        append("node");
    }
    std::vector<std::string> in_use;
    for (const std::string& request : requested) {
        auto match = request == "latest" ? latest_version(installed)
                                         : resolve_requested_version(installed, request);
        if (match) in_use.push_back(std::move(*match));
    }

    const std::string label = plugin_display_name(plugin);
    std::vector<PackageEntry> out;
    for (std::size_t i = 0; i < folders.size(); ++i)
        out.push_back(toolchain_entry(context, folders[i], label, installed[i],
                                      contains(in_use, installed[i])));
    return out;
}

std::vector<PackageEntry> asdf_installs_entries(const ScanContext& context,
                                                const std::string& installs,
                                                const ToolVersions& requests) {
    std::vector<PackageEntry> out;
    for (const std::string& plugin : list_subfolders(installs))
        std::ranges::move(asdf_plugin_runtime(context, plugin, requests), std::back_inserter(out));
    return out;
}

// Each version folder's "envs" subfolder count becomes its description; a count of zero leaves the
// description empty.
std::vector<PackageEntry> version_folder_entries(const ScanContext& context,
                                                 const std::string& root, std::string label,
                                                 const std::string& version_file) {
    // Links in "versions" (pyenv keeps one per virtual environment) are no versions.
    const std::vector<std::string> folders = list_subfolders(join_path(root, "versions"));
    const std::vector<std::string> installed = display_names(folders);
    std::vector<std::string> in_use;
    if (auto text = read_utf8(version_file))
        for (const std::string& request : version_file_words(*text))
            if (auto match = resolve_requested_version(installed, request))
                in_use.push_back(std::move(*match));

    std::vector<PackageEntry> out;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        PackageEntry entry = toolchain_entry(context, folders[i], label, installed[i],
                                             contains(in_use, installed[i]));
        const std::size_t envs = list_subfolders(join_path(folders[i], "envs")).size();
        if (envs == 1)
            entry.description = "Includes 1 virtualenv";
        else if (envs > 1)
            entry.description = fmt::format("Includes {} virtualenvs", envs);
        out.push_back(std::move(entry));
    }
    return out;
}

// Scans line by line: a line starting with '[' switches section, and only key=value lines under
// exactly "[tools]" are read. The key is trimmed and unquoted, and the versions are the
// odd-numbered quote pieces of the value. For example, node = ["20", "22"] gives pieces 1 and 3,
// which are "20" and "22".
void add_mise_config_tools(ToolVersions& requests, std::string_view config) {
    bool in_tools = false;
    std::size_t start = 0;
    // After the last line, start is set one past the size. This way a final line without a newline
    // is still read, and empty text is read as one empty line.
    while (start <= config.size()) {
        const std::size_t end = config.find('\n', start);
        const std::string_view line = trim_unicode(config.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start));
        start = end == std::string_view::npos ? config.size() + 1 : end + 1;
        if (line.starts_with('[')) {
            in_tools = line == "[tools]";
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!in_tools || equals == std::string_view::npos) continue;
        const std::string tool(strip_double_quotes(trim_unicode(line.substr(0, equals))));
        const std::string_view value = line.substr(equals + 1);
        // operator[] creates the tool's entry even when no quoted version follows.
        std::vector<std::string>& versions = requests[tool];
        // The texts between quotes: one quoted version or a bracketed list of them.
        for (std::size_t piece = 1;; piece += 2) {
            auto version = quote_piece(value, piece);
            if (!version) break;
            versions.push_back(std::move(*version));
        }
    }
}

Result<std::vector<PackageEntry>> list_pyenv(const ManagerEntry& manager,
                                             const ScanContext& context) {
    return versions_of(manager, context, "Python");
}

Result<std::vector<PackageEntry>> list_rbenv(const ManagerEntry& manager,
                                             const ScanContext& context) {
    return versions_of(manager, context, "Ruby");
}

Result<std::vector<PackageEntry>> list_asdf(const ManagerEntry& manager,
                                            const ScanContext& context) {
    return installs_of(manager, context, home_tool_versions(context));
}

Result<std::vector<PackageEntry>> list_mise(const ManagerEntry& manager,
                                            const ScanContext& context) {
    // The .tool-versions requests come first; the config's requests are appended after them for
    // the same tool.
    ToolVersions requests = home_tool_versions(context);
    // mise keeps its settings in the XDG config folder, (home)/.config unless moved.
    const std::string config_home =
        platform::env_folder("XDG_CONFIG_HOME").value_or(join_path(context.home, ".config"));
    if (auto config = read_utf8(join_path(config_home, "mise/config.toml")))
        add_mise_config_tools(requests, *config);
    return installs_of(manager, context, requests);
}

}  // namespace vantorel::packages
