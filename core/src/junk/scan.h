#pragma once

// The two jobs of the junk rules: measuring all 36 rows at once, and running one tool rule's
// cleanup command before measuring that rule again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/progress.h"
#include "junk/measure.h"
#include "process/runner.h"

namespace vantorel::junk {

/// The answer of a junk scan.
struct JunkScanResult {
    /// By group, then largest first; equal sizes keep table order.
    std::vector<JunkRuleResult> rules;
    std::uint64_t total_bytes = 0;
    /// Locations the system kept closed, over all rows.
    std::uint64_t unreadable = 0;
};

/// The answer of a cleanup command.
struct JunkActionResult {
    std::string rule_id;
    /// The command exited with status 0.
    bool success = false;
    /// Its last 30 non-blank lines of output.
    std::string output;
    /// The rule measured again; absent when it finds nothing or could not be measured.
    std::optional<JunkRuleResult> rule;
    /// False when the rule could not be measured again (the job was cancelled meanwhile, or
    /// the tool's probe failed after its command): then an absent `rule` says nothing about
    /// what is left.
    bool measured = true;
};

/// Output lines kept of a cleanup command.
inline constexpr std::size_t kActionOutputLines = 30;

/// The context of one command: the home folder, the tools found and the screenshot settings.
[[nodiscard]] JunkScanContext make_junk_context();

/// Measures every row in parallel into slots kept in table order, then sorts by group and
/// size. Fails only as "cancelled" when the job was cancelled by the end.
[[nodiscard]] Result<JunkScanResult> measure_junk_rules(const JunkScanContext& context,
                                                        const ProgressHandle& progress);

/// `results` (in table order) sorted by group, then by size, largest first; stable.
void sort_junk_results(std::vector<JunkRuleResult>& results);

/// The body of `junk_scan`.
[[nodiscard]] Result<JunkScanResult> junk_scan_job(const ProgressHandle& progress);

/// The body of `junk_run_action`. Errors: "{id} is not a Junk rule" and "{title} has no
/// command to run" (invalid), "{tool} is not installed" (tool-missing), and the runner's own
/// failures to start the tool or to finish within 900 s.
[[nodiscard]] Result<JunkActionResult> junk_run_action_job(std::string_view rule_id,
                                                           const ProgressHandle& progress);

/// `junk_run_action_job` with a context the caller made.
[[nodiscard]] Result<JunkActionResult> run_junk_action(const JunkScanContext& context,
                                                       std::string_view rule_id,
                                                       const ProgressHandle& progress);

/// Standard output and standard error joined, blank lines dropped, the last 30 kept.
[[nodiscard]] std::string action_output(const process::ToolOutput& output);

}  // namespace vantorel::junk
