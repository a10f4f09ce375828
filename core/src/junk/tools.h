#pragma once

// The five junk rules measured by asking a developer tool (which simulators can never start,
// where pnpm keeps its store, what Homebrew would clean up, where Go keeps its modules, what
// Docker could prune), the readers of their answers, and each tool's own cleanup command.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/progress.h"
#include "fsutil/guard.h"
#include "junk/measure.h"
#include "junk/rules.h"
#include "shell_env/tool_path.h"

namespace vantorel::junk {

/// One developer tool: what is looked up, how it is asked and how it cleans up. Arguments are
/// written as one text split at blanks (none of them holds a blank), so the command line the
/// page shows is the executable name, a blank and `action`.
struct DevToolRow {
    DevTool tool;
    std::string_view executable;
    std::string_view probe;
    std::uint64_t probe_timeout_seconds;
    std::string_view action;
    std::string_view action_label;
    std::string_view rule;
};

inline constexpr std::array<DevToolRow, 5> kDevTools{{
    {DevTool::Xcrun, "xcrun", "simctl list devices --json", 90, "simctl delete unavailable",
     "Delete unavailable", "simulators-unavailable"},
    {DevTool::Pnpm, "pnpm", "store path", 90, "store prune", "Prune store", "pnpm-store"},
    {DevTool::Brew, "brew", "cleanup -n --prune=all", 90, "cleanup --prune=all", "Clean up",
     "homebrew"},
    {DevTool::Go, "go", "env GOMODCACHE", 90, "clean -modcache", "Clear cache", "go-modules"},
    {DevTool::Docker, "docker", "system df --format json", 20, "system prune -f", "Prune",
     "docker"},
}};

/// A cleanup command may run this long before it is killed.
inline constexpr std::uint64_t kActionTimeoutSeconds = 900;

[[nodiscard]] const DevToolRow& dev_tool_row(DevTool tool);
/// The probe's arguments.
[[nodiscard]] std::vector<std::string> probe_args(DevTool tool);
/// The cleanup command's arguments, exactly these and no other.
[[nodiscard]] std::vector<std::string> action_args(DevTool tool);
/// The command line the page shows: the executable name and the action arguments.
[[nodiscard]] std::string junk_action_command(DevTool tool);

/// The executable found for `name`, or nothing.
[[nodiscard]] std::optional<std::string> tool_map_get(const shell_env::ToolMap& tools,
                                                      std::string_view name);

/// The probe's standard output when it ran and exited with status 0; nothing otherwise. A probe
/// only reads: `cancel` (the job's flag) ends it.
[[nodiscard]] std::optional<std::string> run_junk_probe(const std::string& executable, DevTool tool,
                                                        const CancelFlag& cancel = {});

/// The item of a folder a tool named: measured on disk; nothing when the path is not
/// absolute (it would be measured against the application's own working folder), the tree
/// holds no file, or the path is a symbolic link (what it points to is not offered as this).
[[nodiscard]] std::optional<JunkItem> make_tool_item(std::string_view path, std::string_view label,
                                                     const ProgressHandle& progress);

/// One simulator of the simctl list.
struct SimDevice {
    std::string udid;
    std::string name;
    std::string runtime_label;
    std::string folder;
    bool available = true;

    bool operator==(const SimDevice&) const = default;
};

/// The devices of `simctl list devices --json`, runtimes by ascending identifier; malformed
/// devices passed over, text of another shape gives none.
[[nodiscard]] std::vector<SimDevice> parse_simctl_devices(std::string_view text,
                                                          std::string_view devices_folder);

/// What `brew cleanup -n` would remove.
struct BrewCleanupPreview {
    struct Entry {
        std::string path;
        std::uint64_t bytes = 0;
        bool operator==(const Entry&) const = default;
    };
    std::vector<Entry> entries;
    std::optional<std::uint64_t> total;
};

[[nodiscard]] BrewCleanupPreview parse_brew_cleanup_preview(std::string_view text);

/// The name and detail of a Homebrew entry, from its path.
[[nodiscard]] std::pair<std::string, std::string> brew_entry_name(std::string_view path);

/// The Homebrew items: the announced total's surplus added to the largest entry (the last of
/// equal ones), then zero-byte entries dropped.
[[nodiscard]] std::vector<JunkItem> brew_items(const BrewCleanupPreview& preview);

/// One line of `docker system df --format json`.
struct DockerUsageRow {
    std::string type;
    std::uint64_t total_count = 0;
    std::uint64_t active = 0;
    std::uint64_t reclaimable = 0;

    bool operator==(const DockerUsageRow&) const = default;
};

[[nodiscard]] std::optional<DockerUsageRow> parse_docker_df(std::string_view line);
[[nodiscard]] std::vector<DockerUsageRow> collect_docker_usage(std::string_view text);
[[nodiscard]] std::vector<JunkItem> docker_df_items(const std::vector<DockerUsageRow>& rows);

/// A size as tools print it ("1.5GB", "200 MB", "12.3kB"), in bytes with `base` 1000 or 1024;
/// nothing when the text is no such size.
[[nodiscard]] std::optional<std::uint64_t> parse_size_text(std::string_view text,
                                                           std::uint64_t base);

/// The tool branch of `measure_junk_rule`.
[[nodiscard]] RuleOutcome measure_tool_rule(const JunkRule& rule, const JunkScanContext& context,
                                            const fsutil::SafetyContext& safety,
                                            const ProgressHandle& progress);

}  // namespace vantorel::junk
