/*
 * Uninstalls one application bundle and, when asked, the support files chosen with it.
 * `uninstall_job` validates the path and checks it with the removal guard. It confirms by
 * identifier that the bundle now there is the one requested, refuses Vantorel itself and system
 * apps, and asks a running app to quit and waits. It then removes the bundle, through Homebrew
 * when a cask token is given with the Trash as fallback, and finally removes the related items and
 * merges their report. Refusals come back as errors, while a bundle that is gone, still running or
 * not removable ends as a report with status Failed or NeedsAdmin.
 */
#include "apps/uninstall.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "apps/bundle.h"
#include "apps/identity.h"
#include "apps/installed.h"
#include "base/paths.h"
#include "base/text.h"
#include "fsutil/measure.h"
#include "platform/env.h"
#include "platform/processes.h"
#include "process/quit.h"
#include "removal/remove.h"

namespace vantorel::apps {
namespace {

// Indexed by the enum's value, so the order of these texts must follow the order of the
// enumerators.
constexpr std::array<std::string_view, 3> kStatusTexts{"uninstalled", "needs-admin", "failed"};
constexpr std::array<std::string_view, 2> kRemovedWithTexts{"homebrew", "trash"};

// Seconds given to the `osascript` run that asks an app to quit.
constexpr std::uint64_t kQuitTimeoutSeconds = 15;
/// What a bundle that reads no identifier is called where the chosen app's identifier is
/// compared with the one found.
constexpr std::string_view kNoIdentifierWords = "an app without an identifier";
// Seconds given to `brew uninstall --cask` before the run is abandoned.
constexpr std::uint64_t kBrewUninstallTimeoutSeconds = 180;

/// Whether a path is still there, examined without following a final link.
enum class Presence : std::uint8_t { Present, Gone };

// Only "no such file" answers mean the bundle is gone; any other failure to examine it is an
// error of its own, so an unreadable bundle is never taken for a removed one.
Result<Presence> examine(std::string_view path) {
    // A copy is needed because `lstat` takes a null-terminated string and the view may not end in
    // one.
    const std::string text(path);
    struct stat status {};
    if (::lstat(text.c_str(), &status) == 0) return Presence::Present;
    const int error = errno;
    // ENOTDIR is raised when a component on the way is not a folder, which also means nothing is
    // at the path.
    if (error == ENOENT || error == ENOTDIR) return Presence::Gone;
    return std::unexpected(CommandError::from_io(path, error));
}

// Accepts only absolute paths with no ".." component that end in an app extension; an empty path
// is rejected.
bool valid_app_path(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    const auto components = path_components(path);
    if (std::find(components.begin(), components.end(), "..") != components.end()) return false;
    return has_app_extension(path);
}

// Only ASCII letters, digits, '.', '-' and '_' pass, so quotes and backslashes can never break out
// of the quoted script string.
bool is_identifier_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

// Cask tokens may also hold '+', '/' and '@'; the shape of '/' use is checked separately in
// `check_cask_token`.
bool is_token_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.' || c == '/' || c == '@' || c == '_';
}

// A pause that resumes for the time left when a signal interrupts it.
void pause_ms(std::uint64_t ms) {
    // The milliseconds are split into seconds and nanoseconds, so 1500 ms becomes 1 s and
    // 500,000,000 ns. `nanosleep` writes the time still left into `left`, and the loop sleeps
    // again for just that remainder.
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1'000'000)};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// The reason Homebrew gives for a failed run.
std::string brew_reason(const process::ToolOutput& output) {
    // Standard error is preferred unless it is blank after trimming, in which case standard output
    // is read instead.
    const std::string_view text = trim_unicode(output.stderr_text).empty()
                                      ? std::string_view(output.stdout_text)
                                      : std::string_view(output.stderr_text);
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // The `<=` makes text ending in a newline yield a final empty line, and empty text yield one
    // empty line, so the loop always ends after the last piece.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(trim_unicode(text.substr(start, end - start)));
        start = end + 1;
    }
    std::optional<std::string_view> chosen;
    for (std::string_view line : lines) {
        // The first line starting with "Error:" wins; otherwise the first non-empty line is used.
        if (line.starts_with("Error:")) {
            chosen = line;
            break;
        }
    }
    if (!chosen) {
        for (std::string_view line : lines) {
            if (!line.empty()) {
                chosen = line;
                break;
            }
        }
    }
    if (!chosen) return "Homebrew stopped without saying why";
    std::string_view rest = *chosen;
    while (rest.starts_with("Error:")) rest = trim_unicode(rest.substr(6));
    return std::string(trim_unicode(rest));
}

std::string running_message(std::string_view display_name) {
    return fmt::format("{} is running. Quit it, then try again.", display_name);
}

