/*
 * Builds the list of Library entries that the leftovers scan starts from, user locations first and
 * then system ones, keeping each location table's row order. Every entry name is reduced by its
 * row's rules to an identifier candidate, and entries yielding none are dropped. The rest of the
 * code answers questions about single entries: folder labels for the page, names the system owns,
 * the program a launch job runs and whether it is missing, the UUID shape, and how each kind is
 * removed.
 */
#include "apps/library.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include "base/paths.h"
#include "base/text.h"
#include "fsutil/folders.h"
#include "fsutil/plist.h"
#include "platform/env.h"

namespace vantorel::apps {
namespace {

// Indexed by the numeric value of `LeftoverKind`, so the order here must follow the enum's order.
constexpr std::array<std::string_view, 13> kKindTexts{
    "support-files", "caches",      "preferences", "container", "group-container",
    "saved-state",   "logs",        "web-data",    "cookies",   "launch-agent",
    "launch-daemon", "helper-tool", "app-scripts",
};

constexpr std::string_view kCookiesEnding = ".binarycookies";

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool all_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), is_hex);
}

// The mode comes from lstat, so a symbolic link is neither a folder nor a regular file and no row
// takes it.
bool takes(EntryType type, mode_t mode) {
    switch (type) {
        case EntryType::FolderOrFile:
            return S_ISDIR(mode) || S_ISREG(mode);
        case EntryType::FolderOnly:
            return S_ISDIR(mode);
        case EntryType::FileOnly:
            return S_ISREG(mode);
    }
    return false;
}

// Exactly ten characters, each a digit or an upper-case ASCII letter; lower case fails.
bool is_team_id(std::string_view part) {
    return part.size() == 10 && std::all_of(part.begin(), part.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
           });
}

// The identifier candidate of an entry named `name` in a location, or nothing when the
// location does not take the name.
std::optional<std::string> candidate_of(const LibraryLocation& row, std::string candidate) {
    // A row with a suffix takes only names ending in it, and the suffix is cut off before any
    // other rule applies.
    if (row.suffix) {
        if (!candidate.ends_with(*row.suffix)) return std::nullopt;
        candidate.resize(candidate.size() - row.suffix->size());
    }
    // Applies to every row: "com.acme.app.binarycookies" becomes "com.acme.app".
    if (candidate.size() >= kCookiesEnding.size() && candidate.ends_with(kCookiesEnding))
        candidate.resize(candidate.size() - kCookiesEnding.size());
    // Only the part after the last dot is tested; "com.acme.app.0123456789ab" (twelve hex digits)
    // becomes "com.acme.app", while a non-hex last part is kept.
    if (row.by_host) {
        const std::size_t dot = candidate.rfind('.');
        if (dot != std::string::npos) {
            const std::string_view host = std::string_view(candidate).substr(dot + 1);
            if (is_uuid(host) || (host.size() == 12 && all_hex(host))) candidate.resize(dot);
        }
    }
    // A container named by a bare UUID carries no identifier and is skipped.
    if (row.kind == LeftoverKind::Container && is_uuid(candidate)) return std::nullopt;
    // Leading parts are stripped one at a time while each is a team-id shape or a group word:
    // "ABCDE12345.group.com.acme.app" loses "ABCDE12345." and then "group.", leaving
    // "com.acme.app".
    if (row.name_rule == NameRule::IdComponent) {
        for (;;) {
            const std::size_t dot = candidate.find('.');
            if (dot == std::string::npos) break;
            const std::string_view prefix = std::string_view(candidate).substr(0, dot);
            if (!is_team_id(prefix) && prefix != "group" && prefix != "groups" &&
                prefix != "systemgroup")
                break;
            candidate.erase(0, dot + 1);
        }
    }
    // Reached when stripping consumed everything, for example a name equal to the row's suffix.
    if (candidate.empty()) return std::nullopt;
    return candidate;
}

// Entries that lstat cannot read, of the wrong type, or with hidden (dot-leading) names are
// skipped silently; names are converted lossily to UTF-8 before matching.
void add_entries(std::span<const LibraryLocation> rows, std::string_view root, bool system,
                 std::vector<LibraryEntry>& out) {
    for (const LibraryLocation& row : rows) {
        for (const std::string& path : fsutil::list_dir(join_path(root, row.folder))) {
            struct stat status {};
            if (::lstat(path.c_str(), &status) != 0 || !takes(row.entry_type, status.st_mode))
                continue;
            std::string name = lossy_utf8(last_name(path));
            if (name.empty() || name.front() == '.') continue;
            auto candidate = candidate_of(row, name);
            if (!candidate) continue;
            out.push_back(
                {path, std::move(name), std::move(*candidate), system, row.name_rule, row.kind});
        }
    }
}

}  // namespace

std::string_view leftover_kind_text(LeftoverKind kind) {
    return kKindTexts[static_cast<std::size_t>(kind)];
}

