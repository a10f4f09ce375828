/*
 * Turns the browser table's macOS-style relative folders into absolute paths for one home folder,
 * and looks rows up in the browser and kind tables. Every folder goes through `place`, which hands
 * the relative row to the location layer and joins the base and rest it returns.
 * `browser_folders`, `sent_crash_reports_folder` and `browser_places` all build on it, so they
 * share one placement rule.
 */
#include "browsers/table.h"

#include <algorithm>
#include <cassert>

#include "base/paths.h"

namespace vantorel::browsers {
namespace {

constexpr std::string_view kSupport = "Library/Application Support/";
constexpr std::string_view kCaches = "Library/Caches/";

std::string place(const BrowserRoots& roots, std::string_view relative) {
    const platform::HomePlace placed =
        platform::resolve_home_row(roots.layout, roots.folders, relative);
    // When the location layer leaves no rest, the base alone is the path and no join is made.
    return placed.rest.empty() ? placed.base : join_path(placed.base, placed.rest);
}

}  // namespace

std::string_view family_text(BrowserFamily family) {
    switch (family) {
        case BrowserFamily::Chromium:
            return "chromium";
        case BrowserFamily::Firefox:
            return "firefox";
        case BrowserFamily::Safari:
            return "safari";
    }
    // Reached only for a value outside the enumerators; it falls back to the first family.
    return "chromium";
}

// Linear search in table order; the first row with an exactly equal id wins.
const BrowserDef* find_browser(std::string_view id) {
    for (const BrowserDef& def : kBrowsers) {
        if (def.id == id) return &def;
    }
    return nullptr;
}

const TargetKindRow& kind_row(BrowserTargetKind kind) {
    const auto* row = std::find_if(kTargetKinds.begin(), kTargetKinds.end(),
                                   [kind](const TargetKindRow& each) { return each.kind == kind; });
    // Each kind needs a row in kTargetKinds: the assert checks this only in debug builds.
    assert(row != kTargetKinds.end());
    return *row;
}

BrowserRoots native_roots(std::string_view home) {
    return {platform::native_home_layout(), platform::home_folders(home)};
}

BrowserFolders browser_folders(const BrowserRoots& roots, const BrowserDef& def) {
    BrowserFolders folders;
    // For chrome this is "Library/Application Support/Google/Chrome" before placement.
    folders.support = place(roots, std::string(kSupport) + std::string(def.support_dir));
    const std::string caches = std::string(kCaches) + std::string(def.caches_dir);
    folders.caches = place(roots, caches);
    switch (def.family) {
        case BrowserFamily::Chromium:
            break;
        case BrowserFamily::Firefox:
            // Placed as its own row, so the location layer may map "Profiles" differently from the
            // cache folder itself.
            folders.extra = place(roots, caches + "/Profiles");
            break;
        case BrowserFamily::Safari:
            // A fixed container path, independent of the row's own folder names.
            folders.extra = place(roots, "Library/Containers/com.apple.Safari/Data/Library/Caches");
            break;
    }
    return folders;
}

std::string sent_crash_reports_folder(const BrowserRoots& roots, const BrowserDef& def) {
    return place(roots,
                 std::string(kSupport) + std::string(def.support_dir) + "/Crashpad/completed");
}

std::vector<std::string> browser_places(std::string_view home) {
    const BrowserRoots roots = native_roots(home);
    std::vector<std::string> places;
    auto add = [&places](std::string path) {
        // Skips the empty extra of Chromium rows and any path already present, which keeps its
        // first position.
        if (path.empty() || std::find(places.begin(), places.end(), path) != places.end()) return;
        places.push_back(std::move(path));
    };
    for (const BrowserDef& def : kBrowsers) {
        BrowserFolders folders = browser_folders(roots, def);
        add(std::move(folders.support));
        add(std::move(folders.caches));
        add(std::move(folders.extra));
    }
    return places;
}

}  // namespace vantorel::browsers
