/*
 * Reads folders and a few small text formats for the package listers, and turns what it finds into
 * PackageEntry records. The folder checks use lstat, so a symbolic link never counts as a folder;
 * only is_dir uses stat and follows links. list_folder_tools feeds folder_tool_entries,
 * list_subfolders feeds java_vm_folders, and split_gem_full_name serves both gem_spec_entry and
 * observed_child_entries. Version text from read_tool_versions, version_file_words or quote_piece
 * ends in resolve_requested_version, which takes an exact name before falling back to
 * latest_version over prefix matches. No function keeps state between calls.
 */
#include "packages/listing.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "base/paths.h"
#include "base/text.h"
#include "fsutil/folders.h"
#include "platform/regular_file.h"
#include "platform/resolve.h"
#include "platform/words.h"

namespace vantorel::packages {

namespace {

// lstat, not stat, so a link to a folder reads false; a path that cannot be examined also reads
// false.
bool lstat_is_dir(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// An empty name counts as hidden, as does any name with a leading dot such as ".cache".
bool visible(std::string_view name) {
    return !name.empty() && name.front() != '.';
}

// Ordered by path_components rather than by raw bytes; the sort is stable, so paths with equal
// components keep the order list_dir gave them.
void sort_by_components(std::vector<std::string>& paths) {
    std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        return path_components(a) < path_components(b);
    });
}

// Words split at Unicode white space, as `trim_unicode` knows it.
std::vector<std::string> unicode_words(std::string_view text) {
    std::vector<std::string> words;
    // Both ends are trimmed here, so inside the loop a shorter trim of the remainder can only mean
    // it starts with white space. For example, "18.2  lts" gives "18.2" and then "lts". Each step
    // re-trims the remainder, so the cost grows with the square of the word length.
    std::string_view rest = trim_unicode(text);
    while (!rest.empty()) {
        std::size_t end = 0;
        // Grow the word one byte at a time until the remainder starts with white space.
        while (end < rest.size() && trim_unicode(rest.substr(end)).size() == rest.size() - end)
            ++end;
        words.emplace_back(rest.substr(0, end));
        rest = trim_unicode(rest.substr(end));
    }
    return words;
}

// Every leading "v" goes, so "vv1.2" becomes "1.2"; a "v" elsewhere is kept.
std::string_view strip_leading_v(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    return text;
}

}  // namespace

std::optional<std::string> read_file_text(const std::string& path) {
    auto text = platform::read_regular_file(path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// Both sides are normalized first, so spellings of the same location that normalize alike compare
// equal.
bool path_within(std::string_view path, std::string_view folder) {
    return is_under_normalized(normalize_path(path), normalize_path(folder));
}

// Used when a failed resolution should not drop the path, for example in toolchain_entry's in-use
// check.
std::string canonical_or_same(const std::string& path) {
    auto resolved = platform::resolve_links(path);
    return resolved ? std::move(*resolved) : path;
}

// stat follows links, unlike lstat_is_dir, so a link to a folder reads true here.
bool is_dir(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Result<std::vector<std::string>> list_child_dirs(const std::string& folder) {
    struct stat own {};
    // The folder itself is examined with lstat so that a link is detected rather than followed. A
    // folder that does not exist is not an error.
    if (::lstat(folder.c_str(), &own) != 0) {
        if (errno == ENOENT) return std::vector<std::string>{};
        return std::unexpected(CommandError::from_io(folder, errno));
    }
    // A linked folder is never listed.
    if (S_ISLNK(own.st_mode)) return std::vector<std::string>{};
    // ENOENT is checked again because the folder can disappear between the lstat and the opendir.
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        if (errno == ENOENT) return std::vector<std::string>{};
        return std::unexpected(CommandError::from_io(folder, errno));
    }
    std::vector<std::pair<std::string, std::string>> kept;  // {name, path}
    // readdir returns null both at the end and on failure, and only a nonzero errno tells them
    // apart, so errno is cleared before the first call and after each entry.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string child = join_path(folder, name);
        // An entry that is a symbolic link reports DT_LNK and is dropped, even when it points to a
        // folder.
        bool directory = entry->d_type == DT_DIR;
        // Some file systems do not fill d_type. For those entries lstat decides, and a failure
        // aborts the whole listing.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            if (::lstat(child.c_str(), &info) != 0) {
                // errno is saved before closedir, which may overwrite it, so the error that is
                // reported is the lstat error.
                const int error = errno;
                ::closedir(dir);
                return std::unexpected(CommandError::from_io(child, error));
            }
            directory = S_ISDIR(info.st_mode);
        }
        if (directory) kept.emplace_back(std::string(name), std::move(child));
        errno = 0;
    }
    // Captured before closedir for the same reason; a nonzero value here means readdir failed
    // partway through.
    const int error = errno;
    ::closedir(dir);
    if (error != 0) return std::unexpected(CommandError::from_io(folder, error));
    // Ordered by the name bytes alone, so "B" comes before "a"; the paths are then taken out in
    // that order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    out.reserve(kept.size());
    for (auto& [name, path] : kept) out.push_back(std::move(path));
    return out;
}

