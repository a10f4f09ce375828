/*
 * Finds a browser's profiles and the cache folders worth measuring, using only file metadata,
 * directory listings and the two files that name profiles. scan_browser_targets resolves the
 * browser's folders and passes them to one family scanner. The Chromium and Firefox scanners build
 * one target per cache kind per profile through make_target_paths, which keeps only the candidates
 * that exist. The Safari scanner puts every entry of its roots into a single page-cache target. A
 * folder or file that exists but cannot be opened clears the listing's readable flag rather than
 * failing the scan.
 */
#include "browsers/targets.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <tuple>

#include "base/paths.h"
#include "base/text.h"
#include "fsutil/folders.h"
#include "json/read.h"
#include "platform/regular_file.h"

namespace vantorel::browsers {
namespace {

// Follows symbolic links, so a link to a directory counts as one; any stat failure gives false.
bool is_directory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Follows links as well; a pipe, socket or device gives false.
bool is_regular_file(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A symbolic link counts as existing even when what it points to is gone.
bool exists_itself(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// True for a directory that refuses to be opened for listing; a missing path never is.
bool cannot_read(const std::string& path) {
    // A plain file is not a directory here, so it is never reported as unreadable either.
    if (!is_directory(path)) return false;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return true;
    ::closedir(dir);
    return false;
}

// Read means `text` holds the file; Refused is EACCES or EPERM; every other failure is Missing.
enum class ReadOutcome : std::uint8_t { Read, Missing, Refused };

// The whole file; "Refused" only when access was denied, any other failure (a pipe or a
// device in the file's place included, never waited on) is "Missing".
ReadOutcome read_whole(const std::string& path, std::string& text) {
    auto read = platform::read_regular_file(path);
    if (read) {
        // `text` is written only on success, so on the other outcomes the caller's string keeps
        // its old contents.
        text = std::move(*read);
        return ReadOutcome::Read;
    }
    return read.error() == EACCES || read.error() == EPERM ? ReadOutcome::Refused
                                                           : ReadOutcome::Missing;
}

const json::Value* member(const json::Value& object, std::string_view name) {
    // A value that is not an object has no members, so callers can chain lookups without checking
    // kinds first.
    if (object.kind != json::Value::Kind::Object) return nullptr;
    const json::Value* found = nullptr;
    // A name given twice: the last one counts, as most readers of this file do.
    for (const auto& [key, value] : object.members) {
        if (key == name) found = &value;
    }
    return found;
}

// (rank, number, text) of a profile folder name.
struct ProfileKey {
    // Rank 0 is "Default", 1 a numbered "Profile N", 2 anything else; these defaults describe the
    // last case.
    int rank = 2;
    std::uint32_t number = 0;
    // Set only for rank 2, so numbered names compare by number alone.
    std::string_view text;
};

ProfileKey profile_key(std::string_view name) {
    if (name == "Default") return {0, 0, {}};
    constexpr std::string_view kPrefix = "Profile ";
    if (name.starts_with(kPrefix)) {
        std::string_view digits = name.substr(kPrefix.size());
        // The plus sign is dropped because from_chars does not accept one, so "Profile +5" ranks
        // as number 5.
        if (digits.starts_with('+')) digits.remove_prefix(1);
        std::uint32_t number = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // "Profile " with nothing after it, "Profile 5a" and a number past the unsigned 32-bit
        // range all fall through to rank 2 and sort by bytes.
        if (!digits.empty() && error == std::errc{} && end == digits.data() + digits.size())
            return {1, number, {}};
    }
    // Example: "Profile 10" gives (1, 10) and "Profile 9" gives (1, 9), so 9 sorts first, unlike a
    // byte comparison.
    return {2, 0, name};
}

std::string chromium_fallback_name(std::string_view folder) {
    if (folder.empty() || folder == "Default") return "Default";
    if (folder == "Guest Profile") return "Guest";
    if (folder == "System Profile") return "Profile picker";
    return std::string(folder);
}

void add_chromium_targets(BrowserListing& listing, const std::string& profile,
                          const std::string& p1, const std::string& p2) {
    // p1 is the profile's folder under the support root and p2 its folder under the caches root;
    // targets are appended in the order of the calls below.
    auto target = [&](BrowserTargetKind kind, std::vector<std::string> candidates) {
        listing.targets.push_back(make_target_paths(kind, profile, candidates));
    };
    // When both copies exist, both are kept, and the caches-root copy comes first.
    target(BrowserTargetKind::PageCache, {join_path(p2, "Cache"), join_path(p1, "Cache")});
    target(BrowserTargetKind::CompiledScripts,
           {join_path(p2, "Code Cache"), join_path(p1, "Code Cache")});
    target(BrowserTargetKind::GpuShaders,
           {join_path(p1, "GPUCache"), join_path(p1, "DawnGraphiteCache"),
            join_path(p1, "DawnWebGPUCache")});
    target(BrowserTargetKind::ServiceWorkerStorage, {join_path(p1, "Service Worker/CacheStorage")});
    target(BrowserTargetKind::ServiceWorkerScripts, {join_path(p1, "Service Worker/ScriptCache")});
}

std::optional<BrowserListing> scan_chromium(const BrowserFolders& folders, const BrowserDef& def,
                                            const std::string& sent_crash_reports) {
    const std::string& a = folders.support;
    const std::string& b = folders.caches;
    if (!is_directory(a) && !is_directory(b)) return std::nullopt;
    BrowserListing listing;
    listing.def = &def;

    // "Local State" is read from the support root only; its names are keyed by profile folder
    // name.
    const ChromiumNames names = read_chromium_profile_names(join_path(a, "Local State"));
    // Even a refused file leaves fallback names available below.
    if (names.refused) listing.readable = false;

    std::vector<std::string> profiles;
    // A profile may have folders under either root; chromium_profile_folder reduces each listed
    // path to its folder name.
    for (const std::string& root : {a, b}) {
        for (const std::string& entry : fsutil::list_dir(root)) {
            if (auto name = chromium_profile_folder(entry)) profiles.push_back(std::move(*name));
        }
    }
    // std::unique below drops only repeats that sit next to each other, which is why it runs after
    // this sort.
    sort_browser_profiles(profiles);
    // A profile folder under both roots counts once.
    profiles.erase(std::unique(profiles.begin(), profiles.end()), profiles.end());
    // When there are no profile folders but the support root holds a "Preferences" file, the
    // single profile kept there is recorded as the empty id.
    if (profiles.empty() && is_regular_file(join_path(a, "Preferences"))) profiles.emplace_back();

    for (const std::string& profile : profiles) {
        const std::string p1 = join_path(a, profile);
        const std::string p2 = join_path(b, profile);
        // If either copy of the profile cannot be listed, the whole listing is marked unreadable,
        // but its targets are still added.
        if (cannot_read(p1) || cannot_read(p2)) listing.readable = false;
        add_chromium_targets(listing, profile, p1, p2);
        std::string name;
        if (!profile.empty()) {
            if (auto named = names.names.find(profile); named != names.names.end())
                name = named->second;
        }
        // Covers both a missing entry and the skipped lookup for the empty id.
        if (name.empty()) name = chromium_fallback_name(profile);
        listing.profiles.push_back({profile, std::move(name)});
    }

    // Whole-browser targets carry no profile and follow every per-profile target.
    auto whole = [&](BrowserTargetKind kind, std::vector<std::string> candidates) {
        listing.targets.push_back(make_target_paths(kind, std::nullopt, candidates));
    };
    whole(BrowserTargetKind::GpuShaders,
          {join_path(a, "GrShaderCache"), join_path(a, "ShaderCache"),
           join_path(a, "GraphiteDawnCache")});
    whole(BrowserTargetKind::ComponentDownloads, {join_path(a, "component_crx_cache")});
    whole(BrowserTargetKind::SentCrashReports, {sent_crash_reports});
    return listing;
}

std::optional<BrowserListing> scan_firefox(const BrowserFolders& folders, const BrowserDef& def) {
    // Profile folders live under the extra root, while profiles.ini sits under the support root.
    const std::string& b = folders.extra;
    const std::string& c = folders.support;
    if (!is_directory(b) && !is_directory(c)) return std::nullopt;
    BrowserListing listing;
    listing.def = &def;
    const auto names = read_firefox_profile_names(join_path(c, "profiles.ini"));
    // A missing profiles root does not count as unreadable.
    listing.readable = !cannot_read(b);

    std::vector<std::string> folders_found;
    for (std::string& entry : fsutil::list_dir(b)) {
        // Plain files are ignored; a link to a folder is followed and included.
        if (is_directory(entry)) folders_found.push_back(std::move(entry));
    }
    std::sort(folders_found.begin(), folders_found.end());
    for (const std::string& folder : folders_found) {
        if (cannot_read(folder)) listing.readable = false;
        // The id is the folder's name as bytes: folders whose names read alike stay apart, and
        // the names of "profiles.ini", also bytes, are found under it.
        const std::string id(last_name(folder));
        auto target = [&](BrowserTargetKind kind, std::string_view name) {
            listing.targets.push_back(make_target_paths(kind, id, {join_path(folder, name)}));
        };
        target(BrowserTargetKind::PageCache, "cache2");
        target(BrowserTargetKind::StartupCache, "startupCache");
        target(BrowserTargetKind::Thumbnails, "thumbnails");
        target(BrowserTargetKind::JumpListIcons, "jumpListCache");
        std::string name;
        if (auto named = names.find(id); named != names.end()) {
            // lossy_utf8 gives displayable text, while the map key stays the raw bytes.
            name = lossy_utf8(named->second);
        } else {
            // Without an ini entry, the text after the first dot is shown:
            // "abcd1234.default-release" shows as "default-release", and a name without a dot is
            // shown whole.
            const std::size_t dot = id.find('.');
            name = lossy_utf8(dot == std::string::npos ? id : id.substr(dot + 1));
        }
        listing.profiles.push_back({id, std::move(name)});
    }
    return listing;
}

std::optional<BrowserListing> scan_safari(const BrowserFolders& folders, const BrowserDef& def) {
    std::vector<std::string> roots;
    // Uses stat rather than is_directory, so a root that exists as any kind of file still marks
    // the browser present.
    for (const std::string& root : {folders.caches, folders.extra}) {
        struct stat status {};
        if (::stat(root.c_str(), &status) == 0) roots.push_back(root);
    }
    if (roots.empty()) return std::nullopt;
    BrowserListing listing;
    listing.def = &def;
    std::vector<std::string> candidates;
    for (const std::string& root : roots) {
        // A root that cannot be opened, a plain file included, only clears readable; if no root
        // can be opened, the target ends up with no paths.
        DIR* dir = ::opendir(root.c_str());
        if (dir == nullptr) {
            listing.readable = false;
            continue;
        }
        ::closedir(dir);
        for (std::string& entry : fsutil::list_dir(root)) {
            // Safe Browsing's lists protect the user; they are not a cache to clear.
            if (lossy_utf8(last_name(entry)) == "SafeBrowsing") continue;
            candidates.push_back(std::move(entry));
        }
    }
    // Entries of both roots are merged and sorted by full path, with no further existence check.
    std::sort(candidates.begin(), candidates.end());
    // This is the only target; no profiles are recorded, so listing.profiles stays empty.
    TargetPaths target;
    target.kind = BrowserTargetKind::PageCache;
    target.paths = std::move(candidates);
    listing.targets.push_back(std::move(target));
    return listing;
}

}  // namespace

std::optional<BrowserListing> scan_browser_targets(const BrowserRoots& roots,
                                                   const BrowserDef& def) {
    const BrowserFolders folders = browser_folders(roots, def);
    switch (def.family) {
        case BrowserFamily::Chromium:
            return scan_chromium(folders, def, sent_crash_reports_folder(roots, def));
        case BrowserFamily::Firefox:
            return scan_firefox(folders, def);
        case BrowserFamily::Safari:
            return scan_safari(folders, def);
    }
    // Reached only for a family value outside the listed enumerators.
    return std::nullopt;
}

std::optional<std::string> chromium_profile_folder(const std::string& path) {
    const std::string_view name = last_name(path);
    bool profile = name == "Default" || name == "Guest Profile" || name == "System Profile";
    constexpr std::string_view kPrefix = "Profile ";
    // Unlike profile_key, this refuses a plus sign or any non-digit, but it allows leading zeros.
    if (!profile && name.starts_with(kPrefix) && name.size() > kPrefix.size()) {
        const std::string_view digits = name.substr(kPrefix.size());
        profile =
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    // The name test comes first, so stat runs only for matching names.
    if (!profile || !is_directory(path)) return std::nullopt;
    return std::string(name);
}

bool profile_order(std::string_view a, std::string_view b) {
    const ProfileKey left = profile_key(a);
    const ProfileKey right = profile_key(b);
    return std::tie(left.rank, left.number, left.text) <
           std::tie(right.rank, right.number, right.text);
}

void sort_browser_profiles(std::vector<std::string>& names) {
    // Stable, so names with equal keys, such as "Profile 7" and "Profile 07", keep their input
    // order.
    std::stable_sort(names.begin(), names.end(), profile_order);
}

TargetPaths make_target_paths(BrowserTargetKind kind, std::optional<std::string> profile,
                              const std::vector<std::string>& candidates) {
    TargetPaths target;
    target.kind = kind;
    target.profile = std::move(profile);
    for (const std::string& candidate : candidates) {
        // Uses lstat, so a dangling link is kept while a missing path is dropped.
        if (exists_itself(candidate)) target.paths.push_back(candidate);
    }
    return target;
}

ChromiumNames read_chromium_profile_names(const std::string& path) {
    ChromiumNames out;
    std::string text;
    const ReadOutcome read = read_whole(path, text);
    // The refusal is recorded before the early return, so callers learn of it even though no names
    // come back.
    if (read == ReadOutcome::Refused) out.refused = true;
    if (read != ReadOutcome::Read || !is_valid_utf8(text)) return out;
    auto parsed = json::parse(text);
    if (!parsed) return out;
    const json::Value* profile = member(*parsed, "profile");
    const json::Value* cache = profile ? member(*profile, "info_cache") : nullptr;
    // A missing "profile" or "info_cache", or one that is not an object, gives an empty map.
    if (cache == nullptr || cache->kind != json::Value::Kind::Object) return out;
    for (const auto& [key, value] : cache->members) {
        // member gives nothing for a non-object entry, so a malformed entry is skipped like one
        // without a name.
        const json::Value* name = member(value, "name");
        if (name == nullptr || name->kind != json::Value::Kind::String) continue;
        const std::string_view trimmed = trim_unicode(name->text);
        // A repeated key overwrites the earlier one, in line with member's last-wins rule.
        if (!trimmed.empty()) out.names[key] = std::string(trimmed);
    }
    return out;
}

std::map<std::string, std::string> parse_profiles_ini(std::string_view text) {
    std::map<std::string, std::string> names;
    std::string name;
    std::string path;
    // A section counts only with both a non-empty Name and Path; the state is cleared either way,
    // so values never carry into the next section.
    auto close_section = [&] {
        if (!name.empty() && !path.empty()) {
            const std::size_t slash = path.rfind('/');
            // "Profiles/abcd.default" gives the key "abcd.default"; a later section with the same
            // folder name overwrites the earlier one.
            names[slash == std::string::npos ? path : path.substr(slash + 1)] = name;
        }
        name.clear();
        path.clear();
    };
    std::size_t start = 0;
    // `<=` also handles a last line that has no newline; text ending in "\n" adds one empty line,
    // which is ignored.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trim_unicode(text.substr(start, end - start));
        // Lines before the first header form a section of their own, which is closed here.
        if (line.starts_with('[')) {
            close_section();
        } else if (const std::size_t equals = line.find('='); equals != std::string_view::npos) {
            // Only the first "=" splits; keys are case-sensitive, and lines without "=" are
            // ignored.
            const std::string_view key = trim_unicode(line.substr(0, equals));
            const std::string_view value = trim_unicode(line.substr(equals + 1));
            if (key == "Name") name = std::string(value);
            if (key == "Path") path = std::string(value);
        }
        start = end + 1;
    }
    // Closes the last section, since no header follows it.
    close_section();
    return names;
}

std::map<std::string, std::string> read_firefox_profile_names(const std::string& path) {
    std::string text;
    // Any failure, refusal included, gives no names; there is no UTF-8 check here.
    if (read_whole(path, text) != ReadOutcome::Read) return {};
    return parse_profiles_ini(text);
}

}  // namespace vantorel::browsers
