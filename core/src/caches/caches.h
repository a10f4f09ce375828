#pragma once

// The System Caches listing: the caches, logs and crash reports of the user and of the system,
// by group, each with its owner, its size, whether removing it needs the administrator and
// whether it is suggested.
//
// Safety rules (stated again where candidates are pushed, in caches.cpp):
//  - every offered path passes the path guard (scope "automated"), and symbolic links are
//    never offered;
//  - caches that the system or an account service needs (`kCacheKeepList`) and this
//    application's own are never offered;
//  - a sandboxed application's caches folder itself is never a removal path, only what it holds;
//  - nothing is removed here: the page hands chosen paths to the one removal executor.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/progress.h"
#include "caches/installed.h"
#include "fsutil/guard.h"

namespace vantorel::caches {

/// The groups, in the order the result lists their summaries.
enum class CacheGroup : std::uint8_t {
    AppCaches,
    MacosCaches,
    SandboxCaches,
    Logs,
    CrashReports,
    SystemCaches,
};
inline constexpr std::size_t kCacheGroupCount = 6;

/// "app-caches", "macos-caches", "sandbox-caches", "logs", "crash-reports", "system-caches".
[[nodiscard]] std::string_view group_text(CacheGroup group);

/// Caches that the system or an account service needs; never offered.
inline constexpr std::array<std::string_view, 22> kCacheKeepList{
    "JetBrains",
    "com.apple.HomeKit",
    "com.apple.homed",
    "CloudKit",
    "com.apple.cloudkit*",
    "com.apple.akd",
    "FamilyCircle",
    "familycircled",
    "com.apple.Family*",
    "com.apple.findmy*",
    "com.apple.passd",
    "PassKit",
    "com.apple.Safari.SafeBrowsing",
    "com.apple.bird",
    "com.apple.cloudd",
    "com.apple.icloud*",
    "com.apple.iCloudNotificationAgent",
    "com.apple.accountsd",
    "com.apple.amsaccountsd",
    "com.apple.appleaccountd",
    "com.apple.containermanagerd",
    "com.apple.nsurlsessiond",
};

/// This application's own cache names; never offered.
inline constexpr std::array<std::string_view, 2> kOwnCacheNames{"com.vantorel.mac", "vantorel"};

/// One measured path of an item.
struct PathBytes {
    std::string path;
    std::uint64_t bytes = 0;

    bool operator==(const PathBytes&) const = default;
};

/// One row of the result.
struct CacheItem {
    /// The candidate's path, as text.
    std::string path;
    /// Its display text, else its owner's display name.
    std::string name;
    /// The folder or file name, or a container's owner id.
    std::string owner;
    CacheGroup group = CacheGroup::AppCaches;
    /// The sum of the measured bytes of its removal paths.
    std::uint64_t bytes = 0;
    std::optional<std::string> modified_at;
    /// The removal paths holding at least one file or folder, with their bytes.
    std::vector<PathBytes> removal_paths;
    std::optional<std::string> app_name;
    bool is_owner_running = false;
    bool needs_admin = false;
    bool suggested = false;
};

struct CacheGroupSummary {
    CacheGroup group = CacheGroup::AppCaches;
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    /// Folders of the group that exist but could not be listed.
    std::uint64_t unreadable = 0;
};

struct CachesScanResult {
    /// Largest first; equal sizes keep the listing order.
    std::vector<CacheItem> items;
    /// One per group, in `CacheGroup` order, empty ones too.
    std::array<CacheGroupSummary, kCacheGroupCount> groups{};
    std::uint64_t total_bytes = 0;
    std::uint64_t suggested_bytes = 0;
    std::uint64_t unreadable = 0;
};

/// Where `list_caches` looks, all placed on this system already.
struct CacheRoots {
    /// The home folder; "Library/Logs", "Library/Containers" and
    /// "Library/Logs/DiagnosticReports" are read below it.
    std::string home;
    /// The folder that stands for the home folder's "Library/Caches".
    std::string user_caches;
    /// "/Library/Caches" and "/Library/Logs/DiagnosticReports", through the system location
    /// layer.
    std::string system_caches;
    std::string system_reports;
};

/// The roots for the home folder `home` on this system.
[[nodiscard]] CacheRoots cache_roots(std::string_view home);

/// What `list_caches` works with besides its roots.
struct CacheInputs {
    /// Names in the user caches that other views measure (matched with `matches_name_pattern`).
    std::vector<std::string> skip_names;
    InstalledAppIndex index;
    /// The executable paths of the running processes.
    std::vector<std::string> running;
};

/// The display text of a crash report named `name`; `is_folder` when it is a directory
/// (following links): "{} reports"; else the text before the first "_" or "-" (not the first
/// character) that a date YYYY-MM-DD follows; else the name's stem.
[[nodiscard]] std::string crash_report_display(std::string_view name, bool is_folder);

/// Lists, measures and sorts the caches. Fails only as "cancelled" ("Cancelled"), tested after
/// the user caches, after the sandbox caches, before and after measuring.
[[nodiscard]] Result<CachesScanResult> list_caches(const CacheRoots& roots,
                                                   const CacheInputs& inputs,
                                                   const fsutil::SafetyContext& safety,
                                                   const ProgressHandle& progress);

}  // namespace vantorel::caches
