#pragma once

// The two jobs behind the Browsers view: measuring every browser's cache targets, and asking
// one running browser to quit and waiting for it to go.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/progress.h"
#include "base/removal.h"
#include "browsers/table.h"
#include "browsers/targets.h"
#include "process/runner.h"

namespace vantorel::browsers {

/// One measured path of a target.
struct MeasuredPath {
    std::string path;
    std::uint64_t bytes = 0;
};

/// One measured cache target.
struct BrowserTarget {
    /// browser id + "/" + profile id ("shared" for the whole browser) + "/" + kind text.
    std::string id;
    BrowserTargetKind kind = BrowserTargetKind::PageCache;
    std::optional<std::string> profile;
    /// Every path of the target, in target order, each with its own bytes (0 included).
    std::vector<MeasuredPath> paths;
    std::uint64_t bytes = 0;
    /// RFC 3339 text of the newest modification time under the paths; nothing when none.
    std::optional<std::string> modified_at;
    RemovalMethod removal = RemovalMethod::Delete;
};

/// One browser of a scan result.
struct BrowserResult {
    const BrowserDef* def = nullptr;
    /// Whether its main executable ran when the scan began.
    bool is_running = false;
    /// The listed profiles that a remaining target belongs to, in listing order.
    std::vector<BrowserProfile> profiles;
    std::vector<BrowserTarget> targets;
    std::uint64_t total_bytes = 0;
    bool readable = true;
};

/// The answer of `browsers_scan`: browsers in table order.
struct BrowsersScanResult {
    std::vector<BrowserResult> browsers;
    std::uint64_t total_bytes = 0;
};

/// The answer of `browsers_quit`.
struct BrowserQuitResult {
    std::string browser_id;
    /// Whether it still ran when the command ended.
    bool is_running = false;
};

/// The target id: browser, profile ("shared" when none) and kind, joined by "/".
[[nodiscard]] std::string target_id(const BrowserDef& def,
                                    const std::optional<std::string>& profile,
                                    BrowserTargetKind kind);

/// True when some path ends with ".app/Contents/MacOS/" + the row's executable name, or is one
/// of the row's Linux executables (through `system_location`). Auxiliary processes, whose
/// programs lie elsewhere or have other names, do not count.
[[nodiscard]] bool is_browser_running(std::span<const std::string> executables,
                                      const BrowserDef& def);

/// Measures `listings` (browser order) with `progress` and builds the result: a path that is
/// a symbolic link is never a path of a target (clearing it would only delete the link),
/// targets whose paths hold no file are dropped, a browser left without targets is dropped
/// unless it is unreadable. `running` is the process list taken when the scan began. Fails only as
/// "cancelled".
[[nodiscard]] Result<BrowsersScanResult> measure_browser_listings(
    const std::vector<BrowserListing>& listings, std::span<const std::string> running,
    const ProgressHandle& progress);

/// The body of `browsers_scan` for the home folder `home` (the user's when nothing).
[[nodiscard]] Result<BrowsersScanResult> browsers_scan_job(
    const ProgressHandle& progress, std::optional<std::string> home = std::nullopt);

/// The script that asks the application with `bundle_id` to quit when it runs.
[[nodiscard]] std::string quit_script(std::string_view bundle_id);

/// How the scripting tool's run of `quit_script` ended: success (also when the user cancelled
/// the browser's own confirmation, "-128"), kind "permission-denied" when the system refused
/// the automation request ("-1743", checked first), else kind "io" with standard error trimmed,
/// or `tool_failure_text` of the run when standard error is blank.
[[nodiscard]] Result<void> read_quit_outcome(const BrowserDef& def, std::string_view program,
                                             const std::vector<std::string>& args,
                                             const process::ToolOutput& output);

/// How long a quit waits for the browser to go, and how often it looks.
struct QuitWait {
    std::chrono::milliseconds limit{8000};
    std::chrono::milliseconds poll{250};
};

/// The body of `browsers_quit`. Errors: "{id} is not a browser Vantorel knows" (kind
/// "invalid", ids compared exactly), the outcomes of `read_quit_outcome`, a run or signal that
/// fails.
[[nodiscard]] Result<BrowserQuitResult> browsers_quit_job(std::string_view browser_id,
                                                          QuitWait wait = {});

}  // namespace vantorel::browsers
