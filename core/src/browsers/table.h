#pragma once

// The browsers Vantorel knows and the kinds of cache they keep, as data. The browser rows name
// their folders as macOS lays them out below the home folder's Library; where a browser keeps
// the same data in the freedesktop.org folders on this system, the location layer
// (platform/home_rows.h) places the row there.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/home_rows.h"

namespace vantorel::browsers {

/// Which discovery rules a browser follows.
enum class BrowserFamily : std::uint8_t { Chromium, Firefox, Safari };

/// "chromium", "firefox" or "safari".
[[nodiscard]] std::string_view family_text(BrowserFamily family);

/// One row of the browser table.
struct BrowserDef {
    /// The browser's identifier in every command argument and result.
    std::string_view id;
    /// Shown to the user and used in messages.
    std::string_view name;
    /// The application's bundle identifier; the quit script addresses the browser by it.
    std::string_view bundle_id;
    /// The file name of the main executable, after ".app/Contents/MacOS/".
    std::string_view executable_name;
    /// The data folder, relative to the home folder's "Library/Application Support".
    std::string_view support_dir;
    /// The cache folder, relative to the home folder's "Library/Caches".
    std::string_view caches_dir;
    BrowserFamily family;
    /// Where the browser's own Linux package installs its main executable (an absolute system
    /// location, looked up through `system_location`); empty for a browser with no Linux build.
    std::array<std::string_view, 2> linux_executables{};
};

/// The twelve browsers, in the order of every scan result.
inline constexpr std::array<BrowserDef, 12> kBrowsers{{
    {"chrome",
     "Google Chrome",
     "com.google.Chrome",
     "Google Chrome",
     "Google/Chrome",
     "Google/Chrome",
     BrowserFamily::Chromium,
     {"/opt/google/chrome/chrome", ""}},
    {"chrome-beta",
     "Chrome Beta",
     "com.google.Chrome.beta",
     "Google Chrome Beta",
     "Google/Chrome Beta",
     "Google/Chrome Beta",
     BrowserFamily::Chromium,
     {"/opt/google/chrome-beta/chrome", ""}},
    {"chrome-canary",
     "Chrome Canary",
     "com.google.Chrome.canary",
     "Google Chrome Canary",
     "Google/Chrome Canary",
     "Google/Chrome Canary",
     BrowserFamily::Chromium,
     {}},
    {"chromium",
     "Chromium",
     "org.chromium.Chromium",
     "Chromium",
     "Chromium",
     "Chromium",
     BrowserFamily::Chromium,
     {"/usr/lib/chromium/chromium", "/usr/lib/chromium-browser/chromium-browser"}},
    {"brave",
     "Brave",
     "com.brave.Browser",
     "Brave Browser",
     "BraveSoftware/Brave-Browser",
     "BraveSoftware/Brave-Browser",
     BrowserFamily::Chromium,
     {"/opt/brave.com/brave/brave", ""}},
    {"edge",
     "Microsoft Edge",
     "com.microsoft.edgemac",
     "Microsoft Edge",
     "Microsoft Edge",
     "Microsoft Edge",
     BrowserFamily::Chromium,
     {"/opt/microsoft/msedge/msedge", ""}},
    {"arc",
     "Arc",
     "company.thebrowser.Browser",
     "Arc",
     "Arc/User Data",
     "Arc/User Data",
     BrowserFamily::Chromium,
     {}},
    {"vivaldi",
     "Vivaldi",
     "com.vivaldi.Vivaldi",
     "Vivaldi",
     "Vivaldi",
     "Vivaldi",
     BrowserFamily::Chromium,
     {"/opt/vivaldi/vivaldi-bin", ""}},
    {"opera",
     "Opera",
     "com.operasoftware.Opera",
     "Opera",
     "com.operasoftware.Opera",
     "com.operasoftware.Opera",
     BrowserFamily::Chromium,
     {}},
    {"firefox",
     "Firefox",
     "org.mozilla.firefox",
     "firefox",
     "Firefox",
     "Firefox",
     BrowserFamily::Firefox,
     {"/usr/lib/firefox-esr/firefox-esr", "/usr/lib/firefox/firefox"}},
    {"zen", "Zen", "app.zen-browser.zen", "zen", "zen", "zen", BrowserFamily::Firefox, {}},
    {"safari",
     "Safari",
     "com.apple.Safari",
     "Safari",
     "Safari",
     "com.apple.Safari",
     BrowserFamily::Safari,
     {}},
}};

/// The row whose `id` is exactly `id` (case counts), or nothing.
[[nodiscard]] const BrowserDef* find_browser(std::string_view id);

/// What a cache target holds.
enum class BrowserTargetKind : std::uint8_t {
    PageCache,
    CompiledScripts,
    GpuShaders,
    ServiceWorkerStorage,
    ServiceWorkerScripts,
    ComponentDownloads,
    SentCrashReports,
    StartupCache,
    Thumbnails,
    JumpListIcons,
};

/// One row of the kind table: the JSON text, the label and the note shown to the user.
struct TargetKindRow {
    BrowserTargetKind kind;
    std::string_view text;
    std::string_view label;
    std::string_view note;
};

inline constexpr std::array<TargetKindRow, 10> kTargetKinds{{
    {BrowserTargetKind::PageCache, "page-cache", "Page cache",
     "Websites download these again as you browse."},
    {BrowserTargetKind::CompiledScripts, "compiled-scripts", "Compiled scripts",
     "Scripts are compiled again the next time a site needs them."},
    {BrowserTargetKind::GpuShaders, "gpu-shaders", "GPU shaders",
     "Your graphics chip compiles these again on demand."},
    {BrowserTargetKind::ServiceWorkerStorage, "service-worker-storage", "Service worker storage",
     "Offline copies kept by web apps. They download again on your next visit."},
    {BrowserTargetKind::ServiceWorkerScripts, "service-worker-scripts", "Service worker scripts",
     "Web app scripts, fetched again on your next visit."},
    {BrowserTargetKind::ComponentDownloads, "component-downloads", "Component downloads",
     "Browser components, downloaded again when needed."},
    {BrowserTargetKind::SentCrashReports, "sent-crash-reports", "Sent crash reports",
     "Crash reports the browser already sent."},
    {BrowserTargetKind::StartupCache, "startup-cache", "Startup cache",
     "Rebuilt the next time the browser starts."},
    {BrowserTargetKind::Thumbnails, "thumbnails", "Page thumbnails",
     "Previews for the new tab page, made again as you browse."},
    {BrowserTargetKind::JumpListIcons, "jump-list-icons", "Jump list icons",
     "Site icons, fetched again as you browse."},
}};

/// The kind table's row of `kind`.
[[nodiscard]] const TargetKindRow& kind_row(BrowserTargetKind kind);

/// The base folders of one scan: the home folder's layout on this system and the folders a row
/// can be placed in (platform/home_rows.h). `native_roots` binds them to this system; tests
/// pass either layout with fixture folders.
struct BrowserRoots {
    platform::HomeLayout layout = platform::HomeLayout::MacOS;
    platform::HomeFolders folders;
};

/// The roots for the home folder `home` on this system.
[[nodiscard]] BrowserRoots native_roots(std::string_view home);

/// The folders of one browser, as absolute paths, the location layer applied.
struct BrowserFolders {
    /// The data folder: "Library/Application Support/" + `support_dir`, placed.
    std::string support;
    /// The cache folder: "Library/Caches/" + `caches_dir`, placed.
    std::string caches;
    /// The Firefox family's profile caches ("Profiles" inside the cache folder, placed) and the
    /// Safari family's container caches; empty for the Chromium family.
    std::string extra;
};

/// Where `def`'s folders lie under `roots`.
[[nodiscard]] BrowserFolders browser_folders(const BrowserRoots& roots, const BrowserDef& def);

/// Where a Chromium-family browser keeps the crash reports it has sent: "Crashpad/completed"
/// in its data folder, the location layer applied (on Linux the reporter names that folder
/// "Crash Reports").
[[nodiscard]] std::string sent_crash_reports_folder(const BrowserRoots& roots,
                                                    const BrowserDef& def);

/// Every folder a browser row resolves to for the home folder `home` on this system (data
/// folders and cache folders of all twelve rows, after the location layer), absolute, in table
/// order, duplicates dropped. Whether they exist plays no part. Listings of other caches leave
/// these folders (and everything inside them) to the Browsers view.
[[nodiscard]] std::vector<std::string> browser_places(std::string_view home);

}  // namespace vantorel::browsers
