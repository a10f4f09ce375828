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
enum class HomeBase : std::uint8_t {
    XdgCache,
    XdgData,
    XdgConfig,
    /// The home folder itself, for a program that keeps a dot folder of its own there.
    Home,
};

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
/// backups, Teams, the App Store containers, the browsers without a Linux build) stay as
/// written.
inline constexpr std::array<HomeRow, 47> kXdgHomeRows{{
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
    // Browsers with a Linux build: the Chromium family's user data folder in the config folder
    // and its disk caches under the same name in the cache folder; Firefox's profiles.ini in
    // ~/.mozilla/firefox and each profile's caches straight inside the cache folder's
    // mozilla/firefox.
    {"Library/Application Support/Google/Chrome", HomeBase::XdgConfig, "google-chrome"},
    {"Library/Caches/Google/Chrome", HomeBase::XdgCache, "google-chrome"},
    {"Library/Application Support/Google/Chrome Beta", HomeBase::XdgConfig, "google-chrome-beta"},
    {"Library/Caches/Google/Chrome Beta", HomeBase::XdgCache, "google-chrome-beta"},
    {"Library/Application Support/Chromium", HomeBase::XdgConfig, "chromium"},
    {"Library/Caches/Chromium", HomeBase::XdgCache, "chromium"},
    {"Library/Application Support/BraveSoftware/Brave-Browser", HomeBase::XdgConfig,
     "BraveSoftware/Brave-Browser"},
    {"Library/Caches/BraveSoftware/Brave-Browser", HomeBase::XdgCache,
     "BraveSoftware/Brave-Browser"},
    {"Library/Application Support/Microsoft Edge", HomeBase::XdgConfig, "microsoft-edge"},
    {"Library/Caches/Microsoft Edge", HomeBase::XdgCache, "microsoft-edge"},
    {"Library/Application Support/Vivaldi", HomeBase::XdgConfig, "vivaldi"},
    {"Library/Caches/Vivaldi", HomeBase::XdgCache, "vivaldi"},
    {"Library/Application Support/com.operasoftware.Opera", HomeBase::XdgConfig, "opera"},
    {"Library/Caches/com.operasoftware.Opera", HomeBase::XdgCache, "opera"},
    // Their crash reporter keeps its reports in "Crash Reports" there, not "Crashpad".
    {"Library/Application Support/Google/Chrome/Crashpad", HomeBase::XdgConfig,
     "google-chrome/Crash Reports"},
    {"Library/Application Support/Google/Chrome Beta/Crashpad", HomeBase::XdgConfig,
     "google-chrome-beta/Crash Reports"},
    {"Library/Application Support/Chromium/Crashpad", HomeBase::XdgConfig,
     "chromium/Crash Reports"},
    {"Library/Application Support/BraveSoftware/Brave-Browser/Crashpad", HomeBase::XdgConfig,
     "BraveSoftware/Brave-Browser/Crash Reports"},
    {"Library/Application Support/Microsoft Edge/Crashpad", HomeBase::XdgConfig,
     "microsoft-edge/Crash Reports"},
    {"Library/Application Support/Vivaldi/Crashpad", HomeBase::XdgConfig, "vivaldi/Crash Reports"},
    {"Library/Application Support/com.operasoftware.Opera/Crashpad", HomeBase::XdgConfig,
     "opera/Crash Reports"},
    {"Library/Application Support/Firefox", HomeBase::Home, ".mozilla/firefox"},
    {"Library/Caches/Firefox/Profiles", HomeBase::XdgCache, "mozilla/firefox"},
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

/// Places `relative` (components separated by "/") for `layout`: under the XDG layout the
/// longest row of `kXdgHomeRows` that equals `relative` or is a whole-component prefix of it
/// moves it to its folder; anything else is {home, relative}. Pure.
[[nodiscard]] HomePlace resolve_home_row(HomeLayout layout, const HomeFolders& folders,
                                         std::string_view relative);

/// The folder that stands for the home folder's "Library/Caches" as a whole: as written under
/// the macOS layout, the XDG cache folder under the XDG layout (where programs keep what macOS
/// programs keep in "Library/Caches"). Pure.
[[nodiscard]] std::string resolve_user_caches(HomeLayout layout, const HomeFolders& folders);

/// `resolve_user_caches` with this system's layout and `home_folders(home)`.
[[nodiscard]] std::string user_caches_folder(std::string_view home);

/// This system's layout.
[[nodiscard]] HomeLayout native_home_layout();

/// The folders for the home folder `home`: XDG_CACHE_HOME, XDG_DATA_HOME and XDG_CONFIG_HOME
/// when absolute, else `home` joined with ".cache", ".local/share" and ".config".
[[nodiscard]] HomeFolders home_folders(std::string_view home);

/// `resolve_home_row` with this system's layout and `home_folders(home)`.
[[nodiscard]] HomePlace home_row_place(std::string_view home, std::string_view relative);

}  // namespace vantorel::platform
