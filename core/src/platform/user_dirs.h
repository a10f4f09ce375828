#pragma once

// The desktop's standard user folders (Desktop, Downloads, Videos, ...) as the desktop names
// them in "$XDG_CONFIG_HOME/user-dirs.dirs". This is the one reader of that file: the path
// guard protects the folders it names, and the Downloads scan finds its folder through it.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::platform {

/// One folder the file names: `key` is the part between "XDG_" and "_DIR" ("DOWNLOAD",
/// "VIDEOS", ...), `path` absolute and normalised ("." and ".." taken away by the text).
struct UserDir {
    std::string key;
    std::string path;
    bool operator==(const UserDir&) const = default;
};

/// The folders named in the text of a user-dirs.dirs file, in file order. A line counts when
/// it reads `XDG_<KEY>_DIR="<value>"` (blanks around it allowed); the value is "$HOME" or
/// "$HOME/..." (the home folder given here stands for $HOME) or an absolute path, with `\`
/// escaping the next character. Comments, other lines, relative values and a value naming the
/// home folder itself (how the desktop turns a folder off) are skipped.
[[nodiscard]] std::vector<UserDir> parse_user_dirs(std::string_view text, std::string_view home);

/// "$XDG_CONFIG_HOME/user-dirs.dirs" (see `xdg_config_home`).
[[nodiscard]] std::string user_dirs_file();

/// The file read and parsed with `home` for $HOME; nothing when it cannot be read.
[[nodiscard]] std::optional<std::vector<UserDir>> read_user_dirs(std::string_view home);

/// The path under `key` (the last one when the key is given twice); nothing when absent.
[[nodiscard]] std::optional<std::string> user_dir(std::span<const UserDir> dirs,
                                                  std::string_view key);

/// The user's Downloads folder for the home folder `home`. On Linux the folder the file names
/// under DOWNLOAD; elsewhere, and when the file is missing or names none (a relative value,
/// anything but "$HOME/..." or an absolute path, or the home folder itself), `home` joined
/// with "Downloads".
[[nodiscard]] std::string downloads_folder(std::string_view home);

/// The desktop folders that default to these names in the home folder when the file names
/// no folder of their own; the others (Desktop, Documents, ...) are in the guard's own table.
struct DefaultUserDir {
    std::string_view key;
    std::string_view name;
};
inline constexpr std::array<DefaultUserDir, 2> kDefaultUserDirs{{
    {"VIDEOS", "Videos"},
    {"TEMPLATES", "Templates"},
}};

/// The user folders the path guard protects beside its tables, absolute and normalised, for
/// the home folder `home`. On Linux: every folder the file names, and each folder of
/// `kDefaultUserDirs` whose key the file does not name (all of them when there is no file).
/// Elsewhere: none (the tables already name the system's user folders).
[[nodiscard]] std::vector<std::string> protected_user_dirs(std::string_view home);

}  // namespace vantorel::platform
