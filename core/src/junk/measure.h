#pragma once

// Measuring one junk rule: the records the page receives (`JunkItem`, `JunkRuleResult`), the
// three measurements that need no developer tool (patterns, old screenshots, the Trash) and
// the naming of found items by the rule's listing. Tool rules are measured in tools.h through
// the same records.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/progress.h"
#include "fsutil/guard.h"
#include "fsutil/measure.h"
#include "fsutil/plist.h"
#include "junk/rules.h"
#include "shell_env/tool_path.h"

namespace vantorel::junk {

/// One thing a rule found.
struct JunkItem {
    /// Unique within its rule: the path as text, or "docker/{}" for items that are no path.
    std::string id;
    /// The absolute path, its bytes as they are; absent for items that are no path.
    std::optional<std::string> path;
    std::string name;
    std::optional<std::string> detail;
    /// Allocated bytes on disk, or the figure a developer tool gave.
    std::uint64_t bytes = 0;
    /// RFC 3339.
    std::optional<std::string> modified_at;

    bool operator==(const JunkItem&) const = default;
};

/// A rule's cleanup command as the page shows it.
struct RuleAction {
    /// The executable name and the action arguments joined by blanks.
    std::string command;
    std::string label;

    bool operator==(const RuleAction&) const = default;
};

/// One measured rule.
struct JunkRuleResult {
    const JunkRule* rule = nullptr;
    JunkRuleKind kind = JunkRuleKind::Paths;
    /// Largest first; equal sizes keep the order they were found in.
    std::vector<JunkItem> items;
    /// The sum of the items' bytes; for the Trash its size.
    std::uint64_t total_bytes = 0;
    std::optional<RuleAction> action;
    std::optional<std::string> note;
};

/// What measuring one row gives: the result (none when the rule finds nothing) and the
/// number of locations the system kept closed.
struct RuleOutcome {
    std::optional<JunkRuleResult> result;
    std::uint64_t unreadable = 0;
    /// False when the rule could not be measured at all (the job was cancelled first, or its
    /// tool's probe failed), so an absent result says nothing about what is left.
    bool measured = true;
};

/// Where screenshots are saved and how their names begin.
struct ScreenshotSettings {
    std::string folder;
    std::vector<std::string> prefixes;
};

/// What every measurement of one command reads.
struct JunkScanContext {
    /// The home folder; "/var/empty" when the user has none.
    std::string home;
    ScreenshotSettings capture;
    shell_env::ToolMap tools;
};

/// A found path and the label of the pattern that found it.
struct FoundPath {
    std::string path;
    std::optional<std::string_view> label;
};

/// Screenshots are old from this many whole days on.
inline constexpr std::int64_t kOldScreenshotDays = 30;

/// Measures one row. Never fails; a job already cancelled gives nothing and 0.
[[nodiscard]] RuleOutcome measure_junk_rule(const JunkRule& rule, const JunkScanContext& context,
                                            const fsutil::SafetyContext& safety,
                                            const ProgressHandle& progress);

/// Measures `patterns` of `rule`, naming items by `listing`. Counts 1 unreadable location per
/// pattern whose literal root is a folder that cannot be listed.
[[nodiscard]] RuleOutcome measure_rule_paths(const JunkRule& rule,
                                             std::span<const JunkPath> patterns,
                                             JunkListing listing, const JunkScanContext& context,
                                             const fsutil::SafetyContext& safety,
                                             const ProgressHandle& progress);

/// The paths `patterns` find below `home` (this system's places for each row), checked and
/// de-duplicated, in order; `unreadable` grows by one per unlistable literal root.
[[nodiscard]] std::vector<FoundPath> collect_rule_paths(std::span<const JunkPath> patterns,
                                                        std::string_view home,
                                                        const fsutil::SafetyContext& safety,
                                                        std::uint64_t& unreadable);

/// The items of measured paths, named by `listing`; paths holding no file are left out.
[[nodiscard]] std::vector<JunkItem> describe_junk_items(std::span<const FoundPath> found,
                                                        std::span<const fsutil::TreeSize> sizes,
                                                        JunkListing listing,
                                                        const JunkScanContext& context);

/// The result of `rule` with `items` sorted and summed; no action, no note.
[[nodiscard]] JunkRuleResult make_rule_result(const JunkRule& rule, JunkRuleKind kind,
                                              std::vector<JunkItem> items);

/// The screenshot folder and name prefixes for `home`, read from the system's settings.
[[nodiscard]] ScreenshotSettings screenshot_settings(std::string_view home);

/// One screenshot setting (`defaults read com.apple.screencapture KEY`), trimmed; nothing
/// when the program is missing, fails or prints nothing.
[[nodiscard]] std::optional<std::string> read_screencapture_default(std::string_view key);

/// An old screenshot: its path and modification time (Unix seconds).
struct Screenshot {
    std::string path;
    std::int64_t modified = 0;
};

/// Whether the entry `path` is an old screenshot at `now` (Unix seconds).
[[nodiscard]] std::optional<Screenshot> next_old_screenshot(std::string_view path,
                                                            const ScreenshotSettings& capture,
                                                            const fsutil::SafetyContext& safety,
                                                            std::int64_t now);

/// Items of the taken screenshots, leaving out those with no allocated bytes.
[[nodiscard]] std::vector<JunkItem> make_junk_items(std::span<const Screenshot> shots,
                                                    std::span<const fsutil::TreeSize> sizes);

/// Old screenshots at `now`.
[[nodiscard]] RuleOutcome measure_old_screenshots(const JunkRule& rule,
                                                  const JunkScanContext& context,
                                                  const fsutil::SafetyContext& safety,
                                                  const ProgressHandle& progress, std::int64_t now);

/// The note of the screenshot rule for `folder`.
[[nodiscard]] std::string screenshot_note(std::string_view folder, std::string_view home);

/// The Trash rule.
[[nodiscard]] RuleOutcome measure_junk_trash(const JunkRule& rule, const JunkScanContext& context,
                                             const ProgressHandle& progress);

/// True when `path` is a folder (links followed) whose entries cannot be listed.
[[nodiscard]] bool is_unlistable_folder(std::string_view path);

/// `path` inside `home` written from "~" on; anything else unchanged.
[[nodiscard]] std::string tilde_path(std::string_view path, std::string_view home);

/// The date at `key` of a property-list dictionary as RFC 3339, when after the epoch.
[[nodiscard]] std::optional<std::string> plist_date_text(const fsutil::PlistValue& dict,
                                                         std::string_view key);

/// The name a DerivedData folder shows: the project without its 28-letter hash.
[[nodiscard]] std::string derived_data_name(std::string_view folder_name);

}  // namespace vantorel::junk
