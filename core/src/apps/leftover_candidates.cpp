// Which Library entries may be leftovers, and the evidence that a group's application is still
// around: a related installed application, a launch job whose program exists, a recent change,
// or a bundle the metadata search finds elsewhere.

#include <sys/stat.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "apps/installed.h"
#include "apps/leftovers.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/env.h"
#include "platform/trash.h"
#include "process/runner.h"

namespace vantorel::apps {
namespace {

bool is_boundary(char c) {
    return c == '.' || c == '-' || c == '_';
}

// `starts_with_ignore_case` for texts already in ASCII lower case: no copies, since the claim
// test runs for every entry against every application.
bool extends_lower(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size() || !text.starts_with(prefix)) return false;
    return text.size() == prefix.size() || is_boundary(text[prefix.size()]);
}

std::size_t character_count(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The boundary prefixes of `lower` ("com", "com.foo", "com.foo.bar" of "com.foo.bar"),
// shortest first, the whole text last; stops when `each` returns true.
template <class F>
bool any_boundary_prefix(std::string_view lower, F&& each) {
    for (std::size_t i = 0; i < lower.size(); ++i) {
        if (is_boundary(lower[i]) && each(lower.substr(0, i))) return true;
    }
    return each(lower);
}

// Word lists joined into one key; a separator no word holds.
std::string joined(const std::vector<std::string>& words, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += '\x1f';
        out += words[i];
    }
    return out;
}

// Sets of texts that answer lookups by string_view without copying the text first.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// What the claim rules ask of the installed applications, made once per scan so that an entry
// is tested with a few lookups rather than against every application in turn. Each rule holds
// for the entry when it holds for some application, so the sets answer exactly what trying
// every application would.
struct ClaimIndex {
    /// Lower-case identifiers.
    TextSet ids;
    /// Every boundary prefix of every lower-case identifier.
    TextSet id_prefixes;
    /// `compact_name_key` of every name.
    TextSet name_keys;
    /// Every name's words, joined; and every leading part of them, joined.
    TextSet words;
    TextSet word_prefixes;

    explicit ClaimIndex(std::span<const LibraryApp> installed) {
        for (const LibraryApp& app : installed) {
            if (app.bundle_id) {
                std::string id = ascii_lower(*app.bundle_id);
                any_boundary_prefix(id, [this](std::string_view prefix) {
                    id_prefixes.emplace(prefix);
                    return false;
                });
                ids.insert(std::move(id));
            }
            for (const std::string& name : app.names) {
                name_keys.insert(compact_name_key(name));
                const std::vector<std::string> list = lowercase_words(name);
                if (list.empty()) continue;
                words.insert(joined(list, list.size()));
                for (std::size_t n = 1; n <= list.size(); ++n)
                    word_prefixes.insert(joined(list, n));
            }
        }
    }

    [[nodiscard]] bool claims(std::string_view candidate, NameRule rule) const {
        const std::string lower = ascii_lower(candidate);
        // An identifier that the candidate equals or extends ("com.example.editor.sync").
        auto is_id = [this](std::string_view text) { return ids.contains(text); };
        if (any_boundary_prefix(lower, is_id)) return true;
        // An identifier that is a dot-delimited run of the candidate ("TEAM.com.example.x").
        if (rule == NameRule::IdComponent) {
            for (std::size_t start = 0; start < lower.size(); ++start) {
                if (start > 0 && lower[start - 1] != '.') continue;
                for (std::size_t end = start + 1; end <= lower.size(); ++end) {
                    if ((end == lower.size() || is_boundary(lower[end])) &&
                        is_id(std::string_view(lower).substr(start, end - start)))
                        return true;
                }
            }
        }
        const std::string key = compact_name_key(candidate);
        // A name with the candidate's key, where names count.
        if (rule == NameRule::IdOrName && character_count(key) >= 3 && name_keys.contains(key))
            return true;
        // An identifier that extends the candidate: "com.example" is the vendor folder of
        // "com.example.editor".
        if (id_prefixes.contains(lower)) return true;
        // A name whose key is one of an identifier's dot parts.
        if (looks_like_bundle_id(candidate)) {
            for (const std::string& part : dot_part_keys(candidate)) {
                if (part.size() >= 3 && name_keys.contains(part)) return true;
            }
        }
        // Words agreeing over the shorter list: "Google Chrome" claims "Google Chrome Canary",
        // "Foo" claims "Foo Bar".
        const std::vector<std::string> list = lowercase_words(candidate);
        if (list.empty()) return false;
        if (word_prefixes.contains(joined(list, list.size()))) return true;
        for (std::size_t n = 1; n < list.size(); ++n) {
            if (words.contains(joined(list, n))) return true;
        }
        return false;
    }
};

bool has_cli_piece(std::string_view lower) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= lower.size(); ++i) {
        if (i == lower.size() || is_boundary(lower[i])) {
            if (lower.substr(start, i - start) == "cli") return true;
            start = i + 1;
        }
    }
    return false;
}

