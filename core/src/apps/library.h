#pragma once

// The folders of the user's and the system's Library where applications keep their files,
// the entries found there as identifier candidates, and the small facts about them that the
// related-files listing and the leftovers scan share.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/identity.h"
#include "base/removal.h"

namespace vantorel::apps {

/// What a Library item is, by the location it was found in.
enum class LeftoverKind : std::uint8_t {
    SupportFiles = 0,
    Caches = 1,
    Preferences = 2,
    Container = 3,
    GroupContainer = 4,
    SavedState = 5,
    Logs = 6,
    WebData = 7,
    Cookies = 8,
    LaunchAgent = 9,
    LaunchDaemon = 10,
    HelperTool = 11,
    AppScripts = 12,
};

/// The wire text of a kind ("support-files", ...).
[[nodiscard]] std::string_view leftover_kind_text(LeftoverKind kind);

/// Which directory entries a location takes, judged without following links (a link is
/// never taken).
enum class EntryType : std::uint8_t { FolderOrFile = 0, FolderOnly = 1, FileOnly = 2 };

/// One location of a Library.
struct LibraryLocation {
    /// An ending every entry name must have (case-sensitive); removed from the candidate.
    std::optional<std::string_view> suffix;
    /// The folder below the Library root.
    std::string_view folder;
    LeftoverKind kind;
    NameRule name_rule;
    EntryType entry_type;
    /// A trailing host identifier (a UUID or 12 hex digits) is removed from the candidate.
    bool by_host;
};

/// The 13 locations of the user's Library, in the order listed.
inline constexpr std::array<LibraryLocation, 13> kUserLibraryLocations{{
    {std::nullopt, "Application Support", LeftoverKind::SupportFiles, NameRule::IdOrName,
     EntryType::FolderOrFile, false},
    {std::nullopt, "Caches", LeftoverKind::Caches, NameRule::IdOrName, EntryType::FolderOrFile,
     false},
    {".plist", "Preferences", LeftoverKind::Preferences, NameRule::IdOnly, EntryType::FileOnly,
     false},
    {".plist", "Preferences/ByHost", LeftoverKind::Preferences, NameRule::IdOnly,
     EntryType::FileOnly, true},
    {std::nullopt, "Containers", LeftoverKind::Container, NameRule::IdOnly, EntryType::FolderOnly,
     false},
    {std::nullopt, "Group Containers", LeftoverKind::GroupContainer, NameRule::IdComponent,
     EntryType::FolderOnly, false},
    {".savedState", "Saved Application State", LeftoverKind::SavedState, NameRule::IdOnly,
     EntryType::FolderOnly, false},
    {std::nullopt, "Logs", LeftoverKind::Logs, NameRule::IdOrName, EntryType::FolderOrFile, false},
    {std::nullopt, "HTTPStorages", LeftoverKind::WebData, NameRule::IdOnly, EntryType::FolderOrFile,
     false},
    {std::nullopt, "WebKit", LeftoverKind::WebData, NameRule::IdOnly, EntryType::FolderOnly, false},
    {".binarycookies", "Cookies", LeftoverKind::Cookies, NameRule::IdOnly, EntryType::FileOnly,
     false},
    {".plist", "LaunchAgents", LeftoverKind::LaunchAgent, NameRule::IdOnly, EntryType::FileOnly,
     false},
    {std::nullopt, "Application Scripts", LeftoverKind::AppScripts, NameRule::IdComponent,
     EntryType::FolderOnly, false},
}};

/// The 6 locations of the system Library, in the order listed.
inline constexpr std::array<LibraryLocation, 6> kSystemLibraryLocations{{
    {std::nullopt, "Application Support", LeftoverKind::SupportFiles, NameRule::IdOrName,
     EntryType::FolderOrFile, false},
    {std::nullopt, "Caches", LeftoverKind::Caches, NameRule::IdOrName, EntryType::FolderOrFile,
     false},
    {".plist", "Preferences", LeftoverKind::Preferences, NameRule::IdOnly, EntryType::FileOnly,
     false},
    {".plist", "LaunchAgents", LeftoverKind::LaunchAgent, NameRule::IdOnly, EntryType::FileOnly,
     false},
    {".plist", "LaunchDaemons", LeftoverKind::LaunchDaemon, NameRule::IdOnly, EntryType::FileOnly,
     false},
    {std::nullopt, "PrivilegedHelperTools", LeftoverKind::HelperTool, NameRule::IdOnly,
     EntryType::FileOnly, false},
}};

/// The 38 names that belong to the operating system wherever they appear as a Library entry.
inline constexpr std::array<std::string_view, 38> kAppleFolderNames{
    "AddressBook",
    "Animoji",
    "App Store",
    "AskPermission",
    "Assistant",
    "CallHistoryDB",
    "CallHistoryTransactions",
    "CloudDocs",
    "CloudKit",
    "CoreParsec",
    "CrashReporter",
    "DiagnosticReports",
    "DifferentialPrivacy",
    "DiskImages",
    "Dock",
    "FaceTime",
    "FamilyCircle",
    "FileProvider",
    "GameKit",
    "GeoServices",
    "iCloud",
    "Instruments",
    "IntelligenceFlow",
    "Knowledge",
    "MobileSync",
    "Music",
    "PassKit",
    "SESStorage",
    "SiriTTS",
    "SyncServices",
    "Ubiquity",
    "askpermissiond",
    "familycircled",
    "homeenergyd",
    "icdd",
    "locationaccessstored",
    "mbuseragent",
    "networkserviceproxy",
};

/// One entry found in a location.
struct LibraryEntry {
    /// Root, folder and file name (bytes).
    std::string path;
    /// The file name, suffix included, as text (invalid UTF-8 replaced).
    std::string file_name;
    /// The identifier candidate made from the name; never empty.
    std::string candidate;
    bool in_system_library = false;
    NameRule name_rule = NameRule::IdOrName;
    LeftoverKind kind = LeftoverKind::SupportFiles;
    bool operator==(const LibraryEntry&) const = default;
};

/// The entries of every location, user rows then system rows, each row in directory order.
/// Callers pass the home's "Library" and the system layer's "/Library". A missing or
/// unreadable folder gives nothing; an entry that cannot be examined is skipped.
[[nodiscard]] std::vector<LibraryEntry> library_support_entries(std::string_view user_library,
                                                                std::string_view system_library);

/// The 19 searched folders as the page shows them: "~/" + the rest for a folder under `home`,
/// else the whole path.
[[nodiscard]] std::vector<std::string> checked_folder_labels(std::string_view user_library,
                                                             std::string_view system_library,
                                                             std::string_view home);

/// True for names that belong to the operating system ("com.apple.*", "*.com.apple.*",
/// "is.workflow*", and `kAppleFolderNames` with ASCII case ignored).
[[nodiscard]] bool is_apple_owned_name(std::string_view text);

/// The absolute program a launch job's property list starts ("Program", else the first of
/// "ProgramArguments"), or nothing.
[[nodiscard]] std::optional<std::string> launch_job_program(std::string_view plist_path);

/// For a launch agent or daemon whose program no longer exists, that program's path. A program
/// under "/Volumes" never counts as missing, and only ENOENT and ENOTDIR make a program
/// missing: a program that exists but cannot be examined (a folder on its way the user may not
/// enter) is not reported.
[[nodiscard]] std::optional<std::string> missing_launch_program(const LibraryEntry& entry);

/// Five "-"-separated groups of 8, 4, 4, 4 and 12 hexadecimal digits.
[[nodiscard]] bool is_uuid(std::string_view text);

/// "delete" for caches, saved state and logs; "trash" for the other kinds.
[[nodiscard]] RemovalMethod removal_method_for_kind(LeftoverKind kind);

}  // namespace vantorel::apps
