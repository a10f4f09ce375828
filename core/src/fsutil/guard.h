#pragma once

// The path-safety guard: whether a path may be removed. Every removal and every scan that
// offers candidates for removal asks `check_removable` first.
//
// Safety rules (stated again at the checks in guard.cpp):
//  - only absolute, normalised paths ending in a name are judged; anything else is "invalid";
//  - the parent folder is resolved through symbolic links, so a link cannot carry a protected
//    location past the tables; the last component is judged as itself (a link stays a link);
//  - both the resolved candidate and the path as given are checked against the tables;
//  - the root folder of another volume (a mount point) is never removed;
//  - nothing inside a Photos library is ever removed; the library itself only with scope
//    PhotosLibrary;
//  - the system users' home folders (root's) are protected whole, except inside the current
//    home folder when that home is the system home or lies inside it: it is then judged as
//    the home (a home that holds a system home, such as "/", exempts none of it);
//  - the desktop's user folders (Videos, Templates, or wherever user-dirs.dirs puts them) are
//    protected like the home folder's vital folders;
//  - every folder that holds the home folder, one of its protected places, the temporary
//    folder or the Trash in use is protected, wherever it lies;
//  - a Trash folder (the one in use, and `.Trash`, `.Trash/<uid>` and `.Trash-<uid>` of any
//    volume) keeps itself, its files/ and info/ folders and everything in info/; what lies in
//    files/ may go (emptying the Trash removes exactly that);
//  - `judge_removal` also returns what it judged (the resolved parent folder, the last name
//    and the parent's identity); a removal works on that folder only, so a parent swapped
//    for a link after the check cannot redirect it.
// The guard changes nothing on disk; its only reads are `realpath` of the parent and two
// status calls.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/removal.h"

namespace vantorel::fsutil {

/// What the guard knows about the user, built once per operation and then only read (any
/// number of threads may share one).
struct SafetyContext {
    /// The home folder, resolved through symbolic links when that succeeds, else as found;
    /// "/var/empty" when the user has none. Stored normalised (no trailing slash, no "."
    /// components, no repeated slashes).
    std::string home;
    /// The per-user temporary folder, resolved; absent when it cannot be resolved.
    std::optional<std::string> temp;
    /// The home Trash in use (see platform::home_trash_dir), resolved through symbolic links
    /// as far as it exists; absent when unknown. Stored normalised.
    std::optional<std::string> trash;
    /// The desktop's user folders (platform::protected_user_dirs, read once when the context
    /// is built), protected like the home folder's own vital folders. Absolute, normalised.
    std::vector<std::string> user_dirs{};

    /// The context of the user running the program (HOME, else the password database, else
    /// "/var/empty"; TMPDIR, else the platform's per-user folder, else "/tmp").
    [[nodiscard]] static SafetyContext current();
    /// The same for a home folder the caller names; the temporary folder is found as above.
    [[nodiscard]] static SafetyContext for_home(std::string_view home);
    /// Another name of `for_home`, with the same behaviour.
    [[nodiscard]] static SafetyContext for_home_2(std::string_view home);
};

/// Nothing when `path` may be removed under `scope`; otherwise
///  - kind "invalid", "{path} is not an absolute, normalised path" (empty, relative, holding a
///    ".." component or a NUL byte, or not ending in a name, such as "/");
///  - kind "protected-path", "{path} is protected and was left untouched" (a protected
///    location by the tables, directly or through a linked parent, or a mount point).
/// `path` is bytes; the message shows it with invalid UTF-8 replaced. A path whose parent does
/// not exist passes (unless the tables protect it); the removal then reports "not-found".
[[nodiscard]] Result<void> check_removable(const SafetyContext& context, std::string_view path,
                                           RemovalScope scope);

/// The identity of a file: its device and inode numbers.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;

    /// The identity of the file whose status is `st`.
    template <typename Status>
    [[nodiscard]] static FileId of(const Status& st) {
        return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    }
};

/// What the guard judged when it admitted a path: the item is the entry `name` of the folder
/// `parent`.
struct RemovalTarget {
    /// The parent folder resolved through symbolic links; the parent as given (normalised)
    /// when it could not be resolved.
    std::string parent;
    /// The last name of the path as given (trailing slashes and "." components dropped).
    std::string name;
    /// The parent folder's identity when the guard resolved and examined it; absent when it
    /// could not (missing, unreadable).
    std::optional<FileId> parent_id;
};

