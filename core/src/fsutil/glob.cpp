#include "fsutil/glob.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "base/paths.h"

namespace vantorel::fsutil {
namespace {

// One bracket class starting at pattern[at] == '['. Sets `end` past its closing "]" and
// answers whether `c` is in it; nothing when the class never closes.
std::optional<bool> class_matches(std::string_view pattern, std::size_t at, unsigned char c,
                                  std::size_t& end) {
    std::size_t i = at + 1;
    bool negated = false;
    if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
        negated = true;
        ++i;
    }
    bool found = false;
    bool first = true;
    while (i < pattern.size() && (first || pattern[i] != ']')) {
        first = false;
        const auto low = static_cast<unsigned char>(pattern[i]);
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            const auto high = static_cast<unsigned char>(pattern[i + 2]);
            if (low <= c && c <= high) found = true;
            i += 3;
        } else {
            if (low == c) found = true;
            ++i;
        }
    }
    if (i >= pattern.size()) return std::nullopt;
    end = i + 1;
    return found != negated;
}

// Checks that every bracket of the component closes, so that a malformed component matches
// nothing whatever name it meets.
bool well_formed(std::string_view pattern) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '[') continue;
        std::size_t end = 0;
        if (!class_matches(pattern, i, 0, end)) return false;
        i = end - 1;
    }
    return true;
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
            for (std::size_t k = n; k <= name.size(); ++k)
                if (match_from(pattern, p, name, k)) return true;
            return false;
        }
        if (n == name.size()) return false;
        if (token == '?') {
            if (leading_dot) return false;
            ++p;
            ++n;
            continue;
        }
        if (token == '[') {
            if (leading_dot) return false;
            std::size_t end = 0;
            const auto in = class_matches(pattern, p, static_cast<unsigned char>(name[n]), end);
            if (!in || !*in) return false;
            p = end;
            ++n;
            continue;
        }
        if (token != name[n]) return false;
        ++p;
        ++n;
    }
    return n == name.size();
}

// The entries of `folder` whose names match `component`, sorted by bytes.
std::vector<std::string> matching_names(const std::string& folder, std::string_view component) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;  // unreadable or missing: passed over
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (match_from(component, 0, name, 0)) names.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void walk(const std::string& folder, const std::vector<std::string_view>& components,
          std::size_t index, std::vector<std::string>& out) {
    const std::string_view component = components[index];
    const bool last = index + 1 == components.size();
    std::vector<std::string> names;
    if (has_glob_chars(component)) {
        names = matching_names(folder, component);
    } else {
        names.emplace_back(component);
    }
    for (const std::string& name : names) {
        const std::string path = join_path(folder, name);
        if (last) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0) out.push_back(path);
        } else {
            walk(path, components, index + 1, out);
        }
    }
}

}  // namespace

bool has_glob_chars(std::string_view component) {
    return component.find_first_of("*?[") != std::string_view::npos;
}

std::optional<bool> glob_name_matches(std::string_view pattern, std::string_view name) {
    if (!well_formed(pattern)) return std::nullopt;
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

std::vector<std::string> glob_paths(std::string_view root, std::string_view pattern) {
    std::vector<std::string> out;
    const std::vector<std::string_view> components = path_components(pattern);
    if (components.empty() || std::string_view(root).find('\0') != std::string_view::npos)
        return out;
    for (const std::string_view component : components)
        if (!well_formed(component)) return out;
    walk(std::string(root), components, 0, out);
    return out;
}

}  // namespace vantorel::fsutil
