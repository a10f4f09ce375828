/*
 * Runs the two Browsers jobs: a scan that lists each table row's cache targets, measures all their
 * paths in one parallel batch and folds the sizes back into per-target and per-browser totals, and
 * a quit that asks one running browser to close and then polls the process list until it is gone
 * or the wait runs out. Folding relies on the sizes coming back in the order the paths were
 * gathered, so the gathering loop and the folding loop must walk listings, targets and paths the
 * same way. The scan's running flag and the quit's signals use the same matcher, so both pick out
 * the same processes.
 */
#include "browsers/scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "base/paths.h"
#include "base/text.h"
#include "fsutil/dates.h"
#include "fsutil/measure.h"
#include "platform/env.h"
#include "platform/processes.h"
#include "process/applescript.h"
#include "process/quit.h"

namespace vantorel::browsers {
namespace {

// How long the scripting tool may take to deliver the quit request.
constexpr std::uint64_t kQuitScriptSeconds = 15;

// The id may be any bytes, so it is made readable before it goes into the message.
CommandError not_a_browser(std::string_view id) {
    return CommandError::invalid(fmt::format("{} is not a browser Vantorel knows", lossy_utf8(id)));
}

// Kind PermissionDenied, naming the browser by its display name rather than its id.
CommandError automation_refused(const BrowserDef& def) {
    return {CommandErrorKind::PermissionDenied,
            fmt::format("macOS did not let Vantorel ask {} to quit. Allow it in System Settings "
                        "\u203a Privacy & Security \u203a Automation.",
                        def.name)};
}

// The Linux executables of `def`, placed under the system root (fixtures stand in for tests),
// in the form the process list names programs by.
std::vector<std::string> linux_executables(const BrowserDef& def) {
    std::vector<std::string> out;
    for (std::string_view each : def.linux_executables) {
        // Rows with one Linux build leave the second slot empty; skipping it keeps an empty string
        // out of the placed list.
        if (!each.empty())
            out.push_back(platform::listed_program_path(platform::system_location(each)));
    }
    return out;
}

// A macOS match needs the executable name right after the bundle's MacOS folder: ".../Google
// Chrome.app/Contents/MacOS/Google Chrome" matches chrome, while "Google Chrome Helper" or "Google
// Chrome Beta" does not end with "Google Chrome". A Linux match must equal a whole placed path.
bool matches_browser(std::string_view executable, const BrowserDef& def,
                     const std::vector<std::string>& linux_paths) {
    constexpr std::string_view kBundle = ".app/Contents/MacOS/";
    if (executable.ends_with(def.executable_name)) {
        const std::string_view before =
            executable.substr(0, executable.size() - def.executable_name.size());
        if (before.ends_with(kBundle)) return true;
    }
    return std::find(linux_paths.begin(), linux_paths.end(), executable) != linux_paths.end();
}

// Takes a fresh process list on each call, so each look of the quit loop sees the current state.
bool still_running(const BrowserDef& def) {
    const std::vector<std::string> running = process::running_executables();
    return is_browser_running(running, def);
}

}  // namespace

// For chrome with no profile and PageCache this gives "chrome/shared/page-cache"; with profile
// "Default" it gives "chrome/Default/page-cache".
std::string target_id(const BrowserDef& def, const std::optional<std::string>& profile,
                      BrowserTargetKind kind) {
    // The profile is its folder's name as bytes, so two folders whose names read alike keep
    // ids of their own.
    return fmt::format("{}/{}/{}", def.id, profile ? *profile : std::string("shared"),
                       kind_row(kind).text);
}

bool is_browser_running(std::span<const std::string> executables, const BrowserDef& def) {
    // Placed once per call, not once per listed executable.
    const std::vector<std::string> linux_paths = linux_executables(def);
    return std::any_of(executables.begin(), executables.end(), [&](const std::string& each) {
        return matches_browser(each, def, linux_paths);
    });
}

Result<BrowsersScanResult> measure_browser_listings(const std::vector<BrowserListing>& listings,
                                                    std::span<const std::string> running,
                                                    const ProgressHandle& progress) {
    progress.phase("measuring");
    // One batch over every browser, so the largest caches set the time, not their sum.
    std::vector<std::string> paths;
    for (const BrowserListing& listing : listings) {
        for (const TargetPaths& target : listing.targets) {
            paths.insert(paths.end(), target.paths.begin(), target.paths.end());
        }
    }
    // A cache folder that is a link holds none of the cache: it is never offered.
    const std::vector<fsutil::TreeSize> sizes =
        fsutil::run_parallel_measure(paths, progress, fsutil::RootLink::HoldsNothing);
    // Checked once after the whole batch; on cancellation the sizes are discarded and nothing
    // partial is returned.
    if (auto cancelled = progress.check_cancelled(); !cancelled)
        return std::unexpected(std::move(cancelled).error());

    BrowsersScanResult result;
    // Index into `sizes`, advanced once per path in the same order the paths were gathered above.
    std::size_t next = 0;
    for (const BrowserListing& listing : listings) {
        BrowserResult browser;
        browser.def = listing.def;
        browser.readable = listing.readable;
        for (const TargetPaths& target : listing.targets) {
            BrowserTarget measured;
            std::uint64_t files = 0;
            std::optional<std::int64_t> newest;
            for (const std::string& path : target.paths) {
                const fsutil::TreeSize& size = sizes[next++];
                // A link is not a path of the target: clearing it would only delete the link.
                if (size == fsutil::TreeSize{}) continue;
                files += size.files;
                // The target's time is the newest among its kept paths; a path with no time leaves
                // it as it is.
                if (size.modified && (!newest || *size.modified > *newest)) newest = size.modified;
                measured.paths.push_back({path, size.bytes});
                measured.bytes += size.bytes;
            }
            // A target whose paths hold no file at all is not offered, whatever its bytes.
            if (files == 0) continue;
            measured.id = target_id(*listing.def, target.profile, target.kind);
            measured.kind = target.kind;
            measured.profile = target.profile;
            if (newest) measured.modified_at = fsutil::unix_to_rfc3339(*newest);
            browser.total_bytes += measured.bytes;
            browser.targets.push_back(std::move(measured));
        }
        // A readable browser with nothing to offer is dropped; an unreadable one stays, with no
        // targets and `readable` false.
        if (browser.targets.empty() && listing.readable) continue;
        // Only profiles that some kept target names survive, in listing order; a shared target has
        // no profile and matches none.
        for (const BrowserProfile& profile : listing.profiles) {
            const bool used =
                std::any_of(browser.targets.begin(), browser.targets.end(),
                            [&](const BrowserTarget& each) { return each.profile == profile.id; });
            if (used) browser.profiles.push_back(profile);
        }
        // Uses the process list the caller took when the scan began, not a fresh one.
        browser.is_running = is_browser_running(running, *listing.def);
        result.total_bytes += browser.total_bytes;
        result.browsers.push_back(std::move(browser));
    }
    // The done event counts browsers, not paths, so done and total are equal.
    progress.emit({.phase = "done",
                   .done = result.browsers.size(),
                   .total = result.browsers.size(),
                   .bytes = result.total_bytes,
                   .current = std::nullopt});
    return result;
}

Result<BrowsersScanResult> browsers_scan_job(const ProgressHandle& progress,
                                             std::optional<std::string> home) {
    const std::string folder = home ? std::move(*home) : platform::home_or_no_home();
    // Taken before listing and measuring, so each browser's running flag reflects the start of the
    // scan.
    const std::vector<std::string> running = process::running_executables();
    const BrowserRoots roots = native_roots(folder);
    progress.phase("listing");
    std::vector<BrowserListing> listings;
    for (const BrowserDef& def : kBrowsers) {
        // A row that yields no listing takes no part in measuring.
        if (auto listing = scan_browser_targets(roots, def))
            listings.push_back(std::move(*listing));
    }
    if (auto cancelled = progress.check_cancelled(); !cancelled)
        return std::unexpected(std::move(cancelled).error());
    return measure_browser_listings(listings, running, progress);
}

// The "is running" guard keeps the script from launching a browser that has already closed, since
// telling an application starts it.
std::string quit_script(std::string_view bundle_id) {
    const std::string target = "application id " + process::applescript_quote(bundle_id);
    return "if " + target + " is running then tell " + target + " to quit";
}

Result<void> read_quit_outcome(const BrowserDef& def, std::string_view program,
                               const std::vector<std::string>& args,
                               const process::ToolOutput& output) {
    // Exit code zero is success whatever standard error holds.
    if (output.code == 0) return ok();
    const std::string_view error = output.stderr_text;
    // A refusal outranks a cancelled confirmation when the output holds both.
    if (error.find("-1743") != std::string_view::npos)
        return std::unexpected(automation_refused(def));
    // A cancelled confirmation counts as success; the browser keeps running, and the wait loop
    // then reports it as still running.
    if (error.find("-128") != std::string_view::npos) return ok();
    std::string message(trim_unicode(error));
    // A failure with nothing on standard error still gets a sentence to show.
    if (message.empty()) message = process::tool_failure_text(program, args, output);
    return std::unexpected(CommandError{CommandErrorKind::Io, std::move(message)});
}

Result<BrowserQuitResult> browsers_quit_job(std::string_view browser_id, QuitWait wait) {
    const BrowserDef* def = find_browser(browser_id);
    // Ids are compared exactly, so "Chrome" is not a browser.
    if (def == nullptr) return std::unexpected(not_a_browser(browser_id));
    BrowserQuitResult result{std::string(def->id), false};
    // A browser that is not running is answered at once with is_running false, with no script and
    // no signal.
    if (!still_running(*def)) return result;

    if (platform::kQuitMethod == platform::QuitMethod::AppleEvent) {
        const std::string program = platform::system_tool_path(platform::SystemTool::Osascript);
        const std::vector<std::string> args{"-e", quit_script(def->bundle_id)};
        const process::ToolOutput output =
            TRY(process::run_tool_by_name(program, args, kQuitScriptSeconds));
        auto outcome = read_quit_outcome(*def, program, args, output);
        if (!outcome) return std::unexpected(std::move(outcome).error());
    } else {
        // Only the runs of this browser that the running test matches, and only this user's.
        const std::vector<std::string> linux_paths = linux_executables(*def);
        auto sent = process::terminate_matching_runs([&](std::string_view executable) {
            return matches_browser(executable, *def, linux_paths);
        });
        if (!sent) return std::unexpected(std::move(sent).error());
    }

    // The clock starts after the request was sent, so the script's own run time does not count
    // against the limit.
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        // The limit is checked before each look; with the defaults (8000 ms, 250 ms) this comes to
        // about 32 looks before giving up with is_running true.
        if (std::chrono::steady_clock::now() - started >= wait.limit) {
            result.is_running = true;
            return result;
        }
        if (!still_running(*def)) return result;
        std::this_thread::sleep_for(wait.poll);
    }
}

}  // namespace vantorel::browsers
