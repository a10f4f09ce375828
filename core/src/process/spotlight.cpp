#include "process/spotlight.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/text.h"
#include "fsutil/dates.h"
#include "platform/env.h"
#include "process/runner.h"

namespace vantorel::process {
namespace {

bool exists(const std::string& path) {
    struct stat status {};
    return path.find('\0') == std::string::npos && ::lstat(path.c_str(), &status) == 0;
}

// Splits a run's output into one value per path, or nothing when the values cannot be matched
// to the paths with certainty (fewer values than paths).
std::optional<std::vector<std::string_view>> split_values(std::string_view out, std::size_t paths) {
    // A NUL after the last value ends it; it does not begin another.
    if (!out.empty() && out.back() == '\0') out.remove_suffix(1);
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= out.size()) {
        std::size_t end = out.find('\0', start);
        if (end == std::string_view::npos) end = out.size();
        pieces.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.size() < paths) return std::nullopt;
    pieces.resize(paths);
    return pieces;
}

// What one run of the metadata tool gave.
enum class RunOutcome { Failed, Misaligned, Answered };

struct RunAnswer {
    RunOutcome outcome = RunOutcome::Failed;
    std::vector<std::optional<std::string>> dates;
};

RunAnswer ask_spotlight(const std::vector<const std::string*>& paths, std::string_view attribute,
                        const CancelFlag& cancel) {
    std::vector<std::string> args{"-raw", "-name", std::string(attribute)};
    // The path's own bytes: text with a stand-in for a bad byte would name another file.
    for (const std::string* path : paths) args.push_back(*path);
    auto output = run_tool_by_name(platform::system_tool_path(platform::SystemTool::Mdls), args,
                                   kSpotlightTimeoutSeconds, cancel);
    // A run that could not start, ran out of time, or failed without printing anything gives
    // no dates at all.
    if (!output || (!output->success() && output->stdout_text.empty())) return {};
    auto values = split_values(output->stdout_text, paths.size());
    if (!values) return {RunOutcome::Misaligned, {}};
    RunAnswer answer{RunOutcome::Answered, {}};
    answer.dates.reserve(paths.size());
    for (const auto value : *values) answer.dates.push_back(fsutil::parse_mdls_date(value));
    return answer;
}

}  // namespace

std::vector<std::optional<std::string>> spotlight_date(const std::vector<std::string>& paths,
                                                       std::string_view attribute,
                                                       const CancelFlag& cancel) {
    const auto cancelled = [&] { return cancel && cancel->load(std::memory_order_relaxed); };
    std::vector<std::optional<std::string>> dates(paths.size());
    // A path that does not exist has no date, and asking for it would leave a gap in the
    // tool's answers.
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (exists(paths[i])) asked.push_back(i);

    for (std::size_t begin = 0; begin < asked.size() && !cancelled(); begin += kSpotlightBatch) {
        const std::size_t end = std::min(asked.size(), begin + kSpotlightBatch);
        std::vector<const std::string*> run;
        for (std::size_t k = begin; k < end; ++k) run.push_back(&paths[asked[k]]);
        RunAnswer answer = ask_spotlight(run, attribute, cancel);
        if (answer.outcome == RunOutcome::Misaligned) {
            // Fewer answers than paths: which path lacks one is unknown, so each path of the
            // run is asked on its own instead of shifting the later dates.
            for (std::size_t k = begin; k < end && !cancelled(); ++k) {
                RunAnswer single = ask_spotlight({&paths[asked[k]]}, attribute, cancel);
                if (single.outcome == RunOutcome::Answered)
                    dates[asked[k]] = std::move(single.dates[0]);
            }
        } else if (answer.outcome == RunOutcome::Answered) {
            for (std::size_t k = begin; k < end; ++k)
                dates[asked[k]] = std::move(answer.dates[k - begin]);
        }
    }
    return dates;
}

}  // namespace vantorel::process
