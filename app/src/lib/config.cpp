/*
 * Builds the policy lines and answers lookups over the built-in constants. The permission lookup
 * scans the grant table and matches command and window exactly. Version parsing reads three
 * dot-separated decimal numbers with `from_chars` and rejects anything left over.
 */
#include "lib/config.h"

#include <fmt/format.h>

#include <charconv>

namespace vantorel::app {

bool is_page_origin_uri(std::string_view uri) {
    const auto n = kPageOrigin.size();
    if (uri.size() < n || uri.substr(0, n) != kPageOrigin) return false;
    // "vantorel://localhost.evil" or "vantorel://localhost:1" are other origins.
    return uri.size() == n || uri[n] == '/';
}

std::string content_security_policy() {
    std::string line;
    for (const auto& directive : kCspDirectives) {
        if (!line.empty()) line += "; ";
        line += directive.name;
        for (auto source : directive.sources) {
            // Empty slots are skipped: img-src fills all five, default-src only one.
            if (source.empty()) continue;
            line += ' ';
            line += source;
        }
    }
    return line;
}

std::string html_content_security_policy(std::span<const std::string_view> hashes) {
    auto line = content_security_policy();
    // Without hashes no script-src is written, so scripts fall back to default-src 'self'.
    if (hashes.empty()) return line;
    line += "; script-src 'self'";
    for (auto hash : hashes) {
        line += ' ';
        line += hash;
    }
    return line;
}

bool is_shell_command(std::string_view name) {
    return name.find(kShellCommandSeparator) != std::string_view::npos;
}

const PermissionRow* find_permission(std::string_view name, std::string_view window) {
    for (const auto& row : kPermissions)
        if (row.command == name && row.window == window) return &row;
    return nullptr;
}

std::string acl_refusal_text(std::string_view name) {
    return fmt::format("Command {} not allowed by ACL", name);
}

std::expected<Version, std::string> parse_version(std::string_view text) {
    std::uint32_t parts[3] = {};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (p == end || *p != '.')
                return std::unexpected(fmt::format("invalid version {}", text));
            ++p;
        }
        // Rejects a sign, an empty number and values above 4294967295. "1.2" fails at the third
        // part because `p` is at the end, while "1.2.3x" gets through here and fails below.
        auto [next, ec] = std::from_chars(p, end, parts[i]);
        if (ec != std::errc{} || next == p)
            return std::unexpected(fmt::format("invalid version {}", text));
        p = next;
    }
    if (p != end) return std::unexpected(fmt::format("invalid version {}", text));
    return Version{parts[0], parts[1], parts[2]};
}

}  // namespace vantorel::app
