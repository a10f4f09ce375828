#pragma once

// The process environment, read in one place, and the two seams through which tests reach
// fixtures instead of the machine: the fixed system programs and the fixed system locations.
//
// Every function reads the environment afresh on each call (nothing is cached), so a test
// that sets a variable before starting the work sees it honoured. Values are bytes.
//
// Test seams, all plain environment variables so that unit tests (setenv) and end-to-end runs
// of the application (a launcher script) use the same mechanism:
//   VANTOREL_TOOL_<NAME>   replaces the absolute path of one fixed system program; <NAME> is
//                          the `env_name` column of `kSystemTools` (VANTOREL_TOOL_MDLS, ...).
//   VANTOREL_SYSTEM_ROOT   an absolute folder that `system_location` puts in front of every
//                          fixed system location (/Applications, /Library, /opt/homebrew...).
//   VANTOREL_TOOL_PATH     a ":"-separated list of absolute folders that replaces the whole
//                          tool path (the login shell's entries and the well-known folders);
//                          read by shell_env/shell_env.h.
// An override must be an absolute path; an empty or relative value is ignored.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::platform {

/// The home folder used wherever a caller needs one and the user has none.
inline constexpr std::string_view kNoHome = "/var/empty";

/// Any variable: its value when set (possibly empty), nothing when unset. The one getenv of
/// the engine; everything below goes through it.
[[nodiscard]] std::optional<std::string> env_var(std::string_view name);

/// A variable that names a folder: its value when set, not empty and absolute (begins with
/// "/"); nothing otherwise. Used for every variable that relocates a folder (XDG folders and
/// the package managers' PNPM_HOME, BUN_INSTALL, NVM_DIR, FNM_DIR, PIPX_HOME, PYENV_ROOT,
/// RUSTUP_HOME, CARGO_HOME, ...).
[[nodiscard]] std::optional<std::string> env_folder(std::string_view name);

/// The user's home folder: HOME when it is absolute and not empty, else the home folder of
/// the current user's password-database entry when that is absolute, else nothing. Not
/// resolved through symbolic links.
[[nodiscard]] std::optional<std::string> home_dir();

/// `home_dir()`, or "/var/empty" when there is none.
[[nodiscard]] std::string home_or_no_home();

/// The user's login name: USER when set and not empty, else the password database's name for
/// the current user, else nothing.
[[nodiscard]] std::optional<std::string> user_name();

/// True when the process already has the administrator's rights (effective uid 0), so an
/// administrator password would allow it nothing more.
[[nodiscard]] bool runs_as_administrator();

/// The shell whose login PATH is captured: SHELL when it is set and valid UTF-8 (an empty
/// value is returned unchanged), else `kDefaultLoginShell`.
[[nodiscard]] std::string login_shell();

/// The login shell used when SHELL is unset or not text: zsh on macOS, sh elsewhere.
extern const std::string_view kDefaultLoginShell;

/// The per-user temporary folder, unresolved: TMPDIR when it is absolute and not empty, else
/// the system's per-user folder where the platform has one, else "/tmp".
[[nodiscard]] std::string temp_dir();

/// The system's own per-user temporary folder: macOS keeps one per user; nothing elsewhere.
[[nodiscard]] std::optional<std::string> per_user_temp_dir();

/// XDG_DATA_HOME when absolute, else the home folder (or "/var/empty") joined with
/// ".local/share".
[[nodiscard]] std::string xdg_data_home();
/// XDG_CACHE_HOME when absolute, else home joined with ".cache".
[[nodiscard]] std::string xdg_cache_home();
/// XDG_CONFIG_HOME when absolute, else home joined with ".config".
[[nodiscard]] std::string xdg_config_home();

// ---------------------------------------------------------------------------------------
// Fixed system programs

/// The system programs that the engine runs by absolute path rather than through the tool
/// path. Each can be pointed at a stand-in with VANTOREL_TOOL_<env_name>.
enum class SystemTool : std::uint8_t {
    Osascript,
    Mdls,
    Mdfind,
    Open,
    SwVers,
    Ps,
    Pgrep,
    Defaults,
    Curl,
    Xcrun,
    XcodeSelect,
    JavaHome,
    Pkexec,
    AdminRemove,
};