std::string gone_message(std::string_view display_name) {
    return fmt::format("{} could not be found, so it was not uninstalled", display_name);
}

std::string other_app_message(std::string_view display_name, std::string_view found,
                              std::string_view asked) {
    return fmt::format("{} is {}, not the app {} that was chosen, and was left untouched",
                       display_name, lossy_utf8(found), lossy_utf8(asked));
}

// Builds an answer that ends the job early; `removed_with` stays unset because nothing was
// confirmed removed by either route.
UninstallReport ended(const UninstallRequest& request, UninstallStatus status,
                      std::optional<std::string> message, RemovalReport report = {}) {
    return {request.app_path, status, std::move(message), std::nullopt, std::move(report)};
}

}  // namespace

// The cast indexes `kStatusTexts` directly, so a value outside the enum's range is not checked.
std::string_view uninstall_status_text(UninstallStatus status) {
    return kStatusTexts[static_cast<std::size_t>(status)];
}

std::string_view removed_with_text(RemovedWith removed_with) {
    return kRemovedWithTexts[static_cast<std::size_t>(removed_with)];
}

void report_uninstall_phase(const ProgressHandle& progress, std::string_view phase,
                            std::string_view app_path) {
    // Emits a phase event carrying only the phase name and the app path as text; the numeric
    // fields are zero and the optional is empty.
    progress.emit({std::string(phase), 0, std::nullopt, 0, lossy_utf8(app_path)});
}

std::string quit_script(std::string_view bundle_id) {
    return fmt::format("tell application id \"{}\" to quit", bundle_id);
}

Result<void> ask_app_to_quit(std::string_view bundle_id, std::string_view app_path) {
    // The identifier goes into a script: only identifier characters may reach it.
    if (bundle_id.empty() || !std::all_of(bundle_id.begin(), bundle_id.end(), is_identifier_byte))
        return std::unexpected(CommandError::invalid(
            fmt::format("{} is not a bundle identifier", lossy_utf8(bundle_id))));
    const std::string script = quit_script(bundle_id);
    // In terminate mode the bundle's programs are ended directly. Trailing slashes are trimmed
    // first, so "/A.app/" and "/A.app" both become "/A.app/Contents/".
    if (platform::kQuitMethod == platform::QuitMethod::Terminate) {
        std::string folder(app_path);
        while (folder.ends_with('/')) folder.pop_back();
        folder.append("/Contents/");
        return process::terminate_program_runs(folder);
    }
    // A launch failure is passed through as is, while a run that exits unsuccessfully becomes an
    // Io error carrying the trimmed standard error.
    auto output =
        process::run_tool_by_name(platform::system_tool_path(platform::SystemTool::Osascript),
                                  {"-e", script}, kQuitTimeoutSeconds);
    if (!output) return std::unexpected(std::move(output).error());
    if (!output->success())
        return std::unexpected(
            CommandError{CommandErrorKind::Io, std::string(trim_unicode(output->stderr_text))});
    return ok();
}

// Returns an empty optional once the app has quit and a message when it has not. Errors come only
// from the cancellation checks.
Result<std::optional<std::string>> quit_app_and_wait(std::string_view app_path,
                                                     const std::optional<std::string>& bundle_id,
                                                     std::string_view display_name,
                                                     const ProgressHandle& progress,
                                                     const QuitWait& wait) {
    // Without an identifier the app cannot be addressed by the quit script, so the user is told to
    // quit it instead.
    if (!bundle_id) return running_message(display_name);
    // A failed request is reported as a message for the user, not as an error, so the job ends
    // with status Failed.
    if (!ask_app_to_quit(*bundle_id, app_path))
        return fmt::format("Vantorel could not ask {} to quit. Quit it, then try again.",
                           display_name);
    // The wait lasts at most `checks × interval_ms`, for example 30 checks of 500 ms, about 15 s;
    // the running list is taken fresh on each check.
    for (int check = 0; check < wait.checks; ++check) {
        TRY(progress.check_cancelled());
        const std::vector<std::string> running = running_app_executables();
        if (!is_bundle_running(app_path, running)) return std::optional<std::string>{};
        pause_ms(wait.interval_ms);
    }
    return fmt::format(
        "{} is still running, maybe waiting for you to save something. Quit it, then try again.",
        display_name);
}

