/*
 * Runs the two junk jobs: a scan that measures every rule and returns the results sorted for the
 * page, and an action that runs one tool rule's cleanup command and then measures that rule again.
 * Both first build a fresh context: the home folder, the discovered tools and the screenshot
 * settings read for that home. A scan measures rows in parallel into a fixed array indexed like
 * `kJunkRules`, then merges, sorts and sums the results. An action reports the command's success,
 * its trimmed output and the new measurement together.
 */
#include "junk/scan.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>

#include "base/text.h"
#include "junk/tools.h"
#include "platform/env.h"

namespace vantorel::junk {
namespace {

// Splits on '\n' and drops a trailing '\r', keeping the remaining text untrimmed and skipping
// lines that are blank after trimming; `start <= size` lets a last line without a newline be read,
// and empty text gives no lines.
std::vector<std::string_view> non_blank_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!trim_unicode(line).empty()) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace

JunkScanContext make_junk_context() {
    JunkScanContext context;
    context.home = platform::home_or_no_home();
    context.tools = shell_env::discover_tools();
    // Comes after `home` is set because the settings are read for that folder.
    context.capture = screenshot_settings(context.home);
    return context;
}

// Sorts by heading, then largest total first, and the sort is stable so ties keep table order.
// Every result must carry a non-null `rule`.
void sort_junk_results(std::vector<JunkRuleResult>& results) {
    std::stable_sort(results.begin(), results.end(),
                     [](const JunkRuleResult& a, const JunkRuleResult& b) {
                         if (a.rule->group != b.rule->group) return a.rule->group < b.rule->group;
                         return a.total_bytes > b.total_bytes;
                     });
}

Result<JunkScanResult> measure_junk_rules(const JunkScanContext& context,
                                          const ProgressHandle& progress) {
    progress.phase("measuring");
    const fsutil::SafetyContext safety = fsutil::SafetyContext::for_home(context.home);
    // One slot per row, written only by that row's task, so the table order survives.
    std::array<RuleOutcome, kJunkRuleCount> outcomes;
    tbb::parallel_for(std::size_t{0}, kJunkRuleCount, [&](std::size_t i) {
        outcomes[i] = measure_junk_rule(kJunkRules[i], context, safety, progress);
    });
    // Cancellation is checked only once every row has finished. A cancelled job returns the error
    // and drops whatever rows were measured.
    TRY(progress.check_cancelled());
    JunkScanResult result;
    for (RuleOutcome& outcome : outcomes) {
        // Locations the system kept closed are counted for every row, including rows that found
        // nothing.
        result.unreadable += outcome.unreadable;
        if (outcome.result) result.rules.push_back(std::move(*outcome.result));
    }
    sort_junk_results(result.rules);
    for (const JunkRuleResult& rule : result.rules) result.total_bytes += rule.total_bytes;
    // `done` and `total` both count the rules that found something, not the 36 rows.
    progress.emit({.phase = "done",
                   .done = result.rules.size(),
                   .total = result.rules.size(),
                   .bytes = result.total_bytes,
                   .current = std::nullopt});
    return result;
}

Result<JunkScanResult> junk_scan_job(const ProgressHandle& progress) {
    return measure_junk_rules(make_junk_context(), progress);
}

Result<JunkActionResult> junk_run_action_job(std::string_view rule_id,
                                             const ProgressHandle& progress) {
    return run_junk_action(make_junk_context(), rule_id, progress);
}

Result<JunkActionResult> run_junk_action(const JunkScanContext& context, std::string_view rule_id,
                                         const ProgressHandle& progress) {
    const JunkRule* rule = find_junk_rule(rule_id);
    // An unknown id or a rule that is not a tool rule is refused before anything runs.
    if (rule == nullptr)
        return std::unexpected(CommandError::invalid(lossy_utf8(rule_id) + " is not a Junk rule"));
    if (rule->measure != JunkMeasure::Tool || !rule->tool)
        return std::unexpected(
            CommandError::invalid(std::string(rule->title) + " has no command to run"));
    const DevTool tool = *rule->tool;
    const DevToolRow& row = dev_tool_row(tool);
    const std::optional<std::string> executable = tool_map_get(context.tools, row.executable);
    if (!executable)
        return std::unexpected(CommandError{CommandErrorKind::ToolMissing,
                                            std::string(row.executable) + " is not installed"});
    progress.emit({.phase = "running",
                   .done = 0,
                   .total = std::nullopt,
                   .bytes = 0,
                   .current = junk_action_command(tool)});
    // The command runs to its end (or its time limit) whatever the cancel flag says: stopping a
    // package manager halfway through its own cleanup could leave its store inconsistent.
    const process::ToolOutput ran =
        TRY(process::run_tool(*executable, action_args(tool), kActionTimeoutSeconds, std::nullopt));
    progress.phase("measuring");
    const fsutil::SafetyContext safety = fsutil::SafetyContext::for_home(context.home);
    RuleOutcome outcome = measure_junk_rule(*rule, context, safety, progress);
    if (progress.is_cancelled())
        outcome = {.result = std::nullopt, .unreadable = 0, .measured = false};
    JunkActionResult result;
    result.rule_id = std::string(rule_id);
    result.success = ran.success();
    result.output = action_output(ran);
    result.rule = std::move(outcome.result);
    result.measured = outcome.measured;
    return result;
}

std::string action_output(const process::ToolOutput& output) {
    // The newline keeps the last stdout line and the first stderr line apart.
    const std::string joined = output.stdout_text + "\n" + output.stderr_text;
    const std::vector<std::string_view> lines = non_blank_lines(joined);
    // Keeps the last `kActionOutputLines` non-blank lines; with 12 lines and a limit of 10, lines
    // at indexes 2 to 11 are kept.
    const std::size_t first =
        lines.size() > kActionOutputLines ? lines.size() - kActionOutputLines : 0;
    std::string text;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (!text.empty()) text += '\n';
        text += lines[i];
    }
    return text;
}

}  // namespace vantorel::junk