std::vector<LibraryEntry> library_support_entries(std::string_view user_library,
                                                  std::string_view system_library) {
    std::vector<LibraryEntry> entries;
    add_entries(kUserLibraryLocations, user_library, false, entries);
    add_entries(kSystemLibraryLocations, system_library, true, entries);
    return entries;
}

std::vector<std::string> checked_folder_labels(std::string_view user_library,
                                               std::string_view system_library,
                                               std::string_view home) {
    std::vector<std::string> labels;
    const std::string home_normal = normalize_path(home);
    // With home "/Users/a", "/Users/a/Library/Caches" becomes "~/Library/Caches"; the home itself
    // and paths outside it stay absolute. With home "/", every path except "/" gets "~/".
    auto label = [&](std::string_view root, std::string_view folder) {
        const std::string path = normalize_path(join_path(root, folder));
        if (home_normal != "/" && is_under_normalized(path, home_normal) && path != home_normal) {
            labels.push_back("~/" +
                             lossy_utf8(std::string_view(path).substr(home_normal.size() + 1)));
        } else if (home_normal == "/" && path != "/") {
            labels.push_back("~/" + lossy_utf8(std::string_view(path).substr(1)));
        } else {
            labels.push_back(lossy_utf8(path));
        }
    };
    for (const LibraryLocation& row : kUserLibraryLocations) label(user_library, row.folder);
    for (const LibraryLocation& row : kSystemLibraryLocations) label(system_library, row.folder);
    return labels;
}

// Matched in ASCII lower case: exactly "com.apple", anything starting "com.apple." or containing
// ".com.apple.", anything starting "is.workflow", or a listed folder name with case ignored.
bool is_apple_owned_name(std::string_view text) {
    const std::string lower = ascii_lower(text);
    if (lower == "com.apple") return true;
    if (lower.size() > 9 && lower.starts_with("com.apple.")) return true;
    if (lower.find(".com.apple.") != std::string::npos) return true;
    if (lower.size() >= 11 && lower.starts_with("is.workflow")) return true;
    return std::any_of(kAppleFolderNames.begin(), kAppleFolderNames.end(),
                       [&](std::string_view name) { return ascii_iequal(text, name); });
}

// "Program" wins over "ProgramArguments"; only a non-empty absolute path counts, so a relative or
// missing program gives nothing.
std::optional<std::string> launch_job_program(std::string_view plist_path) {
    auto plist = fsutil::read_plist_file(plist_path);
    if (!plist) return std::nullopt;
    std::optional<std::string> program;
    if (const std::string* text = plist->string_at("Program")) {
        program = *text;
    } else if (const fsutil::PlistValue* arguments = plist->find("ProgramArguments")) {
        if (const fsutil::PlistArray* list = arguments->as_array(); list && !list->empty()) {
            if (const std::string* first = list->front().as_string()) program = *first;
        }
    }
    if (!program || program->empty() || program->front() != '/') return std::nullopt;
    return program;
}

// A program under "/Volumes" is never reported missing. `stat` follows links, so a program path
// that is a dangling link counts as gone.
std::optional<std::string> missing_launch_program(const LibraryEntry& entry) {
    if (entry.kind != LeftoverKind::LaunchAgent && entry.kind != LeftoverKind::LaunchDaemon)
        return std::nullopt;
    auto program = launch_job_program(entry.path);
    if (!program) return std::nullopt;
    if (is_under_normalized(normalize_path(*program), "/Volumes")) return std::nullopt;
    // The program is looked for where the system layer keeps that path. Only "no such file"
    // answers make it missing: a folder on its way that this user may not enter says nothing
    // about whether it exists.
    const std::string where = platform::system_location(*program);
    struct stat status {};
    if (::stat(where.c_str(), &status) == 0) return std::nullopt;
    if (errno == ENOENT || errno == ENOTDIR) return program;
    return std::nullopt;
}

// Five hex groups of 8, 4, 4, 4 and 12 characters joined by "-"; the last group runs to the end of
// the text, so any extra characters fail. Both letter cases are accepted.
bool is_uuid(std::string_view text) {
    constexpr std::array<std::size_t, 5> kGroups{8, 4, 4, 4, 12};
    std::size_t start = 0;
    for (std::size_t i = 0; i < kGroups.size(); ++i) {
        const std::size_t end = i + 1 < kGroups.size() ? text.find('-', start) : text.size();
        if (end == std::string_view::npos) return false;
        const std::string_view group = text.substr(start, end - start);
        if (group.size() != kGroups[i] || !all_hex(group)) return false;
        start = end + 1;
    }
    return true;
}

// Caches, saved state and logs are deleted outright; every other kind goes to the Trash.
RemovalMethod removal_method_for_kind(LeftoverKind kind) {
    switch (kind) {
        case LeftoverKind::Caches:
        case LeftoverKind::SavedState:
        case LeftoverKind::Logs:
            return RemovalMethod::Delete;
        default:
            return RemovalMethod::Trash;
    }
}

}  // namespace vantorel::apps
