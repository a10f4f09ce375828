/*
 * Places rows written relative to a macOS home folder for a given layout. resolve_home_row and
 * resolve_user_caches are pure and take the layout and folders as arguments. home_row_place and
 * user_caches_folder bind them to native_home_layout and to home_folders, which reads the XDG
 * variables anew on every call.
 */
#include "platform/home_rows.h"

#include "base/paths.h"
#include "platform/env.h"

namespace vantorel::platform {
namespace {

// A value outside the four enumerators leaves the switch and falls back to the home folder.
const std::string& base_folder(const HomeFolders& folders, HomeBase base) {
    switch (base) {
        case HomeBase::XdgCache:
            return folders.cache;
        case HomeBase::XdgData:
            return folders.data;
        case HomeBase::XdgConfig:
            return folders.config;
        case HomeBase::Home:
            return folders.home;
    }
    return folders.home;
}

}  // namespace

HomePlace resolve_home_row(HomeLayout layout, const HomeFolders& folders,
                           std::string_view relative) {
    if (layout != HomeLayout::Xdg) return {folders.home, std::string(relative)};
    // The longest row wins: a row may place one folder inside another row's differently.
    const HomeRow* best = nullptr;
    // "Library/Application Support/Google/Chrome/Crashpad/x" matches both the Chrome and the
    // Crashpad rows; the longer Crashpad row wins, giving the config folder's "google-chrome/Crash
    // Reports/x".
    for (const HomeRow& row : kXdgHomeRows) {
        if (!relative.starts_with(row.row)) continue;
        const std::string_view below = relative.substr(row.row.size());
        // "Library/Application Support/Google/Chrome Beta" starts with the Chrome row, but its
        // rest " Beta" has no leading slash, so only the Beta row matches it.
        if (!below.empty() && below.front() != '/') continue;  // whole components only
        if (best == nullptr || row.row.size() > best->row.size()) best = &row;
    }
    if (best == nullptr) return {folders.home, std::string(relative)};
    const std::string_view below = relative.substr(best->row.size());
    std::string rest(best->here);
    // Here below is empty or begins with "/": "Library/pnpm/store" gives "pnpm/store", while a
    // lone trailing slash adds nothing.
    if (below.size() > 1) rest += below;
    return {base_folder(folders, best->base), std::move(rest)};
}

std::string resolve_user_caches(HomeLayout layout, const HomeFolders& folders) {
    if (layout == HomeLayout::Xdg) return folders.cache;
    return join_path(folders.home, "Library/Caches");
}

std::string user_caches_folder(std::string_view home) {
    return resolve_user_caches(native_home_layout(), home_folders(home));
}

HomeFolders home_folders(std::string_view home) {
    HomeFolders folders;
    folders.home = std::string(home);
    folders.cache = env_folder("XDG_CACHE_HOME").value_or(join_path(home, ".cache"));
    folders.data = env_folder("XDG_DATA_HOME").value_or(join_path(home, ".local/share"));
    folders.config = env_folder("XDG_CONFIG_HOME").value_or(join_path(home, ".config"));
    return folders;
}

HomePlace home_row_place(std::string_view home, std::string_view relative) {
    return resolve_home_row(native_home_layout(), home_folders(home), relative);
}

}  // namespace vantorel::platform
