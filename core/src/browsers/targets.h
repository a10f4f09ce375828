#pragma once

// Finding a browser's profiles and the folders that make up its cleanable caches. Everything
// here only reads the file system: metadata, directory listings, and the two files that name
// profiles ("Local State" of the Chromium family, "profiles.ini" of the Firefox family).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browsers/table.h"

namespace vantorel::browsers {

/// One profile of a browser.
struct BrowserProfile {
    /// The profile's folder name, its bytes; empty for a Chromium browser that keeps its only
    /// profile directly in its data folder.
    std::string id;
    /// Shown to the user.
    std::string name;

    bool operator==(const BrowserProfile&) const = default;
};

/// One cache target before it is measured.
struct TargetPaths {
    BrowserTargetKind kind = BrowserTargetKind::PageCache;
    /// The profile the target belongs to; nothing for a target of the whole browser.
    std::optional<std::string> profile;
    /// The candidates that exist (a dangling symbolic link counts), in candidate order.
    std::vector<std::string> paths;

    bool operator==(const TargetPaths&) const = default;
};

/// A browser's profiles and targets as found on disk.
struct BrowserListing {
    /// In discovery order.
    std::vector<BrowserProfile> profiles;
    /// Per profile in profile order, then the targets of the whole browser.
    std::vector<TargetPaths> targets;
    const BrowserDef* def = nullptr;
    /// False when some folder of the browser exists but could not be read (or, for the
    /// Chromium family, its "Local State" was refused).
    bool readable = true;
};

/// The listing of `def` under `roots`, or nothing when none of the folders that mark the
/// browser as present exists. Never fails: unreadable folders and files only clear `readable`
/// and leave profile names to their fallbacks.
[[nodiscard]] std::optional<BrowserListing> scan_browser_targets(const BrowserRoots& roots,
                                                                 const BrowserDef& def);

/// The file name of `path` when it is a directory (following links) named "Default", "Guest
/// Profile", "System Profile" or "Profile " followed by ASCII digits only; nothing otherwise.
[[nodiscard]] std::optional<std::string> chromium_profile_folder(const std::string& path);

/// Whether the profile folder name `a` sorts before `b`: "Default", then "Profile N" by the
/// number N (unsigned 32-bit), then every other name by bytes.
[[nodiscard]] bool profile_order(std::string_view a, std::string_view b);

/// Stable sort of `names` by `profile_order`.
void sort_browser_profiles(std::vector<std::string>& names);

/// A target of `kind` for `profile` holding the `candidates` that exist, in order.
[[nodiscard]] TargetPaths make_target_paths(BrowserTargetKind kind,
                                            std::optional<std::string> profile,
                                            const std::vector<std::string>& candidates);

/// The profile names a Chromium browser's "Local State" file gives, by profile folder name.
struct ChromiumNames {
    std::map<std::string, std::string> names;
    /// True when the file exists but reading it was refused.
    bool refused = false;
};

/// Reads "Local State" at `path`: the trimmed, non-empty "name" of every member of
/// /profile/info_cache. A missing file or text that is not UTF-8 or not JSON gives no names.
[[nodiscard]] ChromiumNames read_chromium_profile_names(const std::string& path);

/// The profile names that the text of a "profiles.ini" gives, by the folder name of each
/// section's Path (the text after its last "/").
[[nodiscard]] std::map<std::string, std::string> parse_profiles_ini(std::string_view text);

/// `parse_profiles_ini` of the file at `path`; no names when it cannot be read.
[[nodiscard]] std::map<std::string, std::string> read_firefox_profile_names(
    const std::string& path);

}  // namespace vantorel::browsers
