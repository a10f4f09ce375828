/*
 * Expands a slash-separated glob pattern below a root folder into existing paths, and matches
 * single names against single components. glob_expand first checks and splits the pattern, keeping
 * for each component the literal name it stands for when it has no glob character. expand then
 * takes the components in order: it checks a literal one with lstat, and for a glob one it lists
 * the folder and tests each entry with match_from. match_from relies on class_matches for
 * brackets, and on check_component having already refused unclosed classes and trailing escapes.
 */
#include "fsutil/glob.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/paths.h"

namespace vantorel::fsutil {
namespace {

// One bracket class starting at pattern[at] == '['. Sets `end` past its closing "]" and
// answers whether `c` is in it; nothing when the class never closes. Inside a class every
// character but the closing "]" stands for itself.
std::optional<bool> class_matches(std::string_view pattern, std::size_t at, unsigned char c,
                                  std::size_t& end) {
    std::size_t i = at + 1;
    bool negated = false;
    // The negation mark is consumed before `first` is cleared, so in "[!]a]" the "]" after "!" is
    // still a literal member.
    if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
        negated = true;
        ++i;
    }
    bool found = false;
    bool first = true;
    while (i < pattern.size() && (first || pattern[i] != ']')) {
        first = false;
        const auto low = static_cast<unsigned char>(pattern[i]);
        // A "-" makes a range only when a member follows it. In "[a-]" the "-" is a literal. With
        // "[a-c]" tested against 'b', low is 'a' and high is 'c', so `found` is set and i moves to
        // the "]".
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            const auto high = static_cast<unsigned char>(pattern[i + 2]);
            if (low <= c && c <= high) found = true;
            i += 3;
        } else {
            if (low == c) found = true;
            ++i;
        }
    }
    // Running off the end without a closing "]" means the class never closed, which
    // check_component reports as an invalid range.
    if (i >= pattern.size()) return std::nullopt;
    end = i + 1;
    return found != negated;
}

// The first fault of one component, its position counted from `offset`.
std::optional<GlobSyntaxError> check_component(std::string_view component, std::size_t offset) {
    for (std::size_t i = 0; i < component.size(); ++i) {
        if (component[i] == '\\') {
            if (i + 1 == component.size()) return GlobSyntaxError{offset + i, "a trailing escape"};
            ++i;
        } else if (component[i] == '[') {
            std::size_t end = 0;
            // The class is tested against character 0 only to learn whether and where it closes.
            // Setting i to end - 1 lets the loop's increment land just past the "]", so a "\"
            // inside a class is never read as an escape.
            if (!class_matches(component, i, 0, end))
                return GlobSyntaxError{offset + i, "invalid range pattern"};
            i = end - 1;
        }
    }
    return std::nullopt;
}

bool match_from(std::string_view pattern, std::size_t p, std::string_view name, std::size_t n) {
    while (p < pattern.size()) {
        const char token = pattern[p];
        // A wildcard never takes the leading "." of a name.
        const bool leading_dot = n == 0 && n < name.size() && name[n] == '.';
        if (token == '*') {
            if (leading_dot) return false;
            while (p < pattern.size() && pattern[p] == '*') ++p;
            if (p == pattern.size()) return true;
            // Tries every split point from the current position to the end of the name, the empty
            // tail included. Runs of stars were merged above, so each run costs one loop.
            for (std::size_t k = n; k <= name.size(); ++k)
                if (match_from(pattern, p, name, k)) return true;
            return false;
        }
        if (n == name.size()) return false;
        if (token == '?') {
            if (leading_dot) return false;
            ++p;
        } else if (token == '[') {
            if (leading_dot) return false;
            std::size_t end = 0;
            const auto in = class_matches(pattern, p, static_cast<unsigned char>(name[n]), end);
            if (!in || !*in) return false;
            p = end;
        } else {
            // The pattern was checked before matching, so an escape always has a following
            // character, which is compared literally.
            if (token == '\\') ++p;
            if (pattern[p] != name[n]) return false;
            ++p;
        }
        ++n;
    }
    return n == name.size();
}

