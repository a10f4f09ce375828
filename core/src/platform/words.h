#pragma once

// The engine's texts that name the system or its parts, one table per system. The macOS table
// keeps the texts as the product writes them ("Macintosh HD", "macOS could not open it", ...);
// the Linux table says what is true on Linux. Both tables are data here, so either can be
// checked anywhere; `words()` (words_<system>.cpp, chosen by the build) is this system's.
//
// A text with "{}" is a fmt template with the slot described at its field.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::platform {

struct PlatformWords {
    /// The startup volume's name when the system gives none.
    std::string_view volume_name;
    /// The desktop's opener exited with a failure.
    std::string_view not_opened;
    /// The scanner was refused a folder; the slot is the folder as shown.
    std::string_view read_refused;
    /// A folder of a scan that was moved, swapped or replaced while the scan read it; the slot
    /// is the folder as shown.
    std::string_view folder_changed_while_read;
    /// A folder the delete walk left because a subvolume of its file system lies inside it (a
    /// device of its own, mounted nowhere); the slot is the item as given. Where every such
    /// folder is a mounted volume, the words for one.
    std::string_view subvolume_inside;
    /// The junk scan's note on a Trash it could not list.
    std::string_view trash_unreadable;
    /// A package folder owned by another user.
    std::string_view owned_by_system;
    /// The icon service answered with no picture.
    std::string_view icon_not_drawn;
    /// Opening the Photos application failed.
    std::string_view photos_not_opened;
    /// A Photos library the system kept from Vantorel.
    std::string_view photos_needs_access;
    /// A request to a Docker engine failed; the slot is curl's error text.
    std::string_view engine_request_failed;
    /// A Docker engine's socket took no connection (curl's "could not connect"), told apart by
    /// what connecting to it finds, where the system has better words for it than curl's:
    /// nothing at the path, nothing listening, something other than a socket at the path (a
    /// file, a pipe, a folder), or no permission to use it. The first slot of each is the
    /// socket's path. Empty: `engine_request_failed` serves, with curl's own text.
    std::string_view engine_socket_missing;
    std::string_view engine_not_listening;
    std::string_view engine_not_a_socket;
    std::string_view engine_socket_refused;
    /// After `engine_socket_refused` and a blank, what would give access: the socket's group
    /// may use it (slot: the group, given twice), the user is in that group but this session
    /// began before (slot: the group), only its owner may (slot: the owner), or a folder on
    /// the way is closed.
    std::string_view engine_socket_group;
    std::string_view engine_socket_relogin;
    std::string_view engine_socket_owner;
    std::string_view engine_socket_path_closed;
    /// The Docker scan found no CLI and looks at the standard sockets instead.
    std::string_view docker_cli_missing;
    /// A running container cannot be removed.
    std::string_view container_running;
    /// The window menu's item that fills the screen with the window and back.
    std::string_view window_zoom;

    // ---- Junk
    /// The old-screenshots rule's description: where it looks.
    std::string_view screenshots_rule;

    // ---- Photos: why a library may not be moved to the Trash yet.
    /// iCloud Photos is off for the library.
    std::string_view photos_icloud_off;
    /// The library does not say which photos are in iCloud.
    std::string_view photos_upload_unknown;
    /// Photos that exist only in this library: one; many (the slot is the count); a count of
    /// none but bytes.
    std::string_view photos_one_local;
    std::string_view photos_many_local;
    std::string_view photos_local_bytes;
    /// No original here that iCloud also has: moving the library frees nothing.
    std::string_view photos_nothing_to_gain;
};

inline constexpr PlatformWords kMacosWords{
    .volume_name = "Macintosh HD",
    .not_opened = "macOS could not open it",
    .read_refused = "macOS did not let Vantorel read {}",
    .folder_changed_while_read = "{}: the folder changed while it was being read",
    .subvolume_inside = "{}: a volume mounted inside it was left untouched",
    .trash_unreadable = "macOS hides the Trash's size from Vantorel without Full Disk Access.",
    .owned_by_system = "Owned by the system: macOS will ask for your password",
    .icon_not_drawn = "macOS could not draw this app's icon",
    .photos_not_opened = "macOS could not open Photos",
    .photos_needs_access = "Vantorel needs Full Disk Access to read this library.",
    .engine_request_failed =
        "Cannot finish the engine request. Open Docker Desktop or OrbStack "
        "and scan again to check the result. {}",
    .engine_socket_missing = "",
    .engine_not_listening = "",
    .engine_not_a_socket = "",
    .engine_socket_refused = "",
    .engine_socket_group = "",
    .engine_socket_relogin = "",
    .engine_socket_owner = "",
    .engine_socket_path_closed = "",
    .docker_cli_missing =
        "Docker CLI was not found. Checking standard Docker Desktop and OrbStack sockets.",
    .container_running = "Stop this container in Docker or OrbStack, then scan again.",
    .window_zoom = "Zoom",
    // Junk
    .screenshots_rule =
        "Screenshots and screen recordings older than 30 days, in the folder macOS saves them to.",
    // Photos
    .photos_icloud_off =
        "iCloud Photos looks off for this library. Turn it on in Photos \u203A "
        "Settings \u203A iCloud and let everything upload first.",
    .photos_upload_unknown =
        "Vantorel could not tell which photos finished uploading to iCloud on this version of "
        "macOS.",
    .photos_one_local = "1 photo exists only on this Mac. Let it finish uploading to iCloud first.",
    .photos_many_local =
        "{} photos exist only on this Mac. Let them finish uploading to iCloud first.",
    .photos_local_bytes =
        "Some originals exist only on this Mac. Let them finish uploading to iCloud first.",
    .photos_nothing_to_gain =
        "This Mac already keeps only small versions, so a new library would not free more space.",
};

