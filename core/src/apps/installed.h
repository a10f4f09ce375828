#pragma once

// The installed applications: the bundles in "/Applications" and the user's "Applications"
// folder with their size, where they came from, when they were last opened, whether they run
// and whether the user may uninstall them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/bundle.h"
#include "apps/identity.h"
#include "base/error.h"
#include "base/progress.h"

namespace vantorel::apps {

/// Where an application came from.
enum class AppSource : std::uint8_t { AppStore = 0, Homebrew = 1, Other = 2 };

/// The wire text of a source ("app-store", "homebrew", "other").
[[nodiscard]] std::string_view app_source_text(AppSource source);

/// One installed application as the page lists it.
struct InstalledApp {
    /// The bundle path, its bytes as listed; also the row's identity.
    std::string path;
    /// The bundle's `file_stem`.
    std::string name;
    std::optional<std::string> bundle_id;
    /// `short_version` only.
    std::optional<std::string> version;
    std::optional<std::string> category;
    /// Allocated size of the whole bundle.
    std::uint64_t bytes = 0;
    /// RFC 3339 text, or nothing when unknown.
    std::optional<std::string> last_used_at;
    AppSource source = AppSource::Other;
    std::optional<std::string> homebrew_token;
    bool is_running = false;
    bool is_apple_app = false;
    bool can_uninstall = false;
    bool operator==(const InstalledApp&) const = default;
};

/// The list, largest first (equal sizes in path order), and the sum of all sizes.
struct AppsList {
    std::vector<InstalledApp> apps;
    std::uint64_t total_bytes = 0;
};

/// Bundle paths tied to the Homebrew cask that installed them; keys compare by whole
/// components, the first cask in the report keeps a path.
struct CaskAppPaths {
    std::vector<std::pair<std::string, std::string>> entries;
    /// The token of a key equal to `path` by components, else of one equal as text with ASCII
    /// case ignored, else nothing.
    [[nodiscard]] std::optional<std::string> token_for(std::string_view path) const;
};

/// The bundle identifier of this application itself, which it never uninstalls.
inline constexpr std::string_view kOwnBundleId = "com.vantorel.mac";

/// The folders searched: the system layer's "/Applications", then `home` + "/Applications".
[[nodiscard]] std::vector<std::string> application_roots(std::string_view home);

/// Every bundle in `folders` and one folder level below them (hidden names skipped at the
/// first level), in path order, each read once.
[[nodiscard]] std::vector<AppBundle> find_app_bundles(std::span<const std::string> folders);

/// `library_app_entry` of every bundle of `find_app_bundles`, in the same order.
[[nodiscard]] std::vector<LibraryApp> list_library_apps(std::span<const std::string> folders);

/// The program paths of the running processes.
[[nodiscard]] std::vector<std::string> running_app_executables();

/// True when one of `executables` lies inside `bundle_path` + "/Contents/" (bytes, case
/// counts; the bundle path taken in the form the process list names programs by,
/// `platform::listed_program_path`, trailing slashes ignored).
[[nodiscard]] bool is_bundle_running(std::string_view bundle_path,
                                     std::span<const std::string> executables);

/// Whether a program of the bundle runs, through whichever name it was started: as
/// `is_bundle_running` with the whole bundle path resolved (`platform::running_program_path`),
/// so an entry that links to a bundle elsewhere is in use while that bundle's program runs.
/// For what must wait until the program has quit (removing its support files), never for
/// choosing what to ask to quit.
[[nodiscard]] bool is_bundle_in_use(std::string_view bundle_path,
                                    std::span<const std::string> executables);

/// The application paths of Homebrew's `info --cask --json=v2 --installed` report, each
/// mapped through the system layer; empty for anything that is not such a report.
[[nodiscard]] CaskAppPaths cask_app_paths(std::string_view report);

/// The last-opened date of every path (RFC 3339 or nothing), asked of the metadata tool in
/// runs of at most 100; a run that fails or answers short falls back to `spotlight_date` for
/// its own paths. Once `cancel` (the job's flag) is set, the run under way ends and nothing more
/// is asked: the dates left are nothing.
[[nodiscard]] std::vector<std::optional<std::string>> last_opened_dates(
    const std::vector<std::string>& paths, const CancelFlag& cancel = {});

/// The installed applications of `home`. Fails only with "cancelled", "Cancelled".
[[nodiscard]] Result<AppsList> list_apps(std::string_view home, const ProgressHandle& progress);

}  // namespace vantorel::apps
