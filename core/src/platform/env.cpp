/*
 * Answers every question about the process environment, user and machine locations by reading
 * variables through `env_var` afresh on each call, with nothing cached. Folder-valued variables
 * pass only when absolute, and missing ones fall back to the password database or fixed defaults.
 * Password and group lookups share one reentrant-lookup helper whose buffer grows until the entry
 * fits, and copy the entry's texts out before that buffer goes. The tool and location functions
 * apply the VANTOREL_TOOL_* and VANTOREL_SYSTEM_ROOT overrides.
 */
#include "platform/env.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/paths.h"
#include "base/text.h"

namespace vantorel::platform {
namespace {

bool is_absolute(std::string_view value) {
    return !value.empty() && value.front() == '/';
}

// A password-database entry, copied out of the reentrant buffer.
struct PasswdEntry {
    std::string name;
    std::string dir;
    gid_t gid = 0;
};

// Runs a reentrant database lookup (getpwuid_r, getgrgid_r) with a buffer that grows while
// the entry does not fit; the entry found, or null. `buffer` holds its texts.
template <typename Entry, typename Lookup>
Entry* lookup_entry(Entry& entry, std::vector<char>& buffer, Lookup lookup) {
    for (;;) {
        Entry* found = nullptr;
        const int rc = lookup(&entry, buffer.data(), buffer.size(), &found);
        // The buffer doubles only while under 1 MiB: from 4096 it goes 8192, 16384, … up to
        // 1048576, and an ERANGE at that size yields null.
        if (rc == ERANGE && buffer.size() < (1U << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A return code of 0 with `found` null means no such entry.
        return rc == 0 ? found : nullptr;
    }
}

std::vector<char> entry_buffer(int size_name) {
    const long size_hint = ::sysconf(size_name);
    // sysconf gives -1 when the system sets no limit, so 4096 bytes are tried first.
    return std::vector<char>(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 4096);
}

std::optional<PasswdEntry> passwd_of(uid_t uid) {
    std::vector<char> buffer = entry_buffer(_SC_GETPW_R_SIZE_MAX);
    passwd entry{};
    const passwd* found =
        lookup_entry(entry, buffer, [&](auto... args) { return ::getpwuid_r(uid, args...); });
    if (found == nullptr) return std::nullopt;
    // Null texts become empty strings; `account_name` and `user_name` then treat an empty name as
    // none.
    return PasswdEntry{found->pw_name ? found->pw_name : "", found->pw_dir ? found->pw_dir : "",
                       found->pw_gid};
}

// The current user's entry.
std::optional<PasswdEntry> current_passwd() {
    return passwd_of(::getuid());
}

// A group-database entry: its name and the users it lists besides those whose primary group
// it is.
struct GroupEntry {
    std::string name;
    std::vector<std::string> members;
};

std::optional<GroupEntry> group_of(gid_t gid) {
    std::vector<char> buffer = entry_buffer(_SC_GETGR_R_SIZE_MAX);
    group entry{};
    const group* found =
        lookup_entry(entry, buffer, [&](auto... args) { return ::getgrgid_r(gid, args...); });
    if (found == nullptr) return std::nullopt;
    GroupEntry out{found->gr_name ? found->gr_name : "", {}};
    // `gr_mem` is a null-terminated list; a null list pointer itself just gives no members.
    for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member)
        out.members.emplace_back(*member);
    return out;
}

}  // namespace

std::optional<std::string> env_var(std::string_view name) {
    const std::string key(name);
    // The value is copied out at once, since a later setenv may invalidate the pointer getenv
    // returns.
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> env_folder(std::string_view name) {
    auto value = env_var(name);
    if (!value || !is_absolute(*value)) return std::nullopt;
    return value;
}

std::optional<std::string> home_dir() {
    // An empty or relative HOME would make every home-relative rule relative to the working
    // folder, so it counts as unset.
    if (auto home = env_folder("HOME")) return home;
    if (auto entry = current_passwd(); entry && is_absolute(entry->dir)) return entry->dir;
    return std::nullopt;
}

std::string home_or_no_home() {
    auto home = home_dir();
    return home ? *home : std::string(kNoHome);
}

std::optional<std::string> user_name() {
    // An empty USER falls through to the database name, unlike SHELL, whose empty value is kept.
    if (auto user = env_var("USER"); user && !user->empty()) return user;
    if (auto entry = current_passwd(); entry && !entry->name.empty()) return entry->name;
    return std::nullopt;
}

bool runs_as_administrator() {
    return ::geteuid() == 0;
}

std::string login_shell() {
    if (auto shell = env_var("SHELL"); shell && is_valid_utf8(*shell)) return *shell;
    return std::string(kDefaultLoginShell);
}

std::string temp_dir() {
    if (auto tmp = env_folder("TMPDIR")) return *tmp;
    if (auto own = per_user_temp_dir()) return *own;
    return "/tmp";
}

std::string xdg_data_home() {
    if (auto value = env_folder("XDG_DATA_HOME")) return *value;
    return join_path(home_or_no_home(), ".local/share");
}

std::string xdg_cache_home() {
    if (auto value = env_folder("XDG_CACHE_HOME")) return *value;
    return join_path(home_or_no_home(), ".cache");
}

std::string xdg_config_home() {
    if (auto value = env_folder("XDG_CONFIG_HOME")) return *value;
    return join_path(home_or_no_home(), ".config");
}

const SystemToolRow& system_tool_row(SystemTool tool) {
    // Indexes by the enum's numeric value, so the rows of `kSystemTools` must stay in the same
    // order as `SystemTool`.
    return kSystemTools[static_cast<std::size_t>(tool)];
}

std::string system_tool_path(SystemTool tool) {
    const SystemToolRow& row = system_tool_row(tool);
    std::string variable = "VANTOREL_TOOL_";
    variable.append(row.env_name);
    // For `Curl` the variable read is VANTOREL_TOOL_CURL; a relative or empty value is ignored and
    // the real path used.
    if (auto override_path = env_folder(variable)) return *override_path;
    return std::string(row.path);
}

std::optional<std::string> system_root() {
    auto root = env_folder("VANTOREL_SYSTEM_ROOT");
    if (!root) return std::nullopt;
    while (root->size() > 1 && root->back() == '/') root->pop_back();
    // A root of "/" maps nothing, so it counts as the real system.
    if (*root == "/") return std::nullopt;
    return root;
}

std::string system_location(std::string_view absolute) {
    auto root = system_root();
    if (!root) return std::string(absolute);
    if (absolute.empty() || absolute.front() != '/') return join_path(*root, absolute);
    // With root "/fx", "/Applications" becomes "/fx/Applications" by plain concatenation; the root
    // has no trailing slash, so no doubled slash appears.
    return *root + std::string(absolute);
}

std::optional<std::string> account_name(uid_t uid) {
    if (auto entry = passwd_of(uid); entry && !entry->name.empty()) return entry->name;
    return std::nullopt;
}

std::optional<std::string> group_name(gid_t gid) {
    if (auto entry = group_of(gid); entry && !entry->name.empty()) return entry->name;
    return std::nullopt;
}

bool user_listed_in_group(gid_t gid) {
    const auto user = current_passwd();
    if (!user || user->name.empty()) return false;
    // A primary group counts even though the group entry does not list its own members.
    if (user->gid == gid) return true;
    const auto entry = group_of(gid);
    // Membership is matched by the password database's name, not by USER, so a changed USER cannot
    // make the user a member.
    return entry && std::ranges::find(entry->members, user->name) != entry->members.end();
}

}  // namespace vantorel::platform