// Names that are never an application's leftovers: this application's own, command-line tools,
// frameworks embedded by many applications, and the system's.
bool excluded_by_name(std::string_view candidate) {
    const std::string lower = ascii_lower(candidate);
    if (lower.find(kOwnBundleId) != std::string::npos) return true;
    if (compact_name_key(candidate) == kOwnProductWord) return true;
    if (has_cli_piece(lower)) return true;
    for (std::string_view prefix : kFrameworkIdPrefixes) {
        if (extends_lower(lower, ascii_lower(prefix))) return true;
    }
    return is_apple_owned_name(candidate);
}

bool is_launch_item(const LeftoverCandidate& item) {
    return item.entry.kind == LeftoverKind::LaunchAgent ||
           item.entry.kind == LeftoverKind::LaunchDaemon;
}

void keep_launch_items(CandidateGroup& group) {
    std::erase_if(group.items,
                  [](const LeftoverCandidate& item) { return !item.missing_program.has_value(); });
}

bool inside_group(const CandidateGroup& group, std::string_view path) {
    const std::string normal = normalize_path(path);
    return std::any_of(group.items.begin(), group.items.end(), [&](const LeftoverCandidate& item) {
        return is_under_normalized(normal, normalize_path(item.entry.path));
    });
}

// A launch job's program that is evidence of use: it exists where the system layer keeps it,
// and it is not one of the group's own files. Only "no such file" answers make a program
// absent: one behind a folder this user may not enter still counts as present.
bool program_shows_use(const CandidateGroup& group, const std::string& program) {
    const std::string where = platform::system_location(program);
    struct stat status {};
    if (::stat(where.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR)) return false;
    return !inside_group(group, program) && !inside_group(group, where);
}

bool is_query_safe(std::string_view identifier) {
    if (identifier.empty()) return false;
    return std::all_of(identifier.begin(), identifier.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == '_';
    });
}

constexpr std::string_view kBundleIdAttribute = "kMDItemCFBundleIdentifier";
constexpr std::string_view kMdfindSeparator = "kMDItemCFBundleIdentifier = ";

}  // namespace

std::vector<LibraryEntry> select_leftover_candidates(std::span<const LibraryEntry> entries,
                                                     std::span<const LibraryApp> installed,
                                                     const fsutil::SafetyContext& context) {
    const ClaimIndex index(installed);
    // Each entry is judged on its own, on the general pool, into its own slot; the kept entries
    // are gathered afterwards in input order. Every test only excludes, so the cheap ones run
    // first and the guard only for what they keep.
    std::vector<char> keep(entries.size(), 0);
    tbb::parallel_for(std::size_t{0}, entries.size(), [&](std::size_t i) {
        const LibraryEntry& entry = entries[i];
        if (excluded_by_name(entry.candidate)) return;
        // A launch job whose program is gone is a leftover whoever claims its name.
        if (index.claims(entry.candidate, entry.name_rule) && !missing_launch_program(entry))
            return;
        keep[i] = 1;
    });
    // The guard decides what may be offered at all; a refused entry is left out silently. The
    // entries share a few folders, which it looks at once each.
    std::vector<std::size_t> asked;
    std::vector<std::string_view> paths;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (keep[i] == 0) continue;
        asked.push_back(i);
        paths.push_back(entries[i].path);
    }
    const std::vector<char> allowed =
        fsutil::removable_each(context, paths, RemovalScope::Automated);
    std::vector<LibraryEntry> kept;
    kept.reserve(asked.size());
    for (std::size_t k = 0; k < asked.size(); ++k) {
        if (allowed[k] != 0) kept.push_back(entries[asked[k]]);
    }
    return kept;
}

std::vector<std::string> group_identifiers(const CandidateGroup& group) {
    std::vector<std::string> ids;
    auto add = [&ids](const std::optional<std::string>& id) {
        if (!id) return;
        const bool seen = std::any_of(ids.begin(), ids.end(), [&](const std::string& each) {
            return ascii_iequal(each, *id);
        });
        if (!seen) ids.push_back(*id);
    };
    add(group.identifier);
    for (const LeftoverCandidate& item : group.items) add(item.identifier);
    return ids;
}