/// `check_removable`, answering with what was judged when the path may be removed.
[[nodiscard]] Result<RemovalTarget> judge_removal(const SafetyContext& context,
                                                  std::string_view path, RemovalScope scope);

/// `check_removable` of each path, on the general pool: 1 where it would pass, 0 where it would
/// fail. The folders the paths lie in are resolved and examined once each rather than once per
/// path, so one call answers for one moment.
[[nodiscard]] std::vector<char> removable_each(const SafetyContext& context,
                                               std::span<const std::string_view> paths,
                                               RemovalScope scope);

/// True when the path itself is protected by the tables. Pure: it touches no file. `path` is
/// compared component by component (repeated slashes, a trailing slash and "." components make
/// no difference; case counts).
[[nodiscard]] bool is_protected_path(const SafetyContext& context, std::string_view path,
                                     RemovalScope scope);

/// True when `path` is `home` joined with any of `names`, or under one of them (by whole
/// components).
[[nodiscard]] bool is_under_any(std::string_view path, std::string_view home,
                                std::span<const std::string_view> names);

/// True when the last component of `path` (a path or a bare name) has the extension
/// "photoslibrary" in any mix of case. ".photoslibrary" has no extension.
[[nodiscard]] bool is_photos_library_path(std::string_view path);

// ---------------------------------------------------------------------------------------
// The tables. Paths are written normalised; comparisons are by whole components. Each
// platform adds rows of its own in the same form (platform/protected.h).

/// Protected paths, matched exactly.
inline constexpr std::array<std::string_view, 25> kProtectedPaths{
    "/",
    "/Applications",
    "/Applications/Utilities",
    "/Library",
    "/Network",
    "/System",
    "/Users",
    "/Users/Shared",
    "/Volumes",
    "/bin",
    "/cores",
    "/dev",
    "/etc",
    "/home",
    "/opt",
    "/opt/homebrew",
    "/private",
    "/private/etc",
    "/private/tmp",
    "/private/var",
    "/sbin",
    "/tmp",
    "/usr",
    "/usr/local",
    "/var",
};

/// System subtrees protected with everything under them, in the order tested. Skipped for a
/// path under "/usr/local" or under the temporary folder.
inline constexpr std::array<std::string_view, 10> kProtectedSubtrees{
    "/System",
    "/bin",
    "/sbin",
    "/usr",
    "/private/etc",
    "/private/var/db",
    "/private/var/folders",
    "/private/var/vm",
    "/Library/Apple",
    "/Library/Keychains",
};

/// Folders whose direct children are protected ("~" stands for the home folder).
inline constexpr std::array<std::string_view, 3> kProtectedParents{"/Library", "~/Library",
                                                                   "/Users"};

/// Names in the home folder that are protected themselves (the empty name is the home folder).
inline constexpr std::array<std::string_view, 15> kProtectedHomeNames{
    "",          ".Trash",  ".cache", ".config", ".local",   "Applications", "Desktop", "Documents",
    "Downloads", "Library", "Movies", "Music",   "Pictures", "Public",       "Sites",
};

/// Subtrees of the home folder protected with everything under them.
inline constexpr std::array<std::string_view, 12> kProtectedHomeSubtrees{
    ".gnupg",
    ".ssh",
    "Library/Accounts",
    "Library/Calendars",
    "Library/Cookies",
    "Library/IdentityServices",
    "Library/Keychains",
    "Library/Mail",
    "Library/Messages",
    "Library/Reminders",
    "Library/Safari",
    "Library/Sharing",
};

/// Cloud-storage subtrees of the home folder, protected for scope "automated" only.
inline constexpr std::array<std::string_view, 2> kCloudStorageNames{"Library/Mobile Documents",
                                                                    "Library/CloudStorage"};

/// The folders of a Trash folder that are protected themselves; everything under kTrashInfo
/// is protected too, while entries under files/ may go.
inline constexpr std::array<std::string_view, 2> kTrashFolders{"files", "info"};
inline constexpr std::string_view kTrashInfo = "info";
/// Other volumes' Trash folders are known by their names (platform/trash.h).

}  // namespace vantorel::fsutil
