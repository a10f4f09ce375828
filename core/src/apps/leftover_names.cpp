// Leftovers under the names users know: candidates grouped by the identifier of the application
// they came from (helpers and extensions folded into it) or by a known folder name, each group
// named, flagged against the installed applications, and finished with reasons and confidence.

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "apps/leftovers.h"
#include "base/paths.h"
#include "base/text.h"
#include "fsutil/dates.h"
#include "unicode/text.h"

namespace vantorel::apps {
namespace {

bool is_boundary(char c) {
    return c == '.' || c == '-' || c == '_';
}

template <std::size_t N>
bool in_table(const std::array<std::string_view, N>& table, std::string_view lower) {
    return std::find(table.begin(), table.end(), lower) != table.end();
}

std::size_t character_count(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

bool has_upper(std::string_view text) {
    bool found = false;
    unicode::for_each_character(text, [&found](char32_t c, std::string_view) {
        if (unicode::is_upper_case_letter(c)) found = true;
    });
    return found;
}

// An upper-case letter somewhere after the first character.
bool has_upper_after_first(std::string_view text) {
    std::size_t at = 0;
    if (!text.empty()) (void)unicode::next_character(text, &at);
    return has_upper(text.substr(at));
}

// The known prefixes in ASCII lower case, made once: every candidate is tested against all.
const std::vector<std::string>& known_lower_prefixes() {
    static const std::vector<std::string> prefixes = [] {
        std::vector<std::string> out;
        for (const KnownAppId& row : kKnownAppIds) out.push_back(ascii_lower(row.prefix));
        return out;
    }();
    return prefixes;
}

bool extends_lower(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size() || !text.starts_with(prefix)) return false;
    return text.size() == prefix.size() || is_boundary(text[prefix.size()]);
}

// The known application whose identifier prefix `identifier` extends, the longest winning.
const KnownAppId* known_app_for(std::string_view identifier) {
    const std::string lower = ascii_lower(identifier);
    const std::vector<std::string>& prefixes = known_lower_prefixes();
    const KnownAppId* best = nullptr;
    for (std::size_t i = 0; i < kKnownAppIds.size(); ++i) {
        if (extends_lower(lower, prefixes[i]) &&
            (best == nullptr || kKnownAppIds[i].prefix.size() > best->prefix.size()))
            best = &kKnownAppIds[i];
    }
    return best;
}

bool extends_known_prefix(std::string_view candidate) {
    const std::string lower = ascii_lower(candidate);
    const std::vector<std::string>& prefixes = known_lower_prefixes();
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& prefix) { return extends_lower(lower, prefix); });
}

// The identifier with helper endings (".helper", ".agent", ...) removed while at least three
// parts remain.
std::string base_identifier(std::string text) {
    for (bool again = true; again;) {
        again = false;
        const std::string lower = ascii_lower(text);
        for (std::string_view suffix : kRoleSuffixes) {
            if (lower.size() <= suffix.size() || !lower.ends_with(suffix)) continue;
            const std::string shorter = text.substr(0, text.size() - suffix.size());
            if (split_on(shorter, '.').size() < 3) continue;
            text = shorter;
            again = true;
            break;
        }
    }
    return text;
}

// The application's name from the program a launch job starts: the first component ending in
// ".app", without it.
std::optional<std::string> bundle_name_of_program(std::string_view program) {
    for (std::string_view part : path_components(program)) {
        if (part.size() >= 4 && part.ends_with(".app"))
            return lossy_utf8(part.substr(0, part.size() - 4));
    }
    return std::nullopt;
}

bool is_platform_vendor(std::string_view vendor) {
    return std::any_of(kPlatformVendorPrefixes.begin(), kPlatformVendorPrefixes.end(),
                       [&](std::string_view prefix) { return ascii_iequal(vendor, prefix); });
}

std::string vendor_word(const std::optional<std::string>& identifier) {
    if (!identifier) return {};
    const std::vector<std::string_view> parts = split_on(*identifier, '.');
    if (parts.size() < 2) return {};
    const std::string_view part = parts[1];
    const std::string lower = ascii_lower(part);
    if (lower == "logitech" || lower == "logi") return "Logitech";
    if (lower == "openai") return "OpenAI";
    return unicode::upper_first(part);
}

