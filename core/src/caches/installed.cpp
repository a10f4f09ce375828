#include "caches/installed.h"

#include <sys/stat.h>
#include <tbb/parallel_for.h>

#include <algorithm>

#include "base/paths.h"
#include "base/text.h"
#include "fsutil/folders.h"
#include "fsutil/plist.h"
#include "platform/env.h"
#include "platform/processes.h"
#include "unicode/text.h"

namespace vantorel::caches {
namespace {

// The text after the last "." of a name; nothing when the name has no "." or its only "." is
// its first character.
std::optional<std::string_view> extension_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

bool is_bundle_name(std::string_view name) {
    return extension_of(name) == std::optional<std::string_view>("app");
}

bool is_directory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The bundles of the folders, each folder's entries and then one level of sub-folders in
// listing order; nothing deeper.
std::vector<std::string> find_bundles(std::span<const std::string> folders) {
    std::vector<std::string> bundles;
    for (const std::string& folder : folders) {
        for (std::string& entry : fsutil::list_dir(folder)) {
            const std::string_view name = last_name(entry);
            if (is_bundle_name(name)) {
                bundles.push_back(std::move(entry));
            } else if (!name.empty() && name.front() != '.' && is_directory(entry)) {
                for (std::string& inner : fsutil::list_dir(entry))
                    if (is_bundle_name(last_name(inner))) bundles.push_back(std::move(inner));
            }
        }
    }
    return bundles;
}

std::optional<IndexedApp> read_indexed_app(const std::string& bundle) {
    auto info = fsutil::read_plist_file(join_path(bundle, "Contents/Info.plist"));
    if (!info || info->as_dict() == nullptr) return std::nullopt;
    const std::string* id = info->string_at("CFBundleIdentifier");
    if (id == nullptr) return std::nullopt;
    std::string_view stem = last_name(bundle);
    stem = stem.substr(0, stem.rfind('.'));
    if (stem.empty()) return std::nullopt;
    return IndexedApp{*id, lossy_utf8(stem), bundle};
}

bool in_list(std::span<const std::string_view> words, std::string_view lowered) {
    return std::find(words.begin(), words.end(), lowered) != words.end();
}

// The display made from the words of a name no application claims.
std::string display_from_words(std::string_view name) {
    const std::vector<std::string_view> pieces = split_on(name, '.');
    const bool reverse_domain = pieces.size() >= 2 && name.find(' ') == std::string_view::npos &&
                                in_list(kDomainRootWords, lower_text(pieces.front()));
    if (!reverse_domain) return lossy_utf8(name);
    std::vector<std::string_view> words;
    for (std::size_t i = 1; i < pieces.size(); ++i)
        if (!in_list(kGenericNameWords, lower_text(pieces[i]))) words.push_back(pieces[i]);
    if (words.empty()) return capitalize_first(pieces.front());
    const std::string_view last = words.back();
    const std::string_view before = words.size() >= 2 ? words[words.size() - 2] : pieces.front();
    if (const auto role = role_word(last))
        return capitalize_first(before) + " " + std::string(*role);
    const std::string lowered_last = lower_text(last);
    if (words.size() >= 2 && in_list(kStorageWords, lowered_last))
        return capitalize_first(before) + " " + lowered_last;
    return capitalize_first(last);
}

}  // namespace

std::string lower_text(std::string_view text) {
    return unicode::lower_word(text);
}

bool matches_name_pattern(std::string_view name, std::string_view pattern) {
    const std::string lowered = lower_text(name);
    if (pattern.ends_with('*')) {
        pattern.remove_suffix(1);
        return lowered.starts_with(lower_text(pattern));
    }
    return lowered == lower_text(pattern);
}

InstalledAppIndex index_app_folders(std::span<const std::string> folders) {
    const std::vector<std::string> bundles = find_bundles(folders);
    // One slot per bundle, written only by its own task, so the listing order survives.
    std::vector<std::optional<IndexedApp>> slots(bundles.size());
    tbb::parallel_for(std::size_t{0}, bundles.size(),
                      [&](std::size_t i) { slots[i] = read_indexed_app(bundles[i]); });
    InstalledAppIndex index;
    for (std::optional<IndexedApp>& slot : slots) {
        if (!slot) continue;
        index.by_name.try_emplace(lower_text(slot->name), *slot);
        index.by_id.try_emplace(lower_text(slot->bundle_id), std::move(*slot));
    }
    return index;
}

InstalledAppIndex installed_app_index(std::string_view home) {
    std::vector<std::string> folders;
    for (const std::string_view folder : kApplicationFolders)
        folders.push_back(folder.starts_with('/') ? platform::system_location(folder)
                                                  : platform::home_location(home, folder));
    return index_app_folders(folders);
}

const IndexedApp* installed_app_lookup(const std::unordered_map<std::string, IndexedApp>& map,
                                       std::string_view key) {
    const auto found = map.find(lower_text(key));
    return found == map.end() ? nullptr : &found->second;
}

CacheOwner cache_owner(std::string_view name, const InstalledAppIndex& index) {
    if (const IndexedApp* app = installed_app_lookup(index.by_id, name)) return {app->name, *app};
    const std::vector<std::string_view> pieces = split_on(name, '.');
    // Shorter ids: the longest prefix of at least three pieces that names a bundle, the rest of
    // the name read as the helper's words.
    for (std::size_t k = pieces.size() >= 4 ? pieces.size() - 1 : 0; k >= 3; --k) {
        std::string prefix(pieces[0]);
        for (std::size_t i = 1; i < k; ++i) prefix.append(".").append(pieces[i]);
        const IndexedApp* app = installed_app_lookup(index.by_id, prefix);
        if (app == nullptr) continue;
        std::string display = app->name;
        for (std::size_t i = k; i < pieces.size(); ++i) {
            display += ' ';
            const auto role = role_word(pieces[i]);
            display += role ? std::string(*role) : lossy_utf8(pieces[i]);
        }
        return {std::move(display), *app};
    }
    if (name.find('.') == std::string_view::npos)
        if (const IndexedApp* app = installed_app_lookup(index.by_name, name))
            return {app->name, *app};
    return {display_from_words(name), std::nullopt};
}

bool is_apple_cache_name(std::string_view name) {
    // The patterns lower-cased once; the same test as `matches_name_pattern` with each.
    static const std::vector<std::string> lowered_patterns = [] {
        std::vector<std::string> patterns;
        for (const std::string_view pattern : kAppleCacheNames)
            patterns.push_back(lower_text(pattern));
        return patterns;
    }();
    const std::string lowered = lower_text(name);
    return std::any_of(lowered_patterns.begin(), lowered_patterns.end(),
                       [&](std::string_view pattern) {
                           if (pattern.ends_with('*'))
                               return lowered.starts_with(pattern.substr(0, pattern.size() - 1));
                           return lowered == pattern;
                       });
}

bool is_owner_running(std::span<const std::string> running, std::string_view app_path) {
    // Whether the owner runs, not which runs to quit: the whole path in the form the process
    // list names programs by, a linked home and a linked bundle resolved, so the caches of a
    // program run through an entry that links elsewhere are still in use.
    const std::string prefix = platform::running_program_path(app_path) + "/Contents/MacOS/";
    return std::any_of(running.begin(), running.end(),
                       [&](const std::string& each) { return each.starts_with(prefix); });
}

std::optional<std::string_view> role_word(std::string_view word) {
    const std::string lowered = lower_text(word);
    for (const RoleWord& row : kRoleWords)
        if (row.word == lowered) return row.display;
    return std::nullopt;
}

std::string capitalize_first(std::string_view word) {
    return unicode::upper_first(word);
}

}  // namespace vantorel::caches
