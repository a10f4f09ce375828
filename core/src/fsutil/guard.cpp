#include "fsutil/guard.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "platform/protected.h"
#include "platform/resolve.h"
#include "platform/trash.h"
#include "platform/user_dirs.h"

namespace vantorel::fsutil {
namespace {

std::optional<std::string> resolve_temp() {
    auto resolved = platform::resolve_links(platform::temp_dir());
    if (!resolved) return std::nullopt;
    return normalize_path(*resolved);
}

// The path resolved through symbolic links as far as it exists: the longest existing
// ancestor is resolved and the missing rest appended (the Trash may not exist yet).
std::string resolve_existing(std::string_view path) {
    std::string folder = normalize_path(path);
    std::string rest;
    for (;;) {
        if (auto resolved = platform::resolve_links(folder))
            return normalize_path(join_path(*resolved, rest));
        const std::string_view name = last_name(folder);
        if (folder == "/" || name.empty()) return normalize_path(path);
        rest = rest.empty() ? std::string(name) : join_path(name, rest);
        folder = normalize_path(std::string_view(folder).substr(0, folder.size() - name.size()));
    }
}

std::string resolve_home(std::string_view home) {
    if (home.empty()) return std::string(platform::kNoHome);
    auto resolved = platform::resolve_links(home);
    return normalize_path(resolved ? std::string_view(*resolved) : home);
}

// A table entry written with a leading "~" names a place in the home folder.
std::string expand_home(std::string_view entry, std::string_view home) {
    if (entry.empty() || entry.front() != '~') return std::string(entry);
    return normalize_path(join_path(home, entry.substr(1)));
}

bool under_any(std::string_view path, std::span<const std::string_view> table) {
    for (const std::string_view entry : table)
        if (is_under_normalized(path, entry)) return true;
    return false;
}

// True when `path` (normalised) lies in one of the system users' home folders `homes` in a part
// that is not the current home `home`: only a home that is the system home or lies inside it
// makes any of it the user's own.
bool in_foreign_system_home(std::string_view path, std::string_view home,
                            std::span<const std::string_view> homes) {
    for (const std::string_view system_home : homes) {
        if (!is_under_normalized(path, system_home)) continue;
        if (!is_under_normalized(home, system_home) || !is_under_normalized(path, home))
            return true;
    }
    return false;
}

// True when `path` (normalised) is a proper ancestor of one of `places` (normalised).
bool holds_any(std::string_view path, std::span<const std::string> places) {
    for (const auto& place : places)
        if (place.size() > path.size() && is_under_normalized(place, path)) return true;
    return false;
}

// The places of this context whose holding folders are protected: the home folder with its
// protected names and subtrees, the temporary folder and the Trash in use.
std::vector<std::string> context_places(const std::string& home,
                                        const std::optional<std::string>& temp,
                                        const std::optional<std::string>& trash,
                                        std::span<const std::string> user_dirs,
                                        const platform::ProtectedRows& platform) {
    std::vector<std::string> places{home};
    for (const auto table : {std::span<const std::string_view>(kProtectedHomeNames),
                             std::span<const std::string_view>(kProtectedHomeSubtrees),
                             platform.home_names, platform.home_subtrees})
        for (const std::string_view name : table)
            if (!name.empty()) places.push_back(normalize_path(join_path(home, name)));
    places.insert(places.end(), user_dirs.begin(), user_dirs.end());
    if (temp) places.push_back(*temp);
    if (trash) places.push_back(*trash);
    return places;
}

// True when the first `count` components of `parts` name a Trash folder: the one in use, one
// of another volume known by its name, or a shared "<top>/.Trash" holding per-user ones.
bool is_trash_folder(std::span<const std::string_view> parts, std::size_t count,
                     const std::optional<std::string>& trash) {
    return parts[count - 1] == platform::kSharedTrashName ||
           platform::names_trash_folder(parts, count, trash);
}

// True when `parts` (an absolute path's components) is a Trash folder, its files/ or info/
// folder, or anything inside info/ or the folder of booking lists.
bool is_trash_part(std::span<const std::string_view> parts,
                   const std::optional<std::string>& trash) {
    for (std::size_t count = parts.size(); count >= 1; --count) {
        if (!is_trash_folder(parts, count, trash)) continue;
        const auto inside = parts.subspan(count);
        if (inside.empty() || inside.front() == kTrashInfo ||
            inside.front() == platform::kTrashBookings)
            return true;
        if (inside.size() == 1 && std::find(kTrashFolders.begin(), kTrashFolders.end(),
                                            inside.front()) != kTrashFolders.end())
            return true;
    }
    return false;
}

CommandError protected_error(std::string_view given) {
    return {CommandErrorKind::ProtectedPath,
            fmt::format("{} is protected and was left untouched", lossy_utf8(given))};
}

}  // namespace

SafetyContext SafetyContext::current() {
    return for_home(platform::home_or_no_home());
}

SafetyContext SafetyContext::for_home(std::string_view home) {
    const std::string_view given = home.empty() ? platform::kNoHome : home;
    std::string resolved = resolve_home(home);
    std::vector<std::string> user_dirs = platform::protected_user_dirs(resolved);
    return {std::move(resolved), resolve_temp(), resolve_existing(platform::home_trash_dir(given)),
            std::move(user_dirs)};
}

SafetyContext SafetyContext::for_home_2(std::string_view home) {
    return for_home(home);
}

bool is_photos_library_path(std::string_view path) {
    const std::string_view name = last_name(path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = name.substr(dot + 1);
    return ascii_iequal(ext, "photoslibrary");
}

bool is_under_any(std::string_view path, std::string_view home,
                  std::span<const std::string_view> names) {
    const std::string normalized = normalize_path(path);
    const std::string home_normalized = normalize_path(home);
    for (const std::string_view name : names)
        if (is_under_normalized(normalized, normalize_path(join_path(home_normalized, name))))
            return true;
    return false;
}

namespace {

// The context's side of the tables, normalised once: a guard judges many paths against one
// context, and joining and normalising every home row again for each path was most of its
// cost. Each thread keeps the places of the context it saw last.
struct PreparedContext {
    // What the places were made from.
    std::string key_home;
    std::optional<std::string> key_temp;
    std::optional<std::string> key_trash;
    std::vector<std::string> key_user_dirs;

    std::string home;
    std::optional<std::string> temp;
    std::optional<std::string> trash;
    platform::ProtectedRows platform;
    std::vector<std::string> exact;
    std::vector<std::string> parents;
    std::vector<std::string> home_names;
    std::vector<std::string> home_subtrees;
    std::vector<std::string> cloud;
    std::vector<std::string> user_dirs;
    std::vector<std::string> places;
};

void add_expanded(std::vector<std::string>& out, std::span<const std::string_view> table,
                  std::string_view home) {
    for (const std::string_view entry : table) out.push_back(expand_home(entry, home));
}

void add_home_names(std::vector<std::string>& out, std::span<const std::string_view> names,
                    std::string_view home) {
    for (const std::string_view name : names)
        out.push_back(name.empty() ? std::string(home) : normalize_path(join_path(home, name)));
}

void add_home_subtrees(std::vector<std::string>& out, std::span<const std::string_view> names,
                       std::string_view home) {
    for (const std::string_view name : names) out.push_back(normalize_path(join_path(home, name)));
}

const PreparedContext& prepared(const SafetyContext& context) {
    thread_local std::optional<PreparedContext> cache;
    if (cache && cache->key_home == context.home && cache->key_temp == context.temp &&
        cache->key_trash == context.trash && cache->key_user_dirs == context.user_dirs)
        return *cache;
    PreparedContext made;
    made.key_home = context.home;
    made.key_temp = context.temp;
    made.key_trash = context.trash;
    made.key_user_dirs = context.user_dirs;
    made.home = normalize_path(context.home);
    if (context.temp) made.temp = normalize_path(*context.temp);
    if (context.trash) made.trash = normalize_path(*context.trash);
    made.platform = platform::protected_rows();
    add_expanded(made.exact, kProtectedPaths, made.home);
    add_expanded(made.exact, made.platform.exact, made.home);
    add_expanded(made.parents, kProtectedParents, made.home);
    add_expanded(made.parents, made.platform.parents, made.home);
    add_home_names(made.home_names, kProtectedHomeNames, made.home);
    add_home_names(made.home_names, made.platform.home_names, made.home);
    add_home_subtrees(made.home_subtrees, kProtectedHomeSubtrees, made.home);
    add_home_subtrees(made.home_subtrees, made.platform.home_subtrees, made.home);
    add_home_subtrees(made.cloud, kCloudStorageNames, made.home);
    for (const std::string& folder : context.user_dirs)
        made.user_dirs.push_back(normalize_path(folder));
    made.places =
        context_places(made.home, made.temp, made.trash, context.user_dirs, made.platform);
    cache = std::move(made);
    return *cache;
}

bool equals_one(std::string_view path, std::span<const std::string> places) {
    return std::find(places.begin(), places.end(), path) != places.end();
}

bool under_one(std::string_view path, std::span<const std::string> places) {
    for (const std::string& place : places)
        if (is_under_normalized(path, place)) return true;
    return false;
}

}  // namespace

bool is_protected_path(const SafetyContext& context, std::string_view path, RemovalScope scope) {
    const std::string p = normalize_path(path);
    const PreparedContext& c = prepared(context);
    const std::optional<std::string>& temp = c.temp;

    // 1. Vital locations, exactly.
    if (equals_one(p, c.exact)) return true;
    // 2. The temporary folder itself.
    if (temp && p == *temp) return true;
    // 3. System subtrees, except what lives under /usr/local or the temporary folder.
    const bool exempt =
        is_under_normalized(p, "/usr/local") || (temp && is_under_normalized(p, *temp));
    if (!exempt && (under_any(p, kProtectedSubtrees) || under_any(p, c.platform.subtrees)))
        return true;
    // 3a. The system users' home folders, unless the current home is that system home or lies
    // inside it and the path lies in the current home: that one is judged as the home (rules
    // 5, 6 and 6a) wherever it lies. A home that holds a system home (the root folder as the
    // home) exempts none of it.
    if (!exempt && in_foreign_system_home(p, c.home, c.platform.system_homes)) return true;
    // 4. Direct children of /Library, ~/Library and /Users (and the platform's own).
    if (p != "/" && equals_one(parent_of(p), c.parents)) return true;
    // 5. The home folder itself and its vital folders.
    if (equals_one(p, c.home_names)) return true;
    // 5a. The desktop's user folders, wherever user-dirs.dirs puts them.
    if (equals_one(p, c.user_dirs)) return true;
    // 6. Secrets and personal data in the home folder, with everything under them.
    if (under_one(p, c.home_subtrees)) return true;
    // 6a. Every folder holding the home folder, one of its protected places, the temporary
    // folder or the Trash in use, wherever they lie.
    if (holds_any(p, c.places)) return true;
    // 6b. A Trash folder with its files/ and info/ folders and its info files; entries in
    // files/ may go.
    const auto parts = path_components(p);
    if (!p.empty() && p.front() == '/' && is_trash_part(parts, c.trash)) return true;
    // 7. Cloud storage, unless the user chose the items.
    if (scope == RemovalScope::Automated && under_one(p, c.cloud)) return true;
    // 8. Nothing inside a Photos library, whatever the scope.
    for (std::size_t k = parts.size(); k-- > 1;)
        if (is_photos_library_path(parts[k - 1])) return true;
    // 9. The library itself only when a whole library is being removed.
    if (scope != RemovalScope::PhotosLibrary && is_photos_library_path(p)) return true;
    return false;
}

namespace {

// What the guard learns of the folder a path lies in: where it leads through links, and its
// status there.
struct ParentLook {
    std::optional<std::string> resolved;
    bool seen = false;
    struct stat above {};
    /// The resolved folder, when it is open for looking at its entries by name.
    UniqueFd folder;
};

ParentLook look_at_parent(std::string_view parent) {
    ParentLook look;
    look.resolved = platform::resolve_links(parent);
    const std::string examined = look.resolved ? *look.resolved : std::string(parent);
    look.seen = ::stat(examined.c_str(), &look.above) == 0;
    return look;
}

// A path's shape: absolute, normalised, ending in a name. A NUL byte would make the system
// calls see a shorter path than the one removed later, so it is refused too.
bool is_judgeable(std::string_view path, std::span<const std::string_view> parts) {
    bool valid = !path.empty() && path.front() == '/' && !parts.empty() &&
                 path.find('\0') == std::string_view::npos;
    for (const std::string_view part : parts)
        if (part == "..") valid = false;
    return valid;
}

CommandError not_judgeable(std::string_view path) {
    return CommandError::invalid(
        fmt::format("{} is not an absolute, normalised path", lossy_utf8(path)));
}

// `judge_removal` of a judgeable path once its folder has been looked at.
Result<RemovalTarget> judge_with(const SafetyContext& context, std::string_view path,
                                 const std::string& normalized, std::string name,
                                 const ParentLook& look, RemovalScope scope) {
    // The parent is resolved through links so that a link cannot carry a protected location
    // past the tables; the last component is judged as itself.
    const std::string candidate = look.resolved ? join_path(*look.resolved, name) : normalized;
    const bool resolved = look.resolved.has_value();

    // Both the resolved candidate and the path as given face the tables.
    if (is_protected_path(context, candidate, scope) ||
        is_protected_path(context, normalized, scope))
        return std::unexpected(protected_error(path));

    // The root folder of another volume is never removed. A failing status call counts as no
    // mount; the removal itself then reports a missing item.
    if (look.seen) {
        const bool volume_root =
            look.folder.valid()
                ? platform::is_volume_root_at(look.folder.get(), name, look.above.st_dev)
                : platform::is_volume_root_at(AT_FDCWD, candidate, look.above.st_dev);
        if (volume_root) return std::unexpected(protected_error(path));
    }

    RemovalTarget target{parent_of(candidate), std::move(name), std::nullopt};
    if (resolved && look.seen) target.parent_id = FileId::of(look.above);
    return target;
}

// The last name of a normalised path that ends in a name, and the folder it lies in.
std::pair<std::string, std::string> split_last(const std::string& normalized) {
    const std::size_t slash = normalized.rfind('/');
    return {normalized.substr(0, slash == 0 ? 1 : slash), normalized.substr(slash + 1)};
}

}  // namespace

Result<RemovalTarget> judge_removal(const SafetyContext& context, std::string_view path,
                                    RemovalScope scope) {
    const auto parts = path_components(path);
    if (!is_judgeable(path, parts)) return std::unexpected(not_judgeable(path));
    const std::string normalized = normalize_path(path);
    auto [parent, name] = split_last(normalized);
    return judge_with(context, path, normalized, std::move(name), look_at_parent(parent), scope);
}

std::vector<char> removable_each(const SafetyContext& context,
                                 std::span<const std::string_view> paths, RemovalScope scope) {
    std::vector<char> answers(paths.size(), 0);
    std::vector<char> judgeable(paths.size(), 0);
    std::vector<std::string> normalized(paths.size());
    tbb::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t i) {
        if (!is_judgeable(paths[i], path_components(paths[i]))) return;
        judgeable[i] = 1;
        normalized[i] = normalize_path(paths[i]);
    });
    // The folders the paths lie in, each once.
    std::vector<std::size_t> folder_of(paths.size(), 0);
    std::vector<std::string> folders;
    std::unordered_map<std::string_view, std::size_t> folder_index;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (judgeable[i] == 0) continue;
        const std::string_view path = normalized[i];
        const std::size_t slash = path.rfind('/');
        const std::string_view parent = path.substr(0, slash == 0 ? 1 : slash);
        const auto [at, added] = folder_index.try_emplace(parent, folders.size());
        if (added) folders.emplace_back(parent);
        folder_of[i] = at->second;
    }
    std::vector<ParentLook> looks(folders.size());
    tbb::parallel_for(std::size_t{0}, folders.size(), [&](std::size_t f) {
        looks[f] = look_at_parent(folders[f]);
        // Entries are then looked at by name in the folder rather than by their whole paths.
        if (looks[f].resolved && looks[f].seen) {
            if (auto open = platform::open_folder_without_links(*looks[f].resolved))
                looks[f].folder = std::move(*open);
        }
    });
    tbb::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t i) {
        if (judgeable[i] == 0) return;
        std::string name = split_last(normalized[i]).second;
        answers[i] = judge_with(context, paths[i], normalized[i], std::move(name),
                                looks[folder_of[i]], scope)
                         ? 1
                         : 0;
    });
    return answers;
}

Result<void> check_removable(const SafetyContext& context, std::string_view path,
                             RemovalScope scope) {
    TRY(judge_removal(context, path, scope));
    return ok();
}

}  // namespace vantorel::fsutil
