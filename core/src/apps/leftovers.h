#pragma once

// Leftovers: the Library files of applications that are no longer installed. Entries of the
// Library locations become candidates when no installed application claims them; candidates
// are grouped under the name of the application they belonged to, measured, pruned of groups
// whose application is still in use somewhere, and finished into the records the page shows,
// each item with a reason and a confidence.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/identity.h"
#include "apps/library.h"
#include "base/error.h"
#include "base/progress.h"
#include "base/removal.h"
#include "fsutil/guard.h"

namespace vantorel::apps {

// ---------------------------------------------------------------------------------------
// Records

/// One leftover while the scan runs.
struct LeftoverCandidate {
    /// Last change, whole Unix seconds; nothing until the scan has measured the candidate.
    std::optional<std::int64_t> modified;
    LibraryEntry entry;
    /// The group identifier it was grouped by; nothing when it joined by a folder or file name.
    std::optional<std::string> identifier;
    /// For a launch agent or daemon whose program is gone: that program.
    std::optional<std::string> missing_program;
    /// Allocated size; 0 until measured.
    std::uint64_t bytes = 0;
    /// True when it joined its group by a folder or file name rather than an identifier.
    bool named_after = false;
    bool operator==(const LeftoverCandidate&) const = default;
};

/// The leftovers of one application while the scan runs.
struct CandidateGroup {
    /// Unique among the groups of one scan ("notes", "notes-2").
    std::string id;
    /// `compact_name_key` of the name the group was made with; groups merge by it.
    std::string key;
    std::string app_name;
    std::vector<LeftoverCandidate> items;
    /// The application's bundle identifier when known.
    std::optional<std::string> identifier;
    /// An installed application has the same vendor (first two identifier parts).
    bool shared_vendor = false;
    /// An installed application has the group's name or a related identifier.
    bool related_installed = false;
    bool operator==(const CandidateGroup&) const = default;
};

enum class LeftoverConfidence : std::uint8_t { High = 0, Medium = 1 };

/// "high" or "medium".
[[nodiscard]] std::string_view leftover_confidence_text(LeftoverConfidence confidence);

/// One leftover as the page receives it.
struct LeftoverItem {
    /// The path, its bytes as they are.
    std::string path;
    /// The entry's file name.
    std::string name;
    LeftoverKind kind = LeftoverKind::SupportFiles;
    std::uint64_t bytes = 0;
    /// RFC 3339, or nothing when unknown.
    std::optional<std::string> modified_at;
    LeftoverConfidence confidence = LeftoverConfidence::High;
    /// The explanation shown to the user.
    std::string reason;
    RemovalMethod removal = RemovalMethod::Trash;
    /// True for entries of the system Library.
    bool needs_admin = false;
    bool operator==(const LeftoverItem&) const = default;
};

/// The leftovers of one application as the page receives them.
struct LeftoverGroup {
    std::string id;
    std::string app_name;
    std::optional<std::string> identifier;
    /// Medium when every item is medium.
    LeftoverConfidence confidence = LeftoverConfidence::High;
    /// Sum of the items' bytes.
    std::uint64_t bytes = 0;
    std::vector<LeftoverItem> items;
    bool operator==(const LeftoverGroup&) const = default;
};

/// The answer of one scan.
struct LeftoversScan {
    std::vector<LeftoverGroup> groups;
    std::uint64_t total_bytes = 0;
    std::uint64_t item_count = 0;
    /// The 19 Library folders looked at, as `checked_folder_labels` gives them.
    std::vector<std::string> checked_folders;
    std::uint64_t installed_apps = 0;
};

/// Everything `scan_leftovers` works from.
struct LeftoverScanInputs {
    std::string home;
    std::string user_library;
    std::string system_library;
    std::vector<LibraryApp> installed;
    fsutil::SafetyContext context;
    /// Wall-clock time, whole Unix seconds.
    std::int64_t now = 0;
};

/// One answer line of the metadata search: where a bundle lies and its identifier.
struct SpotlightHit {
    std::string path;
    std::string identifier;
    bool operator==(const SpotlightHit&) const = default;
};

// ---------------------------------------------------------------------------------------
// Tables

/// Identifier prefixes of frameworks, SDKs and services that many applications embed; an
/// entry named after one belongs to no single application.
inline constexpr std::array<std::string_view, 27> kFrameworkIdPrefixes{
    "com.amplitude",
    "com.braze",
    "com.bugsnag",
    "com.crashlytics",
    "com.datadoghq",
    "com.firebase",
    "com.google.firebase",
    "com.google.gmp",
    "com.instabug",
    "com.launchdarkly",
    "com.microsoft.appcenter",
    "com.mixpanel",
    "com.newrelic",
    "com.onesignal",
    "com.onevcat",
    "com.optimizely",
    "com.plausiblelabs",
    "com.posthog",
    "com.qtproject",
    "com.revenuecat",
    "com.segment",
    "io.branch",
    "io.fabric",
    "io.sentry",
    "io.statsig",
    "org.cups",
    "org.sparkle-project",
};

/// This application's own product word; its own files are never leftovers.
inline constexpr std::string_view kOwnProductWord = "vantorel";

/// A preference or support file changed within this many seconds shows the app in use.
inline constexpr std::int64_t kInUseWindowSeconds = 604800;

/// Identifiers per metadata search, and the time limit of one search in seconds.
inline constexpr std::size_t kSpotlightIdsPerQuery = 40;
inline constexpr std::uint64_t kSpotlightQuerySeconds = 15;

/// Where a found application bundle proves nothing (besides the home's Trash, which the
/// Trash layer places).
inline constexpr std::array<std::string_view, 4> kScratchFolders{
    "/private/var/folders", "/var/folders", "/private/tmp", "/tmp"};

/// Words that never name an application (compared in ASCII lower case).
inline constexpr std::array<std::string_view, 71> kNamingStopWords{
    "agent",         "app",      "application",   "apps",        "beta",
    "binarycookies", "bridge",   "cache",         "caches",      "cli",
    "client",        "core",     "daemon",        "data",        "default",
    "desktop",       "devtools", "electron",      "extension",   "extensions",
    "flutter",       "gateway",  "group",         "groups",      "helper",
    "helpers",       "host",     "installations", "installer",   "ipn",
    "item",          "launcher", "local",         "login",       "mac",
    "macos",         "macsys",   "main",          "measurement", "monitor",
    "notifications", "osx",      "player",        "plist",       "plugin",
    "plugins",       "pro",      "prod",          "proxy",       "quicklook",
    "release",       "runtime",  "savedstate",    "server",      "service",
    "services",      "settings", "share",         "shared",      "shipit",
    "stable",        "storage",  "sync",          "update",      "updater",
    "web",           "widget",   "widgets",       "worker",      "x",
    "xpc",
};

/// Endings of helper identifiers that are removed to reach the application's own identifier
/// (compared in ASCII lower case).
inline constexpr std::array<std::string_view, 15> kRoleSuffixes{
    ".agent",     ".daemon",      ".extension",     ".helper", "-helper",
    ".installer", ".launchagent", ".notifications", ".share",  ".shared",
    ".shipit",    ".update",      ".updater",       ".widget", ".widgets",
};

/// Short words that are names on their own, written in capitals.
inline constexpr std::array<std::string_view, 9> kShortNameTokens{"ai",  "lm",  "ui",  "cua", "ide",
                                                                  "obs", "sdk", "vlc", "vpn"};

/// Vendors whose identifiers many unrelated applications share (ASCII case ignored).
inline constexpr std::array<std::string_view, 4> kPlatformVendorPrefixes{
    "com.github", "org.chromium", "com.electron", "com.todesktop"};

/// A known identifier prefix and the name users know the application by.
struct KnownAppId {
    std::string_view prefix;
    std::string_view name;
};

/// Looked up by word-boundary prefix; the longest matching prefix wins.
inline constexpr std::array<KnownAppId, 76> kKnownAppIds{{
    {"ai.elementlabs.lmstudio", "LM Studio"},
    {"app.zen-browser.zen", "Zen Browser"},
    {"com.1password.1password", "1Password"},
    {"com.adobe.acc", "Adobe Creative Cloud"},
    {"com.adobe.AdobeCreativeCloud", "Adobe Creative Cloud"},
    {"com.adobe.ccxprocess", "Adobe Creative Cloud"},
    {"com.agilebits.onepassword7", "1Password 7"},
    {"com.amazon.Kindle", "Kindle"},
    {"com.amazon.Lassen", "Kindle"},
    {"com.anthropic.claudefordesktop", "Claude"},
    {"com.appflowy.appflowy.flutter", "AppFlowy"},
    {"com.blackmagic-design.DaVinciResolve", "DaVinci Resolve"},
    {"com.bohemiancoding.sketch3", "Sketch"},
    {"com.brave.Browser", "Brave Browser"},
    {"com.culturedcode.ThingsMac", "Things 3"},
    {"com.docker.docker", "Docker"},
    {"com.electron.dockerdesktop", "Docker"},
    {"com.epicgames.EpicGamesLauncher", "Epic Games Launcher"},
    {"com.expressvpn.ExpressVPN", "ExpressVPN"},
    {"com.figma.Desktop", "Figma"},
    {"com.getdropbox.dropbox", "Dropbox"},
    {"com.github.GitHubClient", "GitHub Desktop"},
    {"com.google.Chrome", "Google Chrome"},
    {"com.google.GoogleUpdater", "Google Updater"},
    {"com.google.Keystone", "Google Software Update"},
    {"com.hnc.Discord", "Discord"},
    {"com.lemon.lvoverseas", "CapCut"},
    {"com.logi.optionsplus", "Logi Options+"},
    {"com.microsoft.edgemac", "Microsoft Edge"},
    {"com.microsoft.Excel", "Microsoft Excel"},
    {"com.microsoft.OneDrive", "OneDrive"},
    {"com.microsoft.onenote.mac", "OneNote"},
    {"com.microsoft.Outlook", "Microsoft Outlook"},
    {"com.microsoft.Powerpoint", "Microsoft PowerPoint"},
    {"com.microsoft.teams", "Microsoft Teams classic"},
    {"com.microsoft.teams2", "Microsoft Teams"},
    {"com.microsoft.VSCode", "Visual Studio Code"},
    {"com.microsoft.Word", "Microsoft Word"},
    {"com.nordvpn", "NordVPN"},
    {"com.obsproject.obs-studio", "OBS"},
    {"com.openai.atlas", "ChatGPT Atlas"},
    {"com.openai.chat", "ChatGPT"},
    {"com.operasoftware.Opera", "Opera"},
    {"com.panic.Transmit", "Transmit"},
    {"com.parallels", "Parallels Desktop"},
    {"com.pixelmatorteam.pixelmator.x", "Pixelmator Pro"},
    {"com.postmanlabs.mac", "Postman"},
    {"com.protonvpn.mac", "Proton VPN"},
    {"com.seriflabs.affinitydesigner2", "Affinity Designer 2"},
    {"com.sigmaos.sigmaos", "SigmaOS"},
    {"com.skype.skype", "Skype"},
    {"com.spotify.client", "Spotify"},
    {"com.sublimetext.4", "Sublime Text"},
    {"com.tdesktop.Telegram", "Telegram"},
    {"com.tinyapp.TablePlus", "TablePlus"},
    {"com.tinyspeck.slackmacgap", "Slack"},
    {"com.todesktop.230313mzl4w4u92", "Cursor"},
    {"com.valvesoftware.steam", "Steam"},
    {"com.vivaldi.Vivaldi", "Vivaldi"},
    {"com.vmware.fusion", "VMware Fusion"},
    {"company.thebrowser.Browser", "Arc"},
    {"dev.reactnative.devtools", "React Native DevTools"},
    {"fr.handbrake.HandBrake", "HandBrake"},
    {"io.tailscale.ipn", "Tailscale"},
    {"md.obsidian", "Obsidian"},
    {"net.whatsapp.WhatsApp", "WhatsApp"},
    {"notion.id", "Notion"},
    {"org.blenderfoundation.blender", "Blender"},
    {"org.chromium.chromoting", "Chrome Remote Desktop"},
    {"org.mozilla.firefox", "Firefox"},
    {"org.mozilla.nightly", "Firefox Nightly"},
    {"org.videolan.vlc", "VLC"},
    {"org.whispersystems.signal-desktop", "Signal"},
    {"pl.maketheweb.cleanshotx", "CleanShot X"},
    {"ru.keepcoder.Telegram", "Telegram"},
    {"us.zoom", "Zoom"},
}};

/// A folder name that some applications use instead of their identifier.
struct FolderAppName {
    std::string_view folder;
    std::string_view name;
    std::string_view bundle_id;
};

/// Matched with ASCII case ignored; the first row wins.
inline constexpr std::array<FolderAppName, 24> kFolderAppNames{{
    {"Arc", "Arc", "company.thebrowser.Browser"},
    {"BraveSoftware", "Brave Browser", "com.brave.Browser"},
    {"Code", "Visual Studio Code", "com.microsoft.VSCode"},
    {"Cursor", "Cursor", "com.todesktop.230313mzl4w4u92"},
    {"discord", "Discord", "com.hnc.Discord"},
    {"Docker Desktop", "Docker", "com.docker.docker"},
    {"Epic", "Epic Games Launcher", "com.epicgames.EpicGamesLauncher"},
    {"Dropbox", "Dropbox", "com.getdropbox.dropbox"},
    {"Figma", "Figma", "com.figma.Desktop"},
    {"Firefox", "Firefox", "org.mozilla.firefox"},
    {"LM Studio", "LM Studio", "ai.elementlabs.lmstudio"},
    {"Microsoft Teams", "Microsoft Teams classic", "com.microsoft.teams"},
    {"Notion", "Notion", "notion.id"},
    {"obsidian", "Obsidian", "md.obsidian"},
    {"Parallels", "Parallels Desktop", "com.parallels.desktop.console"},
    {"Postman", "Postman", "com.postmanlabs.mac"},
    {"Signal", "Signal", "org.whispersystems.signal-desktop"},
    {"Skype", "Skype", "com.skype.skype"},
    {"Slack", "Slack", "com.tinyspeck.slackmacgap"},
    {"Spotify", "Spotify", "com.spotify.client"},
    {"Steam", "Steam", "com.valvesoftware.steam"},
    {"Telegram Desktop", "Telegram", "com.tdesktop.Telegram"},
    {"WhatsApp", "WhatsApp", "net.whatsapp.WhatsApp"},
    {"zoom.us", "Zoom", "us.zoom.xos"},
}};

// ---------------------------------------------------------------------------------------
// Candidates and pruning

/// The entries, in order, that may be leftovers: not this application's own, no command-line
/// tool, framework or system name, allowed by the guard under "automated", and claimed by no
/// installed application (a launch job whose program is gone is kept even when claimed).
[[nodiscard]] std::vector<LibraryEntry> select_leftover_candidates(
    std::span<const LibraryEntry> entries, std::span<const LibraryApp> installed,
    const fsutil::SafetyContext& context);

/// The group's identifier, then its items' identifiers, each once (ASCII case ignored, the
/// first spelling kept).
[[nodiscard]] std::vector<std::string> group_identifiers(const CandidateGroup& group);

/// Keeps only the launch items whose program is gone (`missing_program`) of every group that
/// shows its application in use: a related installed application, a launch job whose
/// program exists outside the group, or an item changed within `kInUseWindowSeconds` of `now`.
void prune_groups_in_use(std::vector<CandidateGroup>& groups, std::int64_t now);

/// Removes groups with no items and groups of caches, logs and web data only.
void drop_regenerable_groups(std::vector<CandidateGroup>& groups);

/// The bundles the metadata search finds for the groups' identifiers, in the order reported,
/// batch after batch. Identifiers with characters other than letters, digits, ".", "-" and "_"
/// are never asked; a batch that cannot run or runs too long adds nothing, and so does one
/// that `cancel` (the job's flag) ended or kept from starting. Never fails.
[[nodiscard]] std::vector<SpotlightHit> spotlight_bundle_hits(
    std::span<const CandidateGroup> groups, const CancelFlag& cancel = {});

/// One line of the metadata search: "{path}  kMDItemCFBundleIdentifier = {id}", or nothing.
[[nodiscard]] std::optional<SpotlightHit> parse_mdfind_bundle_id(std::string_view line);

/// Keeps only the launch items of every group whose identifier the search found outside the
/// group's own folders, the home's Trash and the temporary folders; then removes the groups
/// left empty.
void prune_groups_found_by_spotlight(std::vector<CandidateGroup>& groups,
                                     std::span<const SpotlightHit> hits, std::string_view home);

// ---------------------------------------------------------------------------------------
// Naming and grouping

/// The candidates grouped under the applications they belonged to, in the order the groups
/// were made, with both flags set against `installed`.
[[nodiscard]] std::vector<CandidateGroup> group_leftovers_by_app(
    std::span<const LibraryEntry> candidates, std::span<const LibraryApp> installed);

/// Puts `candidate` into the first group of the same name and vendor, or into a new group.
void attach_to_group(std::vector<CandidateGroup>& groups, std::string_view display_name,
                     std::optional<std::string_view> known_identifier, LeftoverCandidate candidate);

/// The first two "."-separated parts ("com.example" of "com.example.app"); nothing without ".".
[[nodiscard]] std::optional<std::string> vendor_prefix(std::string_view identifier);

/// A display name made from an identifier ("com.acme.PhotoBooth-helper" gives "Photo Booth");
/// may be empty.
[[nodiscard]] std::string name_from_identifier(std::string_view identifier);

/// The display pieces of one word: split at case changes ("ExpressVPN" gives "Express" and
/// "VPN"), short known words in capitals, lower-case words with a capital first letter.
[[nodiscard]] std::vector<std::string> normalize_name_token(std::string_view word);

/// The groups as the page receives them: identifiers chosen, reasons and confidence set, items
/// largest first (equal sizes by path), groups largest first (equal sizes by name).
[[nodiscard]] std::vector<LeftoverGroup> finish_leftover_groups(
    const std::vector<CandidateGroup>& groups);

// ---------------------------------------------------------------------------------------
// The scan

/// The entry path of every item of every group, in group and item order.
[[nodiscard]] std::vector<std::string> collect_item_paths(std::span<const CandidateGroup> groups);

/// Lists, selects, groups, measures, dates, prunes and finishes. Fails only with
/// "cancelled", "Cancelled" (checked after selecting, after measuring and after the search).
[[nodiscard]] Result<LeftoversScan> scan_leftovers(const LeftoverScanInputs& inputs,
                                                   const ProgressHandle& progress);

/// `scan_leftovers` for the current user: the home folder ("/var/empty" without one), its
/// Library and the system's, the installed applications and the wall clock.
[[nodiscard]] Result<LeftoversScan> leftovers_scan_job(const ProgressHandle& progress);

}  // namespace vantorel::apps