void prune_groups_in_use(std::vector<CandidateGroup>& groups, std::int64_t now) {
    // Each group is judged on its own evidence only, so the groups are judged side by side.
    tbb::parallel_for(std::size_t{0}, groups.size(), [&groups, now](std::size_t g) {
        CandidateGroup& group = groups[g];
        if (group.related_installed) {
            keep_launch_items(group);
            return;
        }
        bool in_use = false;
        for (const LeftoverCandidate& item : group.items) {
            if (!is_launch_item(item)) continue;
            const auto program = launch_job_program(item.entry.path);
            if (program && program_shows_use(group, *program)) {
                in_use = true;
                break;
            }
        }
        if (!in_use) {
            // A time in the future counts as recent.
            in_use = std::any_of(group.items.begin(), group.items.end(),
                                 [now](const LeftoverCandidate& item) {
                                     return !item.missing_program && item.modified &&
                                            now - *item.modified < kInUseWindowSeconds;
                                 });
        }
        if (in_use) keep_launch_items(group);
    });
}

void drop_regenerable_groups(std::vector<CandidateGroup>& groups) {
    std::erase_if(groups, [](const CandidateGroup& group) {
        return std::all_of(group.items.begin(), group.items.end(),
                           [](const LeftoverCandidate& item) {
                               const LeftoverKind kind = item.entry.kind;
                               return kind == LeftoverKind::Caches || kind == LeftoverKind::Logs ||
                                      kind == LeftoverKind::WebData;
                           });
    });
}

std::optional<SpotlightHit> parse_mdfind_bundle_id(std::string_view line) {
    const std::size_t at = line.find(kMdfindSeparator);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view path = line.substr(0, at);
    while (!path.empty() && (path.back() == ' ' || path.back() == '\t' || path.back() == '\r' ||
                             path.back() == '\n' || path.back() == '\v' || path.back() == '\f'))
        path.remove_suffix(1);
    const std::string_view identifier = trim_unicode(line.substr(at + kMdfindSeparator.size()));
    if (identifier.empty() || identifier == "(null)") return std::nullopt;
    if (path.empty() || path.front() != '/') return std::nullopt;
    return SpotlightHit{std::string(path), std::string(identifier)};
}

std::vector<SpotlightHit> spotlight_bundle_hits(std::span<const CandidateGroup> groups,
                                                const CancelFlag& cancel) {
    std::vector<std::string> ids;
    std::unordered_set<std::string> seen;
    for (const CandidateGroup& group : groups) {
        for (std::string& id : group_identifiers(group)) {
            if (seen.insert(ascii_lower(id)).second) ids.push_back(std::move(id));
        }
    }
    // Identifiers go into the query text, so only those that cannot end a quoted term or
    // change the query's meaning are ever asked.
    std::erase_if(ids, [](const std::string& id) { return !is_query_safe(id); });

    std::vector<SpotlightHit> hits;
    const std::string program = platform::system_tool_path(platform::SystemTool::Mdfind);
    for (std::size_t first = 0; first < ids.size(); first += kSpotlightIdsPerQuery) {
        const std::size_t last = std::min(ids.size(), first + kSpotlightIdsPerQuery);
        std::string query;
        for (std::size_t i = first; i < last; ++i) {
            if (!query.empty()) query += " || ";
            query += std::string(kBundleIdAttribute) + " == '" + ids[i] + "'c";
        }
        auto output =
            process::run_tool_by_name(program, {"-attr", std::string(kBundleIdAttribute), query},
                                      kSpotlightQuerySeconds, cancel);
        if (!output) continue;
        std::string_view text = output->stdout_text;
        while (!text.empty()) {
            const std::size_t end = text.find('\n');
            const std::string_view line = text.substr(0, end);
            if (auto hit = parse_mdfind_bundle_id(line)) hits.push_back(std::move(*hit));
            if (end == std::string_view::npos) break;
            text.remove_prefix(end + 1);
        }
    }
    return hits;
}

void prune_groups_found_by_spotlight(std::vector<CandidateGroup>& groups,
                                     std::span<const SpotlightHit> hits, std::string_view home) {
    const std::string trash = normalize_path(platform::home_trash_dir(home));
    auto in_scratch = [&](std::string_view normal) {
        if (is_under_normalized(normal, trash)) return true;
        return std::any_of(
            kScratchFolders.begin(), kScratchFolders.end(),
            [&](std::string_view folder) { return is_under_normalized(normal, folder); });
    };
    if (!hits.empty()) {
        for (CandidateGroup& group : groups) {
            const std::vector<std::string> ids = group_identifiers(group);
            if (ids.empty()) continue;
            for (const SpotlightHit& hit : hits) {
                const bool ours = std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
                    return ascii_iequal(id, hit.identifier);
                });
                if (!ours) continue;
                const std::string normal = normalize_path(hit.path);
                // A bundle kept inside a leftover folder, in the Trash or in a temporary
                // folder proves nothing.
                if (inside_group(group, normal) || in_scratch(normal)) continue;
                keep_launch_items(group);
                break;
            }
        }
    }
    std::erase_if(groups, [](const CandidateGroup& group) { return group.items.empty(); });
}

}  // namespace vantorel::apps
