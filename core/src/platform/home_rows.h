#pragma once

// Where the places that tables write relative to a macOS home folder ("Library/Caches/pip",
// ".npm/_cacache", ...) lie on this system. On macOS every row stays as written. Elsewhere a
// program that keeps the same data in the freedesktop.org folders (the XDG cache, data and
// config folders) is looked for there; every other row stays as written below the home
// folder, so a row that only macOS fills simply finds nothing (or a fixture made for it).
//
// One table, one pure resolver: `resolve_home_row` takes the layout and the folders as
// arguments, so both layouts are testable anywhere; `home_row_place` binds it to this system.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel::platform {

/// How a system lays out the home folder's per-program data.
enum class HomeLayout : std::uint8_t {
    /// Every row as written below the home folder.
    MacOS,
    /// The rows of `kXdgHomeRows` in the XDG folders; the rest as written.
    Xdg,
};

/// The folder a moved row is placed in.
enum class HomeBase : std::uint8_t { XdgCache, XdgData, XdgConfig };

/// One row kept elsewhere under the XDG layout: `row` (relative to the home folder, as tables
/// write it) and every place below it lie at `here` inside `base`.
struct HomeRow {
    std::string_view row;
    HomeBase base;
    std::string_view here;
};

/// The rows whose programs use the XDG folders on Linux, each confirmed from the program's
/// own documentation of its Linux defaults. A row also moves every longer row it is a
/// whole-component prefix of ("Library/pnpm" moves "Library/pnpm/store" to the data folder's
/// "pnpm/store"). Rows not listed (Xcode, simulators, CocoaPods, Mail, device updates and
/// backups, Teams, the App Store containers) stay as written.
inline constexpr std::array<HomeRow, 24> kXdgHomeRows{{
    {"Library/Caches/Yarn", HomeBase::XdgCache, "yarn"},
    {"Library/Caches/pnpm", HomeBase::XdgCache, "pnpm"},
    {"Library/Caches/bun", HomeBase::XdgCache, "bun"},
    {"Library/Caches/pip", HomeBase::XdgCache, "pip"},
    {"Library/Caches/pypoetry", HomeBase::XdgCache, "pypoetry"},
    {"Library/Caches/Homebrew", HomeBase::XdgCache, "Homebrew"},
    {"Library/Caches/deno", HomeBase::XdgCache, "deno"},
    {"Library/Caches/composer", HomeBase::XdgCache, "composer"},
    {"Library/Caches/node-gyp", HomeBase::XdgCache, "node-gyp"},
    {"Library/Caches/electron", HomeBase::XdgCache, "electron"},
    {"Library/Caches/electron-builder", HomeBase::XdgCache, "electron-builder"},
    {"Library/Caches/ms-playwright", HomeBase::XdgCache, "ms-playwright"},
    {"Library/Caches/uv", HomeBase::XdgCache, "uv"},
    {"Library/Caches/go-build", HomeBase::XdgCache, "go-build"},
    {"Library/Caches/node/corepack", HomeBase::XdgCache, "node/corepack"},
    // Written in the table as the XDG default; a relocated cache folder moves them too.
    {".cache/uv", HomeBase::XdgCache, "uv"},
    {".cache/puppeteer", HomeBase::XdgCache, "puppeteer"},
    {"Library/pnpm", HomeBase::XdgData, "pnpm"},
    {"Library/Application Support/fnm", HomeBase::XdgData, "fnm"},
    {"Library/Application Support/Code", HomeBase::XdgConfig, "Code"},
    {"Library/Application Support/Cursor", HomeBase::XdgConfig, "Cursor"},
    {"Library/Application Support/Slack", HomeBase::XdgConfig, "Slack"},
    {"Library/Application Support/discord", HomeBase::XdgConfig, "discord"},
    // This program's own cache (the application icons).
    {"Library/Caches/com.vantorel.mac", HomeBase::XdgCache, "com.vantorel.mac"},
}};

/// The folders a row can be placed in, all absolute.
struct HomeFolders {
    std::string home;
    std::string cache;
    std::string data;
    std::string config;
};

/// Where a row lies: the absolute folder `base`, never read as a pattern, and `rest`, the
/// part of the row below it (possibly holding glob characters; empty when the row is the
/// folder itself).
struct HomePlace {
    std::string base;
    std::string rest;

    bool operator==(const HomePlace&) const = default;
};

/// Places `relative` (components separated by "/") for `layout`: under the XDG layout a row
/// of `kXdgHomeRows` that equals `relative` or is a whole-component prefix of it moves to its
/// folder; anything else is {home, relative}. Pure.
[[nodiscard]] HomePlace resolve_home_row(HomeLayout layout, const HomeFolders& folders,
                                         std::string_view relative);

/// This system's layout.
[[nodiscard]] HomeLayout native_home_layout();

/// The folders for the home folder `home`: XDG_CACHE_HOME, XDG_DATA_HOME and XDG_CONFIG_HOME
/// when absolute, else `home` joined with ".cache", ".local/share" and ".config".
[[nodiscard]] HomeFolders home_folders(std::string_view home);

/// `resolve_home_row` with this system's layout and `home_folders(home)`.
[[nodiscard]] HomePlace home_row_place(std::string_view home, std::string_view relative);

}  // namespace vantorel::platform
