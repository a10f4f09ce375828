#pragma once

// Who owns a cache: the index of installed applications the caches listing looks names up
// in, the words that turn a reverse-domain name into a readable one when no application
// claims it, which names belong to the system, and whether an owner is running.
//
// Case is compared everywhere here after full Unicode lower-casing.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantorel::caches {

/// One application bundle found in the Applications folders.
struct IndexedApp {
    /// CFBundleIdentifier as its Info.plist writes it (case kept).
    std::string bundle_id;
    /// The bundle's file name without its extension, as text (invalid UTF-8 replaced).
    std::string name;
    /// The bundle folder.
    std::string path;

    bool operator==(const IndexedApp&) const = default;
};

/// The applications by lower-cased bundle id and by lower-cased name; when two give the same
/// key the first inserted stays.
struct InstalledAppIndex {
    std::unordered_map<std::string, IndexedApp> by_id;
    std::unordered_map<std::string, IndexedApp> by_name;
};

/// What a cache is called on the page and which application, if any, owns it.
struct CacheOwner {
    std::string display;
    std::optional<IndexedApp> app;

    bool operator==(const CacheOwner&) const = default;
};

/// First pieces that mark a reverse-domain name.
inline constexpr std::array<std::string_view, 25> kDomainRootWords{
    "com", "org", "net", "io", "dev", "app", "ai",  "co",   "me", "us",      "eu",  "de", "uk",
    "fr",  "it",  "nl",  "tv", "so",  "sh",  "xyz", "info", "cc", "company", "edu", "gov"};

/// Pieces that say nothing about an application and are passed over.
inline constexpr std::array<std::string_view, 8> kGenericNameWords{
    "app", "mac", "osx", "main", "macos", "client", "desktop", "application"};

/// A piece naming a helper process and the word shown for it.
struct RoleWord {
    std::string_view word;
    std::string_view display;
};
inline constexpr std::array<RoleWord, 9> kRoleWords{{
    {"shipit", "updater"},
    {"update", "updater"},
    {"updater", "updater"},
    {"helper", "helper"},
    {"agent", "agent"},
    {"daemon", "service"},
    {"service", "service"},
    {"launcher", "launcher"},
    {"installer", "installer"},
}};

/// Pieces naming a kind of storage rather than an application.
inline constexpr std::array<std::string_view, 7> kStorageWords{
    "db", "data", "store", "cache", "caches", "storage", "default"};

/// The patterns of names that belong to the system (see `matches_name_pattern`).
inline constexpr std::array<std::string_view, 8> kAppleCacheNames{
    "com.apple.*", "AMSDataMigratorTool", "Animoji",  "askpermissiond",
    "GameKit",     "GeoServices",         "Metadata", "SiriTTS"};

/// The Applications folders searched, in order; absolute ones are read through the system
/// location layer, the relative one below the home folder.
inline constexpr std::array<std::string_view, 5> kApplicationFolders{
    "/Applications", "/Applications/Utilities", "Applications", "/System/Applications",
    "/System/Applications/Utilities"};

/// Full Unicode lower-casing of `text`.
[[nodiscard]] std::string lower_text(std::string_view text);

/// Both lower-cased: a pattern ending in "*" matches every name beginning with the text before
/// it (that text included); any other pattern matches only the equal name.
[[nodiscard]] bool matches_name_pattern(std::string_view name, std::string_view pattern);

/// The bundles of the Applications folders below `home`, read in parallel (Info.plist with a
/// string CFBundleIdentifier; anything else is left out), inserted in folder order. Never
/// fails.
[[nodiscard]] InstalledAppIndex installed_app_index(std::string_view home);

/// `installed_app_index` over the given folders (already placed), for tests and the benchmark.
[[nodiscard]] InstalledAppIndex index_app_folders(std::span<const std::string> folders);

/// The application stored under the lower-cased `key`, or nothing.
[[nodiscard]] const IndexedApp* installed_app_lookup(
    const std::unordered_map<std::string, IndexedApp>& map, std::string_view key);

/// The owner of the cache `name`: a bundle id, a shorter bundle id followed by helper words, an
/// application's name, else a display name made from the words of the name. Never fails.
[[nodiscard]] CacheOwner cache_owner(std::string_view name, const InstalledAppIndex& index);

/// The name matches one of `kAppleCacheNames`.
[[nodiscard]] bool is_apple_cache_name(std::string_view name);

/// One of `running` begins with "{app_path}/Contents/MacOS/", `app_path` taken in the form the
/// process list names the programs run through it (`platform::running_program_path`: a bundle
/// that is a link runs when its target's program runs).
[[nodiscard]] bool is_owner_running(std::span<const std::string> running,
                                    std::string_view app_path);

/// The display word of the lower-cased `word` in `kRoleWords`, or nothing.
[[nodiscard]] std::optional<std::string_view> role_word(std::string_view word);

/// `word` with its first character replaced by its full upper-case mapping; "" stays "".
[[nodiscard]] std::string capitalize_first(std::string_view word);

}  // namespace vantorel::caches