// The group's identifier for the page: its own, else the one most of its items carry (equal
// counts: the shorter, then the later).
std::optional<std::string> chosen_identifier(const CandidateGroup& group) {
    if (group.identifier) return group.identifier;
    const std::vector<std::string> ids = group_identifiers(group);
    if (ids.empty()) return std::nullopt;
    if (ids.size() == 1) return ids.front();
    const std::string* best = nullptr;
    std::size_t best_count = 0;
    for (const std::string& id : ids) {
        const auto count = static_cast<std::size_t>(
            std::count_if(group.items.begin(), group.items.end(),
                          [&](const LeftoverCandidate& item) { return item.identifier == id; }));
        if (best == nullptr || count > best_count ||
            (count == best_count && id.size() <= best->size())) {
            best = &id;
            best_count = count;
        }
    }
    return *best;
}

LeftoverItem finish_item(const CandidateGroup& group, const LeftoverCandidate& item,
                         const std::optional<std::string>& group_id, const std::string& vendor) {
    LeftoverItem out;
    out.path = std::string(item.entry.path);
    out.name = item.entry.file_name;
    out.kind = item.entry.kind;
    out.bytes = item.bytes;
    if (item.modified) out.modified_at = fsutil::unix_to_rfc3339(*item.modified);
    out.removal = removal_method_for_kind(item.entry.kind);
    out.needs_admin = item.entry.in_system_library;
    if (item.missing_program) {
        out.reason = "Starts " + lossy_utf8(*item.missing_program) + ", which no longer exists";
        out.confidence = LeftoverConfidence::High;
        return out;
    }
    const std::string& id = item.identifier ? *item.identifier
                            : group_id      ? *group_id
                                            : item.entry.candidate;
    out.reason = "No app with the identifier " + id + " is installed";
    if (item.named_after) out.reason = "Named after " + group.app_name + ". " + out.reason;
    if (group.shared_vendor) out.reason += ". Other " + vendor + " apps are, so this may be shared";
    out.confidence = item.named_after || group.shared_vendor ? LeftoverConfidence::Medium
                                                             : LeftoverConfidence::High;
    return out;
}

// A sort key for a path: its components joined by NUL bytes, which no component holds and
// which sort before every other byte, so that keys compare as the component lists do.
std::string component_key(std::string_view path) {
    std::string key;
    key.reserve(path.size());
    for (const std::string_view part : path_components(path)) {
        if (!key.empty()) key.push_back('\0');
        key.append(part);
    }
    return key;
}

// The boundary prefixes of `lower` ("com", "com.foo", "com.foo.bar" of "com.foo.bar"),
// shortest first, the whole text last.
template <class F>
void for_each_boundary_prefix(std::string_view lower, F&& each) {
    for (std::size_t i = 0; i < lower.size(); ++i) {
        if (is_boundary(lower[i]) && each(lower.substr(0, i))) return;
    }
    each(lower);
}

// What the two group flags need of the installed applications, computed once.
struct InstalledKeys {
    std::unordered_set<std::string> name_keys;
    std::unordered_set<std::string> ids;
    std::unordered_set<std::string> id_prefixes;
    std::unordered_set<std::string> vendors;
};

InstalledKeys installed_keys(std::span<const LibraryApp> installed) {
    InstalledKeys keys;
    for (const LibraryApp& app : installed) {
        for (const std::string& name : app.names) {
            std::string key = compact_name_key(name);
            if (character_count(key) >= 3) keys.name_keys.insert(std::move(key));
        }
        if (!app.bundle_id) continue;
        const std::string lower = ascii_lower(*app.bundle_id);
        keys.ids.insert(lower);
        for_each_boundary_prefix(lower, [&](std::string_view prefix) {
            keys.id_prefixes.insert(std::string(prefix));
            return false;
        });
        if (auto vendor = vendor_prefix(lower)) keys.vendors.insert(std::move(*vendor));
    }
    return keys;
}