inline constexpr PlatformWords kLinuxWords{
    .volume_name = "Computer",
    .not_opened = "The desktop could not open it",
    .read_refused = "Vantorel has no permission to read {}",
    .folder_changed_while_read = "{}: the folder changed while it was being read",
    .subvolume_inside = "{}: a subvolume inside it was left untouched",
    .trash_unreadable = "Vantorel has no permission to read the Trash, so its size is unknown.",
    .owned_by_system = "Owned by the system: removing it asks for an administrator password",
    .icon_not_drawn = "Could not draw this app's icon",
    .photos_not_opened = "Photos cannot be opened on Linux",
    .photos_needs_access = "Vantorel has no permission to read this library.",
    .engine_request_failed =
        "Cannot finish the engine request. Start the Docker service and "
        "scan again to check the result. {}",
    .engine_socket_missing =
        "There is no Docker socket at {}. Start the Docker engine that uses it, then scan again.",
    .engine_not_listening =
        "No Docker engine is listening on {}. Start the engine that serves this socket, then "
        "scan again.",
    .engine_not_a_socket = "{} is not a socket, so no Docker engine can be reached there.",
    .engine_socket_refused = "Vantorel has no permission to use the Docker socket {}.",
    .engine_socket_group =
        "Members of its group “{0}” may: add your user to that group (sudo usermod -aG "
        "{0} $USER), log out and back in, then scan again.",
    .engine_socket_relogin =
        "Your user is in its group “{}”, but this session began before it joined: log "
        "out and back in, then scan again.",
    .engine_socket_owner =
        "Only the user “{}” may use it; a rootless Docker engine gives your user a "
        "socket of its own.",
    .engine_socket_path_closed = "A folder on the way to it is closed to your user.",
    .docker_cli_missing = "Docker CLI was not found. Checking the standard Docker sockets.",
    .container_running = "Stop this container (docker stop), then scan again.",
    .window_zoom = "Maximize",
    // Junk: with no screenshot setting to read, the rule looks on the Desktop.
    .screenshots_rule = "Screenshots and screen recordings older than 30 days, on the Desktop.",
    // Photos: nothing here uploads a library to iCloud or fills one again, so what is only in
    // this library stays only here.
    .photos_icloud_off =
        "iCloud Photos was off for this library, so Vantorel cannot confirm its photos are in "
        "iCloud.",
    .photos_upload_unknown =
        "Vantorel could not tell from this library which photos finished uploading to iCloud.",
    .photos_one_local =
        "1 photo exists only in this library, not in iCloud, so the library has to stay.",
    .photos_many_local =
        "{} photos exist only in this library, not in iCloud, so the library has to stay.",
    .photos_local_bytes =
        "Some originals exist only in this library, not in iCloud, so the library has to stay.",
    .photos_nothing_to_gain =
        "This library holds no originals that iCloud also has, so moving it would free nothing.",
};

/// This system's table.
[[nodiscard]] const PlatformWords& words();

/// The label of the file system mounted at "/", as the desktop shows it: the name of the link
/// in `by_label_dir` (udev's /dev/disk/by-label, "\x20"-style escapes decoded) that resolves
/// to the device that `mountinfo` (a /proc/self/mountinfo text) names for "/". Nothing when
/// the root file system has no labelled device (an overlay, a network file system, a device
/// without a label).
[[nodiscard]] std::optional<std::string> root_file_system_label(std::string_view mountinfo,
                                                                const std::string& by_label_dir);

/// The startup volume's name: the root file system's label where the system keeps one, else
/// `words().volume_name`.
[[nodiscard]] std::string startup_volume_name();

}  // namespace vantorel::platform