Result<void> check_cask_token(std::string_view token) {
    auto refuse = [token] {
        return std::unexpected(CommandError::invalid(
            fmt::format("{} is not a Homebrew cask name", lossy_utf8(token))));
    };
    // A leading '-' is refused so the token can never be read as an option of `brew`.
    if (token.empty() || token.front() == '-' ||
        !std::all_of(token.begin(), token.end(), is_token_byte))
        return refuse();
    // Homebrew reads a token shaped like a path as a cask file to load: only a plain name or
    // "owner/tap/name" of plain parts reaches it.
    const auto slashes = std::count(token.begin(), token.end(), '/');
    // Zero or two slashes only, so "a/b" and "a/b/c/d" are refused while "owner/tap/name" passes.
    if (slashes != 0 && slashes != 2) return refuse();
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = token.find('/', start);
        const std::string_view part = token.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Each part must be non-empty and not start with '.', which refuses "a//b", "." and ".."
        // parts.
        if (part.empty() || part.front() == '.') return refuse();
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // The endings of cask files are refused even in a plain name.
    if (token.ends_with(".rb") || token.ends_with(".json")) return refuse();
    return ok();
}

// The token is validated before `brew` runs; a refused token returns the invalid error and `brew`
// is never started.
Result<process::ToolOutput> brew_uninstall_cask(std::string_view token) {
    TRY(check_cask_token(token));
    return process::run_tool_by_name("brew", {"uninstall", "--cask", std::string(token)},
                                     kBrewUninstallTimeoutSeconds);
}

BundleRemoval uninstall_app_bundle(std::string_view app_path, std::string_view display_name,
                                   const std::optional<std::string>& homebrew_token,
                                   const fsutil::SafetyContext& context,
                                   const ProgressHandle& progress) {
    std::optional<std::string> note;
    if (homebrew_token) {
        // Measured before Homebrew runs, because after a removal there is nothing left to measure
        // and the report needs the size.
        const std::uint64_t bytes = fsutil::measure_tree(app_path, ProgressHandle::silent()).bytes;
        auto brew = brew_uninstall_cask(*homebrew_token);
        // Whether the bundle is still there decides the outcome, whatever Homebrew's exit status
        // was; a failure to examine ends the removal as failed.
        auto presence = examine(app_path);
        if (!presence) return BundleFailed{std::move(presence).error().message};
        if (*presence == Presence::Gone) {
            RemovalReport report;
            // Homebrew's removal is recorded as a deletion with the size measured beforehand.
            report.add_removed({std::string(app_path), bytes, RemovalMethod::Delete});
            return BundleRemoved{std::move(report), std::nullopt, RemovedWith::Homebrew};
        }
        // The bundle survived Homebrew, so the note tells why before the bundle falls back to the
        // Trash.
        if (!brew) {
            note = fmt::format("Homebrew could not run ({}), so {} went to the Trash",
                               brew.error().message, display_name);
        } else if (!brew->success()) {
            note = fmt::format("Homebrew could not remove {} ({}), so it went to the Trash",
                               display_name, brew_reason(*brew));
        } else {
            note = fmt::format("Homebrew left {} in place, so it went to the Trash", display_name);
        }
    }
    // The bundle itself goes to the Trash under the user-chosen scope, whether or not Homebrew was
    // tried first.
    const RemovalItem item{std::string(app_path), RemovalMethod::Trash};
    RemovalReport report =
        removal::remove_items({&item, 1}, context, RemovalScope::UserChosen, progress);
    // Any removed item counts as success; the note, if any, explains the Homebrew fallback.
    if (!report.removed.empty())
        return BundleRemoved{std::move(report), std::move(note), RemovedWith::Trash};
    // A report with neither removals nor failures still ends as a failure, with a generic message.
    if (report.failed.empty())
        return BundleFailed{fmt::format("{} could not be removed", display_name)};
    // Only the first failure's kind is consulted to tell an administrator-owned bundle from
    // another failure.
    if (report.failed.front().kind == CommandErrorKind::NeedsAdmin)
        return BundleNeedsAdmin{std::move(report)};
    return BundleFailed{report.failed.front().message};
}

