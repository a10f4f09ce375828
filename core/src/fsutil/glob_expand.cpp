/*
 * Expands a slash-separated glob pattern into the paths that exist, or reports a syntax fault.
 * `glob_expand` splits the pattern into non-empty segments and validates each with
 * `check_segment`. A segment with no unescaped "*", "?" or "[" is literal, and its unescaped name
 * is stored. `expand` then walks the segments depth-first from "/" or ".": a literal name is
 * tested with one `lstat`, and any other segment lists its folder and matches entries through
 * `glob_match_segment`, `match_from` and `match_set`. Matches and read errors are appended to one
 * output vector in walk order.
 */
#include "fsutil/glob_expand.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/paths.h"

namespace vantorel::fsutil {

namespace {

bool is_special(char c) {
    return c == '*' || c == '?' || c == '[' || c == ']' || c == '\\';
}

// One segment of the pattern: its text (escapes kept) and where it starts in the pattern.
struct Segment {
    std::string_view text;
    std::size_t offset = 0;
    bool literal = true;
    /// The name it stands for when literal (escapes removed).
    std::string name;
};

// Checks the brackets and escapes of `segment`; the first fault, if any.
std::optional<GlobSyntaxError> check_segment(const Segment& segment) {
    const std::string_view text = segment.text;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            if (i + 1 == text.size())
                return GlobSyntaxError{segment.offset + i, "a trailing escape"};
            ++i;
        } else if (text[i] == '[') {
            std::size_t j = i + 1;
            // A "]" right after "[" or "[!" is a member, not the end, so "[]a]" is the set of "]"
            // and "a".
            if (j < text.size() && text[j] == '!') ++j;
            if (j < text.size() && text[j] == ']') ++j;
            while (j < text.size() && text[j] != ']') ++j;
            if (j >= text.size())
                return GlobSyntaxError{segment.offset + i, "invalid range pattern"};
            // Skipping to the closing bracket means a "]" inside a set is never taken as unmatched
            // by the next branch.
            i = j;
        } else if (text[i] == ']') {
            return GlobSyntaxError{segment.offset + i, "a closing bracket without an opening one"};
        }
    }
    return std::nullopt;
}

// Matches one bracket set at `p` (pointing at "[") against `c`; advances `p` past "]".
bool match_set(std::string_view pattern, std::size_t& p, char c) {
    std::size_t j = p + 1;
    bool negate = false;
    if (j < pattern.size() && pattern[j] == '!') {
        negate = true;
        ++j;
    }
    bool found = false;
    bool first = true;
    // `first` lets a leading "]" count as a member, mirroring `check_segment`; the pattern must
    // already be checked, or `p` can run past its end.
    while (j < pattern.size() && (first || pattern[j] != ']')) {
        first = false;
        char low = pattern[j];
        char high = low;
        // A "-" before the closing bracket is literal, so "[a-]" holds "a" and "-", while "[a-c]"
        // spans "a" through "c".
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
            high = pattern[j + 2];
            j += 2;
        }
        if (c >= low && c <= high) found = true;
        ++j;
    }
    p = j + 1;
    return found != negate;
}

bool match_from(std::string_view pattern, std::size_t p, std::string_view name, std::size_t n) {
    while (p < pattern.size()) {
        const char c = pattern[p];
        if (c == '*') {
            while (p < pattern.size() && pattern[p] == '*') ++p;
            if (p == pattern.size()) return true;
            // Each split point is tried in turn: for "*.txt" against "a.txt", k=0 fails and k=1
            // matches.
            for (std::size_t k = n; k <= name.size(); ++k)
                if (match_from(pattern, p, name, k)) return true;
            return false;
        }
        if (n == name.size()) return false;
        if (c == '?') {
            ++p;
        } else if (c == '[') {
            if (!match_set(pattern, p, name[n])) return false;
        } else {
            // After an escape, the next pattern character is compared literally.
            if (c == '\\') ++p;
            if (pattern[p] != name[n]) return false;
            ++p;
        }
        ++n;
    }
    // The whole name must be consumed, so "a?" does not match "a".
    return n == name.size();
}

void expand(const std::string& base, const std::vector<Segment>& segments, std::size_t at,
            std::vector<GlobItem>& out) {
    if (at == segments.size()) {
        out.emplace_back(base);
        return;
    }
    const Segment& segment = segments[at];
    if (segment.literal) {
        const std::string next = join_path(base, segment.name);
        struct stat info {};
        // `lstat` makes a symbolic link count as present even when its target is missing.
        if (::lstat(next.c_str(), &info) == 0) expand(next, segments, at + 1, out);
        return;
    }
    DIR* dir = ::opendir(base.c_str());
    if (dir == nullptr) {
        // A missing folder or a non-folder matches nothing silently; any other failure is reported
        // at this point in the order.
        if (errno != ENOENT && errno != ENOTDIR) out.emplace_back(GlobReadError{base, errno});
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (glob_match_segment(segment.text, name)) names.emplace_back(name);
    }
    ::closedir(dir);
    // Names are sorted by bytes before descending, so the output order does not depend on
    // `readdir` order.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) expand(join_path(base, name), segments, at + 1, out);
}

}  // namespace

std::string glob_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (is_special(c)) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

bool glob_match_segment(std::string_view segment, std::string_view name) {
    return match_from(segment, 0, name, 0);
}

std::variant<std::vector<GlobItem>, GlobSyntaxError> glob_expand(std::string_view pattern) {
    std::vector<Segment> segments;
    std::size_t start = 0;
    // The `<=` lets the piece after the last slash be processed; empty pieces from "//" or a
    // leading slash are dropped.
    while (start <= pattern.size()) {
        std::size_t end = pattern.find('/', start);
        if (end == std::string_view::npos) end = pattern.size();
        Segment segment{pattern.substr(start, end - start), start, true, {}};
        if (!segment.text.empty()) {
            if (auto fault = check_segment(segment)) return *fault;
            for (std::size_t i = 0; i < segment.text.size(); ++i) {
                const char c = segment.text[i];
                if (c == '\\') {
                    // `check_segment` has already rejected a trailing escape, so `++i` stays in
                    // range.
                    segment.name.push_back(segment.text[++i]);
                } else if (c == '*' || c == '?' || c == '[') {
                    segment.literal = false;
                } else {
                    segment.name.push_back(c);
                }
            }
            segments.push_back(std::move(segment));
        }
        start = end + 1;
    }
    std::vector<GlobItem> out;
    // A pattern starting with "/" is walked from the root; any other pattern is walked from the
    // current folder.
    expand(pattern.starts_with('/') ? "/" : ".", segments, 0, out);
    return out;
}

}  // namespace vantorel::fsutil