// One component of a checked pattern: its text (escapes kept) and, when it holds no glob
// character, the name it stands for.
struct Component {
    std::string_view text;
    std::optional<std::string> literal;
};

std::optional<std::string> literal_name(std::string_view component) {
    std::string name;
    for (std::size_t i = 0; i < component.size(); ++i) {
        const char c = component[i];
        // An escape puts the next character into the name, so "a\*" gives the literal name "a*"
        // and is not a glob component.
        if (c == '*' || c == '?' || c == '[') return std::nullopt;
        if (c == '\\') ++i;
        name.push_back(component[i]);
    }
    return name;
}

void expand(const std::string& base, const std::vector<Component>& components, std::size_t at,
            UnreadableFolders unreadable, std::vector<GlobItem>& out) {
    if (at == components.size()) {
        out.emplace_back(base);
        return;
    }
    const Component& component = components[at];
    if (component.literal) {
        const std::string next = join_path(base, *component.literal);
        struct stat info {};
        // lstat does not follow a link in the last step, so a dangling link still matches; the
        // folders above it are resolved as usual.
        if (::lstat(next.c_str(), &info) == 0) expand(next, components, at + 1, unreadable, out);
        return;
    }
    DIR* dir = ::opendir(base.c_str());
    if (dir == nullptr) {
        if (unreadable == UnreadableFolders::Report && errno != ENOENT && errno != ENOTDIR)
            out.emplace_back(GlobReadError{base, errno});
        return;
    }
    // Matching names are collected and the folder is closed before recursing, so only one listing
    // is open at a time, however many components follow.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (match_from(component.text, 0, name, 0)) names.emplace_back(name);
    }
    ::closedir(dir);
    // Sorting by bytes makes the output independent of the order in which the system lists
    // entries.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        expand(join_path(base, name), components, at + 1, unreadable, out);
}

}  // namespace

bool has_glob_chars(std::string_view component) {
    return !literal_name(component).has_value();
}

std::optional<bool> glob_name_matches(std::string_view pattern, std::string_view name) {
    if (check_component(pattern, 0)) return std::nullopt;
    return match_from(pattern, 0, name, 0);
}

std::string glob_literal_prefix(std::string_view pattern) {
    std::string prefix;
    for (const std::string_view component : path_components(pattern)) {
        if (has_glob_chars(component)) break;
        if (!prefix.empty()) prefix += '/';
        prefix += component;
    }
    return prefix;
}

std::expected<std::vector<GlobItem>, GlobSyntaxError> glob_expand(std::string_view root,
                                                                  std::string_view pattern,
                                                                  UnreadableFolders unreadable) {
    std::vector<Component> components;
    std::size_t start = 0;
    while (start <= pattern.size()) {
        std::size_t end = pattern.find('/', start);
        if (end == std::string_view::npos) end = pattern.size();
        const std::string_view text = pattern.substr(start, end - start);
        // Empty pieces from leading, trailing or doubled slashes are skipped. A fault's position
        // is the offset in the whole pattern, so in "a//[x" the unclosed class is reported at 3.
        if (!text.empty()) {
            if (auto fault = check_component(text, start)) return std::unexpected(*fault);
            components.push_back({text, literal_name(text)});
        }
        start = end + 1;
    }
    std::vector<GlobItem> out;
    const std::string base(root);
    if (components.empty()) {
        struct stat info {};
        if (::lstat(base.c_str(), &info) == 0) out.emplace_back(base);
        return out;
    }
    expand(base, components, 0, unreadable, out);
    return out;
}

std::vector<std::string> glob_paths(std::string_view root, std::string_view pattern) {
    std::vector<std::string> out;
    // A root holding a NUL is refused before any system call, since its C string would end early.
    if (path_components(pattern).empty() || root.find('\0') != std::string_view::npos) return out;
    auto items = glob_expand(root, pattern, UnreadableFolders::PassOver);
    if (!items) return out;
    // PassOver never produces read errors, so this loop only unwraps the paths.
    for (GlobItem& item : *items)
        if (auto* path = std::get_if<std::string>(&item)) out.push_back(std::move(*path));
    return out;
}

}  // namespace vantorel::fsutil