void set_flags(CandidateGroup& group, const InstalledKeys& keys) {
    const std::vector<std::string> ids = group_identifiers(group);
    group.related_installed = keys.name_keys.contains(group.key);
    for (const std::string& id : ids) {
        if (group.related_installed) break;
        const std::string lower = ascii_lower(id);
        // An installed identifier extends this one, or this one extends an installed one.
        if (keys.id_prefixes.contains(lower)) {
            group.related_installed = true;
            break;
        }
        for_each_boundary_prefix(lower, [&](std::string_view prefix) {
            if (keys.ids.contains(std::string(prefix))) group.related_installed = true;
            return group.related_installed;
        });
    }
    group.shared_vendor = false;
    for (const std::string& id : ids) {
        const auto vendor = vendor_prefix(id);
        if (!vendor || is_platform_vendor(*vendor)) continue;
        if (keys.vendors.contains(ascii_lower(*vendor))) {
            group.shared_vendor = true;
            break;
        }
    }
}

}  // namespace

std::optional<std::string> vendor_prefix(std::string_view identifier) {
    const std::size_t first = identifier.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = identifier.find('.', first + 1);
    return std::string(identifier.substr(0, second));
}

std::vector<std::string> normalize_name_token(std::string_view word) {
    std::vector<char32_t> chars;
    std::vector<std::string_view> bytes;
    unicode::for_each_character(word, [&](char32_t c, std::string_view b) {
        chars.push_back(c);
        bytes.push_back(b);
    });
    std::vector<std::string> pieces;
    std::string piece;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (i > 0 && unicode::is_upper_case_letter(chars[i])) {
            const bool after_lower = unicode::is_lower_case_letter(chars[i - 1]);
            const bool acronym_end = unicode::is_upper_case_letter(chars[i - 1]) &&
                                     i + 1 < chars.size() &&
                                     unicode::is_lower_case_letter(chars[i + 1]);
            if ((after_lower || acronym_end) && !piece.empty()) {
                pieces.push_back(std::move(piece));
                piece.clear();
            }
        }
        piece.append(bytes[i]);
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    for (std::string& each : pieces) {
        const std::string lower = ascii_lower(each);
        if (in_table(kShortNameTokens, lower)) {
            for (char& c : each) {
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            }
        } else if (!has_upper(each)) {
            each = unicode::upper_first(each);
        }
    }
    return pieces;
}

std::string name_from_identifier(std::string_view identifier) {
    const std::vector<std::string_view> parts = split_on(identifier, '.');
    std::string_view token = identifier;
    if (parts.size() >= 2) {
        std::optional<std::string_view> last_kept;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            const auto digits = std::count_if(parts[i].begin(), parts[i].end(),
                                              [](char c) { return c >= '0' && c <= '9'; });
            if (!in_table(kNamingStopWords, ascii_lower(parts[i])) && digits <= 3)
                last_kept = parts[i];
        }
        token = last_kept.value_or(parts[1]);
    }
    // A short token that is no known short name is a poor name: the vendor's is better.
    if (character_count(token) <= 3 && !in_table(kShortNameTokens, ascii_lower(token)) &&
        parts.size() >= 2 && character_count(parts[1]) >= 4)
        token = parts[1];
    std::string name;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= token.size(); ++i) {
        if (i < token.size() && token[i] != '-' && token[i] != '_') continue;
        const std::string_view word = token.substr(start, i - start);
        start = i + 1;
        if (word.empty() || in_table(kNamingStopWords, ascii_lower(word))) continue;
        for (const std::string& piece : normalize_name_token(word)) {
            if (!name.empty()) name += ' ';
            name += piece;
        }
    }
    return name;
}

namespace {

std::string joined_words(const std::vector<std::string>& words, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += '\x1f';
        out += words[i];
    }
    return out;
}

// The groups being built, with what finding a group asks kept in maps, so that each candidate
// costs a few lookups however many groups there are.
class GroupTable {
public:
    explicit GroupTable(std::vector<CandidateGroup>& groups) : groups_(groups) {
        for (std::size_t g = 0; g < groups_.size(); ++g) index(g);
    }

