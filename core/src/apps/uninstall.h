#pragma once

// Uninstalling one application: the checks on its path, quitting it when it runs, removing
// the bundle (through Homebrew when a cask installed it, else to the Trash) and then the
// support files the user kept ticked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/progress.h"
#include "base/removal.h"
#include "fsutil/guard.h"
#include "process/runner.h"

namespace vantorel::apps {

/// What the page asks to uninstall.
struct UninstallRequest {
    std::string app_path;
    std::optional<std::string> bundle_id{};
    /// The Homebrew cask that installed the application.
    std::optional<std::string> homebrew_token{};
    /// Support files to remove with it, each by its own method.
    std::vector<RemovalItem> related{};
};

enum class UninstallStatus : std::uint8_t { Uninstalled = 0, NeedsAdmin = 1, Failed = 2 };
enum class RemovedWith : std::uint8_t { Homebrew = 0, Trash = 1 };

[[nodiscard]] std::string_view uninstall_status_text(UninstallStatus status);
[[nodiscard]] std::string_view removed_with_text(RemovedWith removed_with);

/// The answer: the request's path as received, the outcome, and what was removed.
struct UninstallReport {
    std::string app_path;
    UninstallStatus status = UninstallStatus::Uninstalled;
    std::optional<std::string> message;
    /// How the bundle went; nothing when no bundle was removed.
    std::optional<RemovedWith> removed_with;
    RemovalReport report;
};

/// The bundle went: its report, a note on how, and by what.
struct BundleRemoved {
    RemovalReport report;
    std::optional<std::string> note;
    RemovedWith removed_with = RemovedWith::Trash;
};
/// The Trash refused the bundle for lack of rights.
struct BundleNeedsAdmin {
    RemovalReport report;
};
/// The bundle could not be removed.
struct BundleFailed {
    std::string message;
};
using BundleRemoval = std::variant<BundleRemoved, BundleNeedsAdmin, BundleFailed>;

/// How long `quit_app_and_wait` waits: `checks` checks, each that finds the application
/// running followed by a pause of `interval_ms`.
struct QuitWait {
    int checks = 32;
    std::uint64_t interval_ms = 250;
};

/// Removes the application of `request`. Errors (no report): "{path} is not an app"
/// (invalid), the guard's refusal, "Vantorel cannot uninstall itself" (invalid), "{path} is
/// protected and was left untouched" (protected-path), "{name} is {found}, not the app {asked}
/// that was chosen, and was left untouched" (invalid: the bundle at the path reads another
/// identifier than the request's, or none while the request names one, {found} then being "an
/// app without an identifier"), "Cancelled" (before quitting, while waiting, before the
/// bundle's removal). Every other problem is an outcome of the report; nothing at the path is
/// "failed" with "{name} could not be found, so it was not uninstalled" (the ticked support
/// files are still removed);
/// among them, support files asked for while a program of the bundle still runs through another
/// name (an entry that links to a bundle elsewhere, which is not asked to quit) end it "failed"
/// with "{} is running. Quit it, then try again." before anything is removed.
[[nodiscard]] Result<UninstallReport> uninstall_job(const UninstallRequest& request,
                                                    const ProgressHandle& progress,
                                                    const QuitWait& wait = {});

/// Sends {phase, done 0, bytes 0, current: the path} at once.
void report_uninstall_phase(const ProgressHandle& progress, std::string_view phase,
                            std::string_view app_path);

/// Asks the application to quit and waits until it no longer runs: nothing then, a message
/// for the user when it cannot be asked or keeps running, "Cancelled" when the flag is set
/// during the wait.
[[nodiscard]] Result<std::optional<std::string>> quit_app_and_wait(
    std::string_view app_path, const std::optional<std::string>& bundle_id,
    std::string_view display_name, const ProgressHandle& progress, const QuitWait& wait = {});

/// The script that asks the application `bundle_id` to quit.
[[nodiscard]] std::string quit_script(std::string_view bundle_id);

/// Asks the application of `bundle_id` at `app_path` to quit. The identifier must be made of
/// ASCII letters, digits, ".", "-" and "_" ("invalid", "{} is not a bundle identifier"); where
/// applications get no quit event, the main process of each of this user's runs of a program
/// inside the bundle is sent SIGTERM instead.
[[nodiscard]] Result<void> ask_app_to_quit(std::string_view bundle_id, std::string_view app_path);

/// Checks a cask token: non-empty, no leading "-", only ASCII letters, digits and "+-./@_",
/// and not shaped like a path (a "/" outside "owner/tap/name", an empty part or one beginning
/// with ".", an ending ".rb" or ".json"), which Homebrew would read as a cask file to load.
/// Error: "invalid", "{} is not a Homebrew cask name".
[[nodiscard]] Result<void> check_cask_token(std::string_view token);

/// `brew uninstall --cask <token>` (180 s limit) after `check_cask_token`.
[[nodiscard]] Result<process::ToolOutput> brew_uninstall_cask(std::string_view token);

/// Removes the bundle: through Homebrew first when `homebrew_token` is given, to the Trash
/// when Homebrew did not remove it or there is no token.
[[nodiscard]] BundleRemoval uninstall_app_bundle(std::string_view app_path,
                                                 std::string_view display_name,
                                                 const std::optional<std::string>& homebrew_token,
                                                 const fsutil::SafetyContext& context,
                                                 const ProgressHandle& progress);

}  // namespace vantorel::apps