/// One row of the table of fixed system programs.
struct SystemToolRow {
    SystemTool tool;
    /// The program's real absolute location.
    std::string_view path;
    /// Suffix of the overriding variable: VANTOREL_TOOL_<env_name>.
    std::string_view env_name;
};

inline constexpr std::array<SystemToolRow, 14> kSystemTools{{
    {SystemTool::Osascript, "/usr/bin/osascript", "OSASCRIPT"},
    {SystemTool::Mdls, "/usr/bin/mdls", "MDLS"},
    {SystemTool::Mdfind, "/usr/bin/mdfind", "MDFIND"},
    {SystemTool::Open, "/usr/bin/open", "OPEN"},
    {SystemTool::SwVers, "/usr/bin/sw_vers", "SW_VERS"},
    {SystemTool::Ps, "/bin/ps", "PS"},
    {SystemTool::Pgrep, "/usr/bin/pgrep", "PGREP"},
    {SystemTool::Defaults, "/usr/bin/defaults", "DEFAULTS"},
    {SystemTool::Curl, "/usr/bin/curl", "CURL"},
    {SystemTool::Xcrun, "/usr/bin/xcrun", "XCRUN"},
    {SystemTool::XcodeSelect, "/usr/bin/xcode-select", "XCODE_SELECT"},
    {SystemTool::JavaHome, "/usr/libexec/java_home", "JAVA_HOME"},
    // The administrator retry on this platform: the polkit launcher, which runs the privileged
    // removal program below.
    {SystemTool::Pkexec, "/usr/bin/pkexec", "PKEXEC"},
    // The privileged removal program, where a package installs it; the application looks
    // beside its own executable first (process/admin_remove.h).
    {SystemTool::AdminRemove, "/usr/libexec/vantorel/vantorel-admin-remove", "ADMIN_REMOVE"},
}};

/// The path to run for `tool`: VANTOREL_TOOL_<env_name> when that is an absolute path, else
/// the program's real location from `kSystemTools`. Pass the result to the tool runner as the
/// program (it contains a "/", so the tool path is not searched).
[[nodiscard]] std::string system_tool_path(SystemTool tool);

/// The table row of `tool`.
[[nodiscard]] const SystemToolRow& system_tool_row(SystemTool tool);

// ---------------------------------------------------------------------------------------
// Fixed system locations

/// Where a fixed absolute system location is read: `absolute` itself, or, when
/// VANTOREL_SYSTEM_ROOT is an absolute folder, that folder with `absolute` appended
/// (system_location("/Applications") == "<root>/Applications"). Use it for what the engine
/// reads or lists; the path-safety guard judges the paths it is given and never maps them.
[[nodiscard]] std::string system_location(std::string_view absolute);

/// Where a fixed system location that a table names lies on this system, before
/// `system_location` roots it: the location itself on most systems; the whole data volume
/// "/System/Volumes/Data" is the system volume "/" on Linux.
[[nodiscard]] std::string_view system_place(std::string_view absolute);

/// Where a place that a table names relative to the home folder lies on this system, joined
/// to `home`: the row itself on most systems; a row this system keeps elsewhere is read at
/// its place here (on Linux Docker Desktop's socket ".docker/run/docker.sock" lies at
/// ".docker/desktop/docker.sock").
[[nodiscard]] std::string home_location(std::string_view home, std::string_view relative);

/// The folder a file dialog asked to start at `folder` opens at: "/Volumes", where macOS
/// mounts drives, is the folder where this system mounts the user's removable drives (on
/// Linux /run/media/<user> or /media/<user>, whichever exists under `system_location`, else
/// the home folder); any other folder is kept.
[[nodiscard]] std::string dialog_start_folder(std::string_view folder);

/// VANTOREL_SYSTEM_ROOT when it is an absolute folder, else nothing (the real system).
[[nodiscard]] std::optional<std::string> system_root();

// ---------------------------------------------------------------------------------------
// Accounts

/// The user name the password database gives `uid`; nothing when it has none.
[[nodiscard]] std::optional<std::string> account_name(uid_t uid);

/// The group name the group database gives `gid`; nothing when it has none.
[[nodiscard]] std::optional<std::string> group_name(gid_t gid);

/// True when the databases make the current (real) user a member of `gid`, as a new login
/// session would be; a process started before the user joined does not hold it.
[[nodiscard]] bool user_listed_in_group(gid_t gid);

}  // namespace vantorel::platform