Result<UninstallReport> uninstall_job(const UninstallRequest& request,
                                      const ProgressHandle& progress, const QuitWait& wait) {
    // Unlike the related-files listing, the guard context here is the current one rather than one
    // built for the home folder.
    const fsutil::SafetyContext context = fsutil::SafetyContext::current();
    const std::string& app_path = request.app_path;
    if (!valid_app_path(app_path))
        return std::unexpected(
            CommandError::invalid(fmt::format("{} is not an app", lossy_utf8(app_path))));
    // A refusal by the guard returns its error before the bundle is examined or anything is quit.
    TRY(fsutil::check_removable(context, app_path, RemovalScope::UserChosen));

    UninstallReport answer{app_path, UninstallStatus::Uninstalled, std::nullopt, std::nullopt, {}};
    auto presence = examine(app_path);
    // A bundle that cannot be examined ends as a Failed report rather than as an error.
    if (!presence)
        return ended(request, UninstallStatus::Failed, std::move(presence).error().message);
    if (*presence == Presence::Gone) {
        // Nothing was uninstalled, whatever happens to the support files the user ticked: the
        // answer says so rather than reporting a removal that never took place.
        answer.status = UninstallStatus::Failed;
        answer.message = gone_message(path_display_name(app_path));
    } else {
        // The name taken from the path is replaced by the bundle's file stem whenever the bundle
        // can be read.
        std::string display_name = path_display_name(app_path);
        std::optional<std::string> bundle_id = request.bundle_id;
        // Whether the bundle now at the path reads an identifier of its own.
        bool reads_identifier = false;
        if (auto bundle = read_app_bundle(app_path)) {
            display_name = bundle->file_stem;
            reads_identifier = bundle->bundle_id.has_value();
            if (bundle->bundle_id) {
                // Another application now at the chosen path (or one whose name reads the
                // same) is never removed in the chosen one's stead.
                if (request.bundle_id && !ascii_iequal(*bundle->bundle_id, *request.bundle_id))
                    return std::unexpected(CommandError::invalid(
                        other_app_message(display_name, *bundle->bundle_id, *request.bundle_id)));
                bundle_id = bundle->bundle_id;
            }
        }
        // Tested after the identifier may have been taken from the bundle, so the running copy of
        // Vantorel is refused even when the request named no identifier.
        if (bundle_id && ascii_iequal(*bundle_id, kOwnBundleId))
            return std::unexpected(CommandError::invalid("Vantorel cannot uninstall itself"));
        // Nor is a bundle that reads no identifier (its Info.plist missing or unreadable) taken
        // for the app the request names by one.
        if (request.bundle_id && !reads_identifier)
            return std::unexpected(CommandError::invalid(
                other_app_message(display_name, kNoIdentifierWords, *request.bundle_id)));
        if (is_system_app(app_path))
            return std::unexpected(CommandError{
                CommandErrorKind::ProtectedPath,
                fmt::format("{} is protected and was left untouched", lossy_utf8(app_path))});
        TRY(progress.check_cancelled());
        std::vector<std::string> running = running_app_executables();
        // A running app is asked to quit first, and the running list is then taken again so that
        // the in-use check below sees the state after quitting.
        if (is_bundle_running(app_path, running)) {
            report_uninstall_phase(progress, "quitting", app_path);
            // `TRY` passes on a cancellation error; a returned message means the app is still
            // running and the job ends as Failed.
            auto still = TRY(quit_app_and_wait(app_path, bundle_id, display_name, progress, wait));
            if (still) return ended(request, UninstallStatus::Failed, std::move(still));
            running = running_app_executables();
        }
        // Support files never go while their program runs. One run through another name (an
        // entry linking to a bundle elsewhere) is not this entry's to quit: the user quits it.
        if (!request.related.empty() && is_bundle_in_use(app_path, running))
            return ended(request, UninstallStatus::Failed, running_message(display_name));
        TRY(progress.check_cancelled());
        report_uninstall_phase(progress, "uninstalling", app_path);
        BundleRemoval removal =
            uninstall_app_bundle(app_path, display_name, request.homebrew_token, context, progress);
        // A failure ends the job here, so no support file is removed when the bundle stays.
        if (auto* failed = std::get_if<BundleFailed>(&removal))
            return ended(request, UninstallStatus::Failed, std::move(failed->message));
        // An administrator-owned bundle ends as NeedsAdmin and keeps the removal report that shows
        // the refusal.
        if (auto* refused = std::get_if<BundleNeedsAdmin>(&removal))
            return ended(request, UninstallStatus::NeedsAdmin,
                         fmt::format("{} belongs to an administrator", display_name),
                         std::move(refused->report));
        // The one remaining alternative; its report becomes the answer's report, and the support
        // files' results are appended to it.
        auto& removed = std::get<BundleRemoved>(removal);
        answer.report = std::move(removed.report);
        answer.message = std::move(removed.note);
        answer.removed_with = removed.removed_with;
    }
    // Once the bundle went, its removal stays in the answer even when the user stops now: the
    // support files not yet started are reported as cancelled by the removal itself.
    if (!request.related.empty()) {
        report_uninstall_phase(progress, "removing support files", app_path);
        RemovalReport more =
            removal::remove_items(request.related, context, RemovalScope::Automated, progress);
        // Support-file results are appended after the bundle's own, and both byte totals are added
        // up.
        for (RemovedItem& item : more.removed) answer.report.removed.push_back(std::move(item));
        for (FailedItem& item : more.failed) answer.report.failed.push_back(std::move(item));
        answer.report.freed_bytes += more.freed_bytes;
        answer.report.trashed_bytes += more.trashed_bytes;
    }
    return answer;
}

}  // namespace vantorel::apps