    // Into the first group of the same key whose vendor fits, else a new group.
    void attach(std::string_view display_name, std::string key,
                std::optional<std::string_view> known_identifier, LeftoverCandidate candidate) {
        const std::optional<std::string> item_vendor =
            candidate.identifier ? vendor_prefix(*candidate.identifier) : std::nullopt;
        if (const auto same = by_key_.find(key); same != by_key_.end()) {
            for (const std::size_t g : same->second) {
                CandidateGroup& group = groups_[g];
                if ((!group.identifier || !known_identifier) && item_vendor &&
                    !vendor_fits(g, *candidate.identifier, *item_vendor))
                    continue;
                if (!group.identifier && known_identifier) {
                    group.identifier = std::string(*known_identifier);
                    remember_identifier(g, *group.identifier);
                }
                if (candidate.identifier) remember_identifier(g, *candidate.identifier);
                group.items.push_back(std::move(candidate));
                return;
            }
        }
        std::string id = key;
        for (std::size_t counter = 2; ids_.contains(id); ++counter)
            id = key + "-" + std::to_string(counter);
        CandidateGroup group;
        group.id = std::move(id);
        group.key = std::move(key);
        group.app_name = std::string(display_name);
        group.items.push_back(std::move(candidate));
        if (known_identifier) group.identifier = std::string(*known_identifier);
        groups_.push_back(std::move(group));
        index(groups_.size() - 1);
    }

    // The first group whose key is `key` or whose name's words agree with `words` over the
    // shorter list; nothing when none does.
    [[nodiscard]] std::optional<std::size_t> find_by_name(
        const std::string& key, const std::vector<std::string>& words) const {
        std::optional<std::size_t> best;
        auto consider = [&best](const std::unordered_map<std::string, std::size_t>& map,
                                const std::string& text) {
            const auto found = map.find(text);
            if (found != map.end() && (!best || found->second < *best)) best = found->second;
        };
        if (const auto same = by_key_.find(key); same != by_key_.end()) best = same->second.front();
        if (!words.empty()) {
            // The group's words start the candidate's, or the candidate's start the group's.
            for (std::size_t n = 1; n <= words.size(); ++n)
                consider(by_words_, joined_words(words, n));
            consider(by_word_prefix_, joined_words(words, words.size()));
        }
        return best;
    }

    // Renames group `g`; its key stays.
    void rename(std::size_t g, std::string name) {
        groups_[g].app_name = std::move(name);
        by_words_.clear();
        by_word_prefix_.clear();
        for (std::size_t each = 0; each < groups_.size(); ++each) index_words(each);
    }

private:
    // Platform vendors are shared by unrelated applications: there only the same identifier
    // joins; otherwise the same vendor does.
    [[nodiscard]] bool vendor_fits(std::size_t g, const std::string& identifier,
                                   const std::string& vendor) const {
        if (is_platform_vendor(vendor)) return lower_ids_[g].contains(ascii_lower(identifier));
        return vendors_[g].contains(ascii_lower(vendor));
    }

    // The group's identifiers (`group_identifiers`) and their vendors, in lower case, kept as
    // the group grows.
    void remember_identifier(std::size_t g, const std::string& identifier) {
        lower_ids_[g].insert(ascii_lower(identifier));
        if (auto vendor = vendor_prefix(identifier)) vendors_[g].insert(ascii_lower(*vendor));
    }

    void index(std::size_t g) {
        by_key_[groups_[g].key].push_back(g);
        ids_.insert(groups_[g].id);
        lower_ids_.emplace_back();
        vendors_.emplace_back();
        for (const std::string& id : group_identifiers(groups_[g])) remember_identifier(g, id);
        index_words(g);
    }

    void index_words(std::size_t g) {
        const std::vector<std::string> words = lowercase_words(groups_[g].app_name);
        if (words.empty()) return;
        by_words_.try_emplace(joined_words(words, words.size()), g);
        for (std::size_t n = 1; n <= words.size(); ++n)
            by_word_prefix_.try_emplace(joined_words(words, n), g);
    }

