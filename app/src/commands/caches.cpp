#include "commands/caches.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "browsers/table.h"
#include "caches/caches.h"
#include "commands/commands.h"
#include "jobs/jobs.h"
#include "junk/rules.h"
#include "lib/wire_caches.h"
#include "platform/env.h"
#include "platform/home_rows.h"
#include "process/runner.h"

namespace vantorel::app::commands {
namespace {

constexpr std::string_view kMacCachesPrefix = "Library/Caches/";

// Caches of browsers that the Browsers view measures under names its table does not give as
// a folder of its own: Arc's older identifier, every Opera edition and Safari's. Patterns as
// the caches listing matches them.
constexpr std::array<std::string_view, 3> kBrowserCacheNames{
    "company.thebrowser.Browser", "com.operasoftware.*", "com.apple.Safari"};

bool has_glob(std::string_view component) {
    return component.find_first_of("*?[") != std::string_view::npos;
}

// The first component of `below` (a path relative to a caches folder), unless it is a pattern.
void add_first_component(std::string_view below, std::vector<std::string>& names) {
    const std::string_view first = below.substr(0, below.find('/'));
    if (first.empty() || has_glob(first)) return;
    if (std::find(names.begin(), names.end(), first) == names.end()) names.emplace_back(first);
}

}  // namespace

// First the browsers': the first component of every browser row's caches folder as the table
// writes it, the names the Browsers view also measures, and the folder each browser's places
// name directly in the user caches folder where this system keeps it. Then the junk rules': for
// every rule that reads folders or asks a tool, the folder each of its places names directly in
// "Library/Caches" as the table writes it, and the one it names directly in the user caches
// folder here.
std::vector<std::string> cache_skip_names(std::string_view home) {
    std::vector<std::string> names;
    const std::string user_caches = platform::user_caches_folder(home);
    const auto add_if_in_user_caches = [&](const std::string& full) {
        if (is_under_normalized(full, user_caches) && full.size() > user_caches.size() + 1)
            add_first_component(std::string_view(full).substr(user_caches.size() + 1), names);
    };
    for (const browsers::BrowserDef& browser : browsers::kBrowsers)
        add_first_component(browser.caches_dir, names);
    for (const std::string_view name : kBrowserCacheNames)
        if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    for (const std::string& place : browsers::browser_places(home)) add_if_in_user_caches(place);
    for (const junk::JunkPath& place : junk::kJunkPaths) {
        const junk::JunkRule* rule = junk::find_junk_rule(place.rule);
        if (rule == nullptr ||
            (rule->measure != junk::JunkMeasure::Paths && rule->measure != junk::JunkMeasure::Tool))
            continue;
        if (place.path.starts_with(kMacCachesPrefix))
            add_first_component(place.path.substr(kMacCachesPrefix.size()), names);
        const platform::HomePlace here = platform::home_row_place(home, place.path);
        add_if_in_user_caches(here.rest.empty() ? here.base : join_path(here.base, here.rest));
    }
    return names;
}

void caches_scan(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    run_job(ctx, std::move(job_id), [](const ProgressHandle& progress) -> Result<std::string> {
        const std::string home = platform::home_or_no_home();
        caches::CacheInputs inputs;
        inputs.skip_names = cache_skip_names(home);
        inputs.index = caches::installed_app_index(home);
        inputs.running = process::running_executables();
        const fsutil::SafetyContext safety = fsutil::SafetyContext::for_home(home);
        const caches::CachesScanResult result =
            TRY(caches::list_caches(caches::cache_roots(home), inputs, safety, progress));
        return caches_scan_result_json(result);
    });
}

}  // namespace vantorel::app::commands
