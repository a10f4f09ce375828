/*
 * Finds Photos libraries under a home folder and tells which one is the system library.
 * find_photos_libraries gathers the entries of Pictures, of the home folder and of Pictures'
 * non-library subfolders. It keeps those is_photos_library accepts, one per path, and sorts them
 * with the default library first. system_photo_library_path reads the library path from the Photos
 * preference file. is_system_library compares a library against that path, or against the default
 * location when none is set, through same_path, which resolves links on both sides first.
 */
#include "photos/libraries.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/paths.h"
#include "base/text.h"
#include "fsutil/folders.h"
#include "fsutil/guard.h"
#include "fsutil/plist.h"
#include "platform/resolve.h"

namespace vantorel::photos {
namespace {

constexpr std::string_view kFileScheme = "file://";

bool is_real_folder(const std::string& path) {
    struct stat info {};
    // lstat does not follow a final link, so a link to a folder is not a real folder here.
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool is_photos_library(std::string_view path) {
    // The name test runs before the file system is touched.
    if (!fsutil::is_photos_library_path(path)) return false;
    const std::string entry(path);
    if (entry.find('\0') != std::string::npos) return false;
    // A link named like a library is not one: the final component is never followed.
    return is_real_folder(entry);
}

std::vector<std::string> find_photos_libraries(std::string_view home) {
    const std::string pictures = join_path(home, "Pictures");
    std::vector<std::string> candidates = fsutil::list_dir(pictures);
    std::vector<std::string> sub_folders;
    for (const std::string& entry : candidates)
        if (!is_photos_library(entry) && is_real_folder(entry)) sub_folders.push_back(entry);
    for (std::string& entry : fsutil::list_dir(home)) candidates.push_back(std::move(entry));
    for (const std::string& folder : sub_folders)
        for (std::string& entry : fsutil::list_dir(folder)) candidates.push_back(std::move(entry));

    std::vector<std::string> found;
    for (std::string& candidate : candidates) {
        if (!is_photos_library(candidate)) continue;
        // When several spellings lead to one path, the first one met is kept; Pictures entries
        // come before those of home and of the subfolders.
        const bool seen = std::any_of(found.begin(), found.end(), [&](const std::string& f) {
            return vantorel::same_path(f, candidate);
        });
        if (!seen) found.push_back(std::move(candidate));
    }

    const std::string default_library = join_path(home, kDefaultLibrary);
    // Comparing component lists keeps a folder's contents together: "/a/b/c" sorts before "/a/b-c"
    // because "b" is a prefix of "b-c", although as whole strings "-" (0x2D) comes before "/"
    // (0x2F).
    std::stable_sort(found.begin(), found.end(), [&](const std::string& a, const std::string& b) {
        const bool a_default = vantorel::same_path(a, default_library);
        const bool b_default = vantorel::same_path(b, default_library);
        if (a_default != b_default) return a_default;
        // Components compare as bytes (char_traits compares like memcmp); a prefix comes first.
        return path_components(a) < path_components(b);
    });
    return found;
}

std::optional<std::string> system_photo_library_path(std::string_view home) {
    const auto preference = fsutil::read_plist_any_form(join_path(home, kLibraryPreference));
    // A missing or unreadable file, or a root that is not a dictionary, gives nothing, as does a
    // missing value.
    if (!preference || preference->as_dict() == nullptr) return std::nullopt;
    const std::string* value = preference->string_at(kLibraryPreferenceKey);
    if (value == nullptr) return std::nullopt;
    std::string_view path = *value;
    if (path.starts_with(kFileScheme)) path.remove_prefix(kFileScheme.size());
    return std::string(path);
}

bool same_path(std::string_view a, std::string_view b) {
    // A path whose links cannot be resolved is compared as given.
    const std::string left = platform::resolve_links(a).value_or(std::string(a));
    const std::string right = platform::resolve_links(b).value_or(std::string(b));
    return vantorel::same_path(left, right);
}

bool is_system_library(std::string_view library, const std::optional<std::string>& system_path,
                       std::string_view home) {
    // A set preference decides alone; the default location counts only when there is none.
    if (system_path) return same_path(library, *system_path);
    return same_path(library, join_path(home, kDefaultLibrary));
}

std::string library_name(std::string_view path) {
    const std::string_view name = last_name(path);
    if (name.empty()) return path_display_name(path);
    const auto dot = name.rfind('.');
    // Only the last extension goes: "Trip.old.photoslibrary" gives "Trip.old". A name whose last
    // dot is its first character, like ".hidden", is kept whole.
    if (dot == std::string_view::npos || dot == 0) return lossy_utf8(name);
    return lossy_utf8(name.substr(0, dot));
}

}  // namespace vantorel::photos