    std::vector<CandidateGroup>& groups_;
    /// Key -> the groups of that key, in order.
    std::unordered_map<std::string, std::vector<std::size_t>> by_key_;
    std::unordered_set<std::string> ids_;
    std::vector<std::unordered_set<std::string>> lower_ids_;
    std::vector<std::unordered_set<std::string>> vendors_;
    /// A group name's words joined -> the first group with them; every leading part of them.
    std::unordered_map<std::string, std::size_t> by_words_;
    std::unordered_map<std::string, std::size_t> by_word_prefix_;
};

}  // namespace

void attach_to_group(std::vector<CandidateGroup>& groups, std::string_view display_name,
                     std::optional<std::string_view> known_identifier,
                     LeftoverCandidate candidate) {
    GroupTable(groups).attach(display_name, compact_name_key(display_name), known_identifier,
                              std::move(candidate));
}

std::vector<CandidateGroup> group_leftovers_by_app(std::span<const LibraryEntry> candidates,
                                                   std::span<const LibraryApp> installed) {
    // One stable order by path components, whatever order the folders were listed in (equal
    // paths keep their input order).
    std::vector<std::string> sort_keys(candidates.size());
    tbb::parallel_for(std::size_t{0}, candidates.size(),
                      [&](std::size_t i) { sort_keys[i] = component_key(candidates[i].path); });
    std::vector<std::size_t> order(candidates.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    tbb::parallel_sort(order.begin(), order.end(), [&sort_keys](std::size_t a, std::size_t b) {
        const int by_key = sort_keys[a].compare(sort_keys[b]);
        return by_key != 0 ? by_key < 0 : a < b;
    });
    std::vector<std::pair<std::string_view, const LibraryEntry*>> sorted;
    sorted.reserve(candidates.size());
    for (const std::size_t i : order) sorted.emplace_back(candidates[i].path, &candidates[i]);

    // What each candidate needs on its own is worked out on the general pool, each into its
    // own slot; the groups are then made in order in serial code.
    struct Prepared {
        bool by_id = false;
        std::string base;
        /// `base` in ASCII lower case, and whether it has three or more parts.
        std::string lower_base;
        bool long_base = false;
        LeftoverCandidate candidate;
        std::string group_id;
        std::optional<std::string> missing;
        std::string name;
        std::optional<std::string_view> known;
        std::string key;
        std::vector<std::string> words;
    };
    std::vector<Prepared> prepared(sorted.size());
    tbb::parallel_for(std::size_t{0}, sorted.size(), [&](std::size_t i) {
        const LibraryEntry& entry = *sorted[i].second;
        Prepared& p = prepared[i];
        p.by_id = looks_like_bundle_id(entry.candidate) || extends_known_prefix(entry.candidate);
        p.missing = missing_launch_program(entry);
        p.candidate.entry = entry;
        if (p.by_id) {
            p.base = base_identifier(entry.candidate);
            p.lower_base = ascii_lower(p.base);
            p.long_base = std::count(p.base.begin(), p.base.end(), '.') >= 2;
        } else {
            p.key = compact_name_key(entry.candidate);
            p.words = lowercase_words(entry.candidate);
        }
    });

    // The first base of at least three parts for each lower-case spelling.
    std::unordered_map<std::string_view, std::size_t> long_bases;
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        if (prepared[i].by_id && prepared[i].long_base)
            long_bases.try_emplace(prepared[i].lower_base, i);
    }

    tbb::parallel_for(std::size_t{0}, prepared.size(), [&](std::size_t i) {
        Prepared& p = prepared[i];
        if (!p.by_id) return;
        // The shortest base of three or more parts that this base extends at a word boundary:
        // "com.foo.app.sync" goes with "com.foo.app".
        p.group_id = p.base;
        for_each_boundary_prefix(p.lower_base, [&](std::string_view prefix) {
            const auto found = long_bases.find(prefix);
            if (found == long_bases.end()) return false;
            p.group_id = prepared[found->second].base;
            return true;
        });
        if (const KnownAppId* row = known_app_for(p.group_id)) {
            p.name = std::string(row->name);
            p.known = row->prefix;
        } else if (auto from_program =
                       p.missing ? bundle_name_of_program(*p.missing) : std::nullopt) {
            p.name = std::move(*from_program);
        } else {
            p.name = name_from_identifier(p.group_id);
        }
        p.key = compact_name_key(p.name);
    });

    std::vector<CandidateGroup> groups;
    GroupTable table(groups);
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        Prepared& p = prepared[i];
        if (!p.by_id) continue;
        LeftoverCandidate& candidate = p.candidate;
        candidate.missing_program = std::move(p.missing);
        candidate.identifier = std::move(p.group_id);
        table.attach(p.name, p.key, p.known, std::move(candidate));
    }

    for (std::size_t i = 0; i < prepared.size(); ++i) {
        Prepared& p = prepared[i];
        if (p.by_id) continue;
        const LibraryEntry& entry = *sorted[i].second;
        LeftoverCandidate candidate = std::move(p.candidate);
        candidate.missing_program = std::move(p.missing);
        candidate.named_after = true;
        const auto folder = std::find_if(
            kFolderAppNames.begin(), kFolderAppNames.end(),
            [&](const FolderAppName& row) { return ascii_iequal(entry.candidate, row.folder); });
        if (folder != kFolderAppNames.end()) {
            table.attach(folder->name, compact_name_key(folder->name), folder->bundle_id,
                         std::move(candidate));
            continue;
        }
        const auto g = table.find_by_name(p.key, p.words);
        // A plain folder name that matches no known folder and no group is not reported.
        if (!g) continue;
        CandidateGroup& group = groups[*g];
        group.items.push_back(std::move(candidate));
        // A name written with inner capitals ("OneDrive") is better than one made from a
        // lower-case identifier ("Onedrive").
        const std::string_view text = entry.candidate;
        if (!group.identifier && compact_name_key(group.app_name) == p.key &&
            group.app_name.find(' ') == std::string::npos &&
            !has_upper_after_first(group.app_name) && has_upper_after_first(text))
            table.rename(*g, std::string(text));
    }

    const InstalledKeys keys = installed_keys(installed);
    tbb::parallel_for(std::size_t{0}, groups.size(),
                      [&](std::size_t g) { set_flags(groups[g], keys); });
    return groups;
}