std::vector<std::string> list_subfolders(const std::string& folder) {
    std::vector<std::string> out;
    for (std::string& path : fsutil::list_dir(folder))
        if (visible(last_name(path)) && lstat_is_dir(path)) out.push_back(std::move(path));
    sort_by_components(out);
    return out;
}

std::vector<std::string> list_folder_tools(const std::string& folder,
                                           std::optional<std::string_view> excluded) {
    std::vector<std::string> out;
    for (std::string& path : fsutil::list_dir(folder)) {
        const std::string_view name = last_name(path);
        // `excluded` is compared with the last name only, and only exactly.
        if (!visible(name) || (excluded && name == *excluded)) continue;
        struct stat info {};
        // Entries whose type cannot be read are skipped, not reported. Only folders are rejected,
        // so files, links and other kinds all pass.
        if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
        out.push_back(std::move(path));
    }
    sort_by_components(out);
    return out;
}

std::vector<PackageEntry> folder_tool_entries(const std::string& folder,
                                              std::optional<std::string_view> excluded) {
    std::vector<PackageEntry> out;
    for (const std::string& path : list_folder_tools(folder, excluded)) {
        // The path serves as the id and as the path, and is the one size path; the name comes from
        // path_display_name.
        PackageEntry entry = new_package_entry(path, path_display_name(path));
        entry.path = std::string(path);
        entry.removal = PackageRemoval::Trash;
        entry.size_paths = {path};
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<std::string> java_vm_folders(const std::vector<std::string>& roots) {
    std::vector<std::string> out;
    for (const std::string& root : roots) {
        for (std::string& folder : list_subfolders(root)) {
            const std::string_view name = last_name(folder);
            // The last dot decides the extension, so "zulu-17.jdk" is kept but "x.jdk.old"
            // (extension "old") is not; the match is case-sensitive.
            const std::size_t dot = name.rfind('.');
            if (dot == std::string_view::npos || dot == 0) continue;
            const std::string_view extension = name.substr(dot + 1);
            if (extension == "jdk" || extension == "bundle") out.push_back(std::move(folder));
        }
    }
    return out;
}

std::string join_names(const std::vector<std::string>& names) {
    // Beyond three names, only the first two are spelled out; five names give "a, b and 3 more".
    switch (names.size()) {
        case 0:
            return "";
        case 1:
            return names[0];
        case 2:
            return fmt::format("{} and {}", names[0], names[1]);
        case 3:
            return fmt::format("{}, {} and {}", names[0], names[1], names[2]);
        default:
            return fmt::format("{}, {} and {} more", names[0], names[1], names.size() - 2);
    }
}

// Every field other than id and name keeps PackageEntry's defaults.
PackageEntry new_package_entry(std::string id, std::string name) {
    PackageEntry entry;
    entry.id = std::move(id);
    entry.name = std::move(name);
    return entry;
}

PackageEntry node_package_entry(std::string name, std::optional<std::string> version,
                                const std::string& folder) {
    // These two are marked not removable and carry a note; every other name stays removable.
    const bool bundled = name == "npm" || name == "corepack";
    PackageEntry entry = new_package_entry(name, name);
    entry.version = std::move(version);
    entry.path = std::string(folder);
    entry.removable = !bundled;
    if (bundled) entry.note = "Comes with Node.js";
    entry.size_paths = {folder};
    return entry;
}

PackageEntry observed_entry(const std::string& path, std::string name,
                            std::optional<std::string> version, ItemKind kind) {
    PackageEntry entry;
    // The id is the path with an "observed:" prefix, so two entries for the same folder get the
    // same id.
    entry.id = "observed:" + std::string(path);
    entry.name = std::move(name);
    entry.version = std::move(version);
    entry.path = std::string(path);
    entry.kind = kind;
    entry.requested_by = InstallReason::Unknown;
    entry.removable = false;
    // Storage items get the shared-store note, and every other kind gets the found-on-disk note.
    entry.note = std::string(kind == ItemKind::Storage ? kStorageNote : kFoundOnDiskNote);
    entry.size_paths = {path};
    return entry;
}

Result<std::vector<PackageEntry>> observed_child_entries(const std::vector<std::string>& children,
                                                         const ProgressHandle& progress,
                                                         LocationKind location, ItemKind item) {
    std::vector<PackageEntry> out;
    for (const std::string& child : children) {
        // Checked before each child, so a cancel discards the entries already built and returns
        // only the error.
        if (progress.is_cancelled()) return std::unexpected(CommandError::cancelled());
        std::string name = path_display_name(child);
        std::optional<std::string> version;
        if (location == LocationKind::Gems) {
            // A gem folder such as "rake-13.0.6" becomes name "rake" and version "13.0.6"; a name
            // that does not split is kept whole with no version.
            if (auto split = split_gem_full_name(name)) {
                name = std::move(split->first);
                version = std::move(split->second);
            }
        }
        // Only Children locations pass the row's item kind on; Gems and every other location give
        // Package.
        const ItemKind kind = location == LocationKind::Children ? item : ItemKind::Package;
        out.push_back(observed_entry(child, std::move(name), std::move(version), kind));
    }
    return out;
}

PackageEntry toolchain_entry(const ScanContext& context, const std::string& folder,
                             std::string label, std::string version, bool is_default) {
    bool in_use = is_default;
    if (!in_use) {
        // The folder is resolved through links before the comparison, and each interpreter path is
        // compared as given.
        const std::string canonical = canonical_or_same(folder);
        in_use = std::ranges::any_of(context.interpreters, [&](const std::string& interpreter) {
            return path_within(interpreter, canonical);
        });
    }
    bool foreign = false;
    struct stat info {};
    // A folder whose owner cannot be read is taken for the user's own; a home folder that
    // could not be examined makes every readable folder foreign.
    if (::lstat(folder.c_str(), &info) == 0)
        foreign = !context.home_owner || info.st_uid != *context.home_owner;

    PackageEntry entry;
    entry.id = std::string(folder);
    entry.name = std::move(label);
    entry.version = std::move(version);
    entry.path = entry.id;
    entry.kind = ItemKind::Toolchain;
    entry.active = in_use;
    // An entry in use cannot be removed. A foreign one stays removable but needs admin rights.
    entry.removable = !in_use;
    entry.removal = PackageRemoval::Trash;
    entry.needs_admin = foreign;
    // When an entry is both in use and foreign, the in-use note wins.
    if (in_use)
        entry.note = std::string(kInUseNote);
    else if (foreign)
        entry.note = std::string(platform::words().owned_by_system);
    entry.size_paths = {folder};
    return entry;
}

std::string normalize_package_name(std::string_view text) {
    // Only ASCII bytes change and the length stays the same, so "Foo_Bar.baz" becomes
    // "foo-bar-baz" and UTF-8 bytes pass through untouched.
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (c == '.' || c == '_')
            c = '-';
    }
    return out;
}

std::optional<std::string> gem_env_value(std::string_view output, std::string_view label) {
    for (std::string_view line : split_on(output, '\n')) {
        std::string_view trimmed = trim_unicode(line);
        if (!trimmed.starts_with("- ")) continue;
        trimmed.remove_prefix(2);
        // The label is matched as a prefix, so a label "A" also matches a line "- AB: x". The
        // first matching line wins.
        if (!trimmed.starts_with(label)) continue;
        return std::string(trim_unicode(trimmed.substr(label.size())));
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> split_gem_full_name(std::string_view text) {
    // The bound stops one byte short, so a trailing "-" has no digit to test. For example,
    // "nokogiri-1.15.4-arm64-darwin" gives ("nokogiri", "1.15.4"), "a-b-2" gives ("a-b", "2"), and
    // "-1" gives an empty name.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '-' || text[i + 1] < '0' || text[i + 1] > '9') continue;
        const std::string_view rest = text.substr(i + 1);
        return std::pair{std::string(text.substr(0, i)),
                         std::string(rest.substr(0, rest.find('-')))};
    }
    return std::nullopt;
}

std::optional<PackageEntry> gem_spec_entry(const std::string& spec_path,
                                           const std::string& gem_dir) {
    const std::string file = path_display_name(spec_path);
    constexpr std::string_view kSuffix = ".gemspec";
    if (!std::string_view(file).ends_with(kSuffix)) return std::nullopt;
    const std::string full = file.substr(0, file.size() - kSuffix.size());
    auto split = split_gem_full_name(full);
    if (!split) return std::nullopt;
    const std::string folder = join_path(join_path(gem_dir, "gems"), full);
    PackageEntry entry =
        new_package_entry(fmt::format("{}@{}", split->first, split->second), split->first);
    entry.version = split->second;
    entry.path = std::string(folder);
    entry.size_paths = {folder};
    return entry;
}

std::vector<PackageEntry> gem_dir_entries(const std::vector<std::string>& gem_dirs) {
    std::vector<PackageEntry> out;
    for (const std::string& dir : gem_dirs)
        for (const std::string& spec : fsutil::list_dir(join_path(dir, "specifications")))
            if (auto entry = gem_spec_entry(spec, dir)) out.push_back(std::move(*entry));
    return out;
}

ToolVersions read_tool_versions(std::string_view text) {
    ToolVersions out;
    for (std::string_view line : split_on(text, '\n')) {
        // Text after "#" is dropped. The first word names the tool and the rest are its versions,
        // so "nodejs 20.1.0 18.2.0 # lts" maps nodejs to [20.1.0, 18.2.0]. A tool listed alone
        // maps to an empty list.
        auto words = unicode_words(line.substr(0, line.find('#')));
        if (words.empty()) continue;
        std::string tool = std::move(words.front());
        words.erase(words.begin());
        out.insert_or_assign(std::move(tool), std::move(words));
    }
    return out;
}

std::vector<std::string> version_file_words(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view line : split_on(text, '\n'))
        for (std::string& word : unicode_words(line.substr(0, line.find('#'))))
            if (word != "system") out.push_back(std::move(word));
    return out;
}

std::optional<std::string> quote_piece(std::string_view text, std::size_t n) {
    // Double quotes and apostrophes both split the text and are not paired up. Piece 0 is the text
    // before the first quote and the last piece runs to the end. For example, `x = "3.12"` with n
    // = 1 gives "3.12"; an n past the last piece gives nothing.
    std::size_t start = 0;
    for (std::size_t piece = 0;; ++piece) {
        const std::size_t end = text.find_first_of("\"'", start);
        if (piece == n)
            return std::string(text.substr(
                start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return std::nullopt;
        start = end + 1;
    }
}

std::string_view strip_double_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

std::vector<std::uint64_t> parse_version_parts(std::string_view text) {
    text = strip_leading_v(text);
    std::vector<std::uint64_t> parts;
    std::size_t start = 0;
    while (true) {
        // For example, "v1.2.3-rc1" gives [1, 2, 3, 0], "1..2" gives [1, 0, 2], and empty text
        // gives [0].
        const std::size_t end = text.find_first_of(".-+", start);
        const std::string_view piece = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        std::uint64_t value = 0;
        bool number = !piece.empty();
        for (char c : piece) {
            // The bound is tested before the multiply, so a piece too large for 64 bits reads 0
            // instead of wrapping.
            if (c < '0' || c > '9' || value > (UINT64_MAX - static_cast<unsigned>(c - '0')) / 10) {
                number = false;
                break;
            }
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        parts.push_back(number ? value : 0);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

bool version_matches_prefix(std::string_view requested, std::string_view installed) {
    requested = strip_leading_v(requested);
    installed = strip_leading_v(installed);
    // An empty request, or one made only of "v"s, matches nothing.
    if (requested.empty()) return false;
    if (installed == requested) return true;
    // The "." must follow the prefix, so "18" matches "18.2.0" and "v18" but not "180.1".
    return installed.size() > requested.size() && installed.starts_with(requested) &&
           installed[requested.size()] == '.';
}

std::optional<std::string> latest_version(const std::vector<std::string>& installed) {
    std::optional<std::string> best;
    std::vector<std::uint64_t> best_parts;
    for (const std::string& name : installed) {
        auto parts = parse_version_parts(name);
        // Parts compare element by element, so "1.10" ([1, 10]) beats "1.9" ([1, 9]) and [1, 2]
        // ranks below [1, 2, 0]. Because of >=, the later name wins a tie. An empty list gives
        // nothing.
        if (!best || parts >= best_parts) {
            best = name;
            best_parts = std::move(parts);
        }
    }
    return best;
}

std::optional<std::string> resolve_requested_version(const std::vector<std::string>& installed,
                                                     std::string_view requested) {
    // An exact match, ignoring leading "v"s, is returned before any prefix match is considered,
    // even when a newer prefix match exists.
    for (const std::string& name : installed)
        if (strip_leading_v(name) == strip_leading_v(requested)) return name;
    std::vector<std::string> candidates;
    for (const std::string& name : installed)
        if (version_matches_prefix(requested, name)) candidates.push_back(name);
    // For example, with installed "18.2.0", "18.10.1" and "20.1.0" and request "18", the result is
    // "18.10.1"; nothing matching gives nothing.
    return latest_version(candidates);
}

}  // namespace vantorel::packages
