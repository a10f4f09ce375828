#pragma once

// The application's built-in configuration: identity, the one window, the content security
// policy of the page and the permissions of the shell's own commands. Everything here is a
// constant of the program; nothing is read from disk or from the environment.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vantorel::app {

// ---- Identity -----------------------------------------------------------------------------

inline constexpr std::string_view kProductName = "Vantorel";
inline constexpr std::string_view kVersionText = "0.5.0";
inline constexpr std::string_view kIdentifier = "com.vantorel.mac";
inline constexpr std::string_view kPackageName = "vantorel";
inline constexpr std::string_view kPackageDescription =
    "Vantorel: find and remove what fills your Mac's disk";
inline constexpr std::string_view kPackageAuthors = "";
/// Used only by development builds that load the page from a running Vite server.
inline constexpr std::string_view kDevServerUrl = "http://localhost:1420/";
inline constexpr std::string_view kBuiltPageFolder = "../dist";
inline constexpr std::array<std::string_view, 5> kBundleIcons = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
    "icons/icon.png"};

// ---- The window "main" --------------------------------------------------------------------

/// The one window. Sizes are logical pixels.
struct WindowConfig {
    std::string_view label;
    std::string_view title;
    /// The embedded page's file that the window opens.
    std::string_view page;
    int width;
    int height;
    int min_width;
    int min_height;
    /// Opens centred on the screen (no position given).
    bool centred;
    bool resizable;
};

inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .title = "Vantorel",
    .page = "index.html",
    .width = 1180,
    .height = 760,
    .min_width = 940,
    .min_height = 600,
    .centred = true,
    .resizable = true,
};

// ---- Where the page lives -----------------------------------------------------------------

/// The custom scheme over which the shell serves the embedded page, and the page's origin.
/// Only this origin may exist in the web view; the key and the command channel are its alone.
inline constexpr std::string_view kPageScheme = "vantorel";
inline constexpr std::string_view kPageHost = "localhost";
inline constexpr std::string_view kPageOrigin = "vantorel://localhost";
/// The shell's asset and command hosts, named by the policy.
inline constexpr std::string_view kAssetHost = "http://asset.localhost";
inline constexpr std::string_view kIpcHost = "http://ipc.localhost";

/// True when `uri` is a URL of the page's own origin (scheme and host exactly, then "/" or the
/// end). Everything else is refused by the web view.
[[nodiscard]] bool is_page_origin_uri(std::string_view uri);

// ---- Content security policy --------------------------------------------------------------

/// One directive of the policy and its sources, in order.
struct CspDirective {
    std::string_view name;
    std::array<std::string_view, 5> sources;  // unused slots are empty
};

inline constexpr std::array<CspDirective, 5> kCspDirectives{{
    {"default-src", {"'self'"}},
    {"img-src", {"'self'", "asset:", kAssetHost, "data:", "blob:"}},
    {"style-src", {"'self'", "'unsafe-inline'"}},
    {"font-src", {"'self'", "data:"}},
    {"connect-src", {"'self'", "ipc:", kIpcHost}},
}};

/// The policy line: directives in order separated by "; ", sources by single blanks.
[[nodiscard]] std::string content_security_policy();

/// The policy sent with HTML answers: the line above completed with the page's hash sources,
/// which go into a script-src directive that otherwise allows what default-src allows.
[[nodiscard]] std::string html_content_security_policy(std::span<const std::string_view> hashes);

// ---- Permissions of the shell's own commands ----------------------------------------------

/// The shell's own commands are named "{facility}|{command}"; the program's commands never
/// contain "|" and are routed without a permission check.
inline constexpr char kShellCommandSeparator = '|';

/// What the shell does for one granted command.
enum class ShellCommand : std::uint8_t {
    Listen,
    Unlisten,
    OpenDialog,
    StartDragging,
    ToggleMaximize,
};

/// One grant: the command name, the window it is granted to, and that it holds only for the
/// page's own, locally served content. No command has a scope; nothing is denied explicitly.
struct PermissionRow {
    std::string_view command;
    ShellCommand action;
    std::string_view window;
    bool local_only;
};

inline constexpr std::array<PermissionRow, 5> kPermissions{{
    {"event|listen", ShellCommand::Listen, "main", true},
    {"event|unlisten", ShellCommand::Unlisten, "main", true},
    {"dialog|open", ShellCommand::OpenDialog, "main", true},
    {"window|start_dragging", ShellCommand::StartDragging, "main", true},
    {"window|toggle_maximize", ShellCommand::ToggleMaximize, "main", true},
}};

/// True when `name` has the form of a shell command.
[[nodiscard]] bool is_shell_command(std::string_view name);

/// The grant for `name` in `window` from the page's own content, or null: refused.
[[nodiscard]] const PermissionRow* find_permission(std::string_view name, std::string_view window);

/// The refusal of a shell command outside the grants: "Command {} not allowed by ACL".
[[nodiscard]] std::string acl_refusal_text(std::string_view name);

// ---- The application context --------------------------------------------------------------

struct EmbeddedPage;

/// Version numbers parsed from `kVersionText`.
struct Version {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    bool operator==(const Version&) const = default;
};

/// "a.b.c" with three decimal numbers and nothing else.
[[nodiscard]] std::expected<Version, std::string> parse_version(std::string_view text);

/// Size of the default window icon: 32 x 32 pixels, 8-bit RGBA.
inline constexpr int kIconSide = 32;
inline constexpr std::size_t kIconBytes = kIconSide * kIconSide * 4;
/// Size of the same icon drawn for the About dialog: 128 x 128 pixels, 8-bit RGBA.
inline constexpr int kLogoSide = 128;
inline constexpr std::size_t kLogoBytes = kLogoSide * kLogoSide * 4;

/// What the shell needs to open the window and serve the page, made once per launch.
struct AppContext {
    WindowConfig window = kMainWindow;
    std::string policy;
    Version version;
    std::string_view product_name;
    std::string_view identifier;
    std::string_view package_description;
    /// The compiled-in window icon, kIconBytes bytes row by row, RGBA.
    const std::uint8_t* icon = nullptr;
    /// The same icon at kLogoSide pixels (kLogoBytes bytes), for the About dialog.
    const std::uint8_t* logo = nullptr;
    /// The embedded page, shared and read-only for the whole run.
    const EmbeddedPage* page = nullptr;
    std::span<const PermissionRow> permissions;
};

/// Builds the context from the constants. Fails only when a constant does not parse (the
/// version, the development address, the window pattern). Needs the embedded page's table,
/// which is linked in by the executables that serve the page.
[[nodiscard]] std::expected<AppContext, std::string> build_context();

}  // namespace vantorel::app