std::vector<LeftoverGroup> finish_leftover_groups(const std::vector<CandidateGroup>& groups) {
    // Each group is finished on its own, into its own slot.
    std::vector<LeftoverGroup> out(groups.size());
    tbb::parallel_for(std::size_t{0}, groups.size(), [&](std::size_t g) {
        const CandidateGroup& group = groups[g];
        LeftoverGroup& finished = out[g];
        finished.id = group.id;
        finished.app_name = group.app_name;
        finished.identifier = chosen_identifier(group);
        const std::string vendor = vendor_word(finished.identifier);
        for (const LeftoverCandidate& item : group.items) {
            finished.items.push_back(finish_item(group, item, finished.identifier, vendor));
            finished.bytes += item.bytes;
        }
        std::stable_sort(finished.items.begin(), finished.items.end(),
                         [](const LeftoverItem& a, const LeftoverItem& b) {
                             if (a.bytes != b.bytes) return a.bytes > b.bytes;
                             return a.path < b.path;
                         });
        const bool all_medium = std::all_of(
            finished.items.begin(), finished.items.end(),
            [](const LeftoverItem& i) { return i.confidence == LeftoverConfidence::Medium; });
        finished.confidence = all_medium && !finished.items.empty() ? LeftoverConfidence::Medium
                                                                    : LeftoverConfidence::High;
    });
    std::stable_sort(out.begin(), out.end(), [](const LeftoverGroup& a, const LeftoverGroup& b) {
        if (a.bytes != b.bytes) return a.bytes > b.bytes;
        return a.app_name < b.app_name;
    });
    return out;
}

std::string_view leftover_confidence_text(LeftoverConfidence confidence) {
    return confidence == LeftoverConfidence::Medium ? "medium" : "high";
}

}  // namespace vantorel::apps
