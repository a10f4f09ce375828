// The browsers: the tables, where each browser's folders lie on both layouts, profile discovery
// and naming for the three families on fixture trees, measuring the targets, telling whether a
// browser runs, and asking one to quit with fixture processes.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "browsers/scan.h"
#include "browsers/table.h"
#include "browsers/targets.h"
#include "platform/home_rows.h"
#include "platform/processes.h"
#include "process/runner.h"
#include "support/files.h"
#include "support/isolated_env.h"
#include "support/rerun.h"
#include "support/running.h"
#include "support/temp_dir.h"
#include "support/wait.h"

// FixtureProcess below passes this environment on to the programs it spawns.
extern char** environ;

namespace vantorel::browsers {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedEnv;
using testing::TempDir;
using Kind = BrowserTargetKind;

// A missing id is reported as a failure, but the result is still dereferenced, so callers pass
// only ids the table holds.
const BrowserDef& row(std::string_view id) {
    const BrowserDef* def = find_browser(id);
    EXPECT_NE(def, nullptr) << id;
    return *def;
}

// The macOS layout below a fixture home.
BrowserRoots mac_roots(const std::string& home) {
    // The XDG folders get their usual places under the fixture home, but on the macOS layout the
    // browsers are looked for under home/Library, where the two helpers below build paths.
    return {platform::HomeLayout::MacOS,
            {home, home + "/.cache", home + "/.local/share", home + "/.config"}};
}

std::string support(const std::string& home, std::string_view dir) {
    return home + "/Library/Application Support/" + std::string(dir);
}
std::string caches(const std::string& home, std::string_view dir) {
    return home + "/Library/Caches/" + std::string(dir);
}

std::vector<std::string> profile_ids(const BrowserListing& listing) {
    std::vector<std::string> ids;
    for (const auto& profile : listing.profiles) ids.push_back(profile.id);
    return ids;
}

// ---------------------------------------------------------------------------------------
// Tables

TEST(BrowserTable, RowsAndKinds) {
    // Every id is unique, and the table's first and last rows are fixed; the first row also
    // decides the first entry of browser_places below.
    std::set<std::string_view> ids;
    for (const BrowserDef& def : kBrowsers) EXPECT_TRUE(ids.insert(def.id).second) << def.id;
    EXPECT_EQ(kBrowsers.front().id, "chrome");
    EXPECT_EQ(kBrowsers.back().id, "safari");
    EXPECT_EQ(row("firefox").executable_name, "firefox");
    EXPECT_EQ(row("arc").support_dir, "Arc/User Data");
    std::set<std::string_view> texts;
    // Each kind's text is unique because it forms the last part of target ids such as
    // "chrome/Default/compiled-scripts".
    for (const TargetKindRow& kind : kTargetKinds) EXPECT_TRUE(texts.insert(kind.text).second);
    EXPECT_EQ(kind_row(Kind::Thumbnails).label, "Page thumbnails");
    EXPECT_EQ(kind_row(Kind::JumpListIcons).text, "jump-list-icons");
}

TEST(BrowserTable, LookupIsExact) {
    // Only an exact match counts: an id that merely starts like another is its own row, and other
    // letter case, a trailing space or an empty id find nothing.
    EXPECT_NE(find_browser("chrome-beta"), nullptr);
    EXPECT_EQ(find_browser("Chrome"), nullptr);
    EXPECT_EQ(find_browser("chrome "), nullptr);
    EXPECT_EQ(find_browser(""), nullptr);
}

TEST(BrowserFolders, BothLayouts) {
    const platform::HomeFolders folders{"/h", "/x/cache", "/x/data", "/x/config"};
    struct Case {
        std::string_view id;
        BrowserFolders xdg;
        BrowserFolders mac;
    };
    // Each case gives support, caches and extra for the XDG layout and then for macOS.
    // Chromium-family rows built for Linux use the config and cache folders with no extra folder,
    // Firefox keeps its data under the home's .mozilla, and an empty macOS support means only the
    // XDG layout is checked.
    const std::vector<Case> cases{
        {"chrome",
         {"/x/config/google-chrome", "/x/cache/google-chrome", ""},
         {"/h/Library/Application Support/Google/Chrome", "/h/Library/Caches/Google/Chrome", ""}},
        {"chrome-beta", {"/x/config/google-chrome-beta", "/x/cache/google-chrome-beta", ""}, {}},
        {"chromium", {"/x/config/chromium", "/x/cache/chromium", ""}, {}},
        {"brave",
         {"/x/config/BraveSoftware/Brave-Browser", "/x/cache/BraveSoftware/Brave-Browser", ""},
         {}},
        {"edge", {"/x/config/microsoft-edge", "/x/cache/microsoft-edge", ""}, {}},
        {"vivaldi", {"/x/config/vivaldi", "/x/cache/vivaldi", ""}, {}},
        {"opera", {"/x/config/opera", "/x/cache/opera", ""}, {}},
        {"firefox",
         {"/h/.mozilla/firefox", "/h/Library/Caches/Firefox", "/x/cache/mozilla/firefox"},
         {"/h/Library/Application Support/Firefox", "/h/Library/Caches/Firefox",
          "/h/Library/Caches/Firefox/Profiles"}},
        // No Linux build: the macOS layout on both.
        {"chrome-canary",
         {"/h/Library/Application Support/Google/Chrome Canary",
          "/h/Library/Caches/Google/Chrome Canary", ""},
         {}},
        {"arc",
         {"/h/Library/Application Support/Arc/User Data", "/h/Library/Caches/Arc/User Data", ""},
         {}},
        {"zen",
         {"/h/Library/Application Support/zen", "/h/Library/Caches/zen",
          "/h/Library/Caches/zen/Profiles"},
         {}},
        {"safari",
         {"/h/Library/Application Support/Safari", "/h/Library/Caches/com.apple.Safari",
          "/h/Library/Containers/com.apple.Safari/Data/Library/Caches"},
         {}},
    };
    for (const Case& c : cases) {
        const BrowserFolders xdg = browser_folders({platform::HomeLayout::Xdg, folders}, row(c.id));
        EXPECT_EQ(xdg.support, c.xdg.support) << c.id;
        EXPECT_EQ(xdg.caches, c.xdg.caches) << c.id;
        EXPECT_EQ(xdg.extra, c.xdg.extra) << c.id;
        // Rows whose macOS folders are left empty are checked on the XDG layout only.
        if (c.mac.support.empty()) continue;
        const BrowserFolders mac =
            browser_folders({platform::HomeLayout::MacOS, folders}, row(c.id));
        EXPECT_EQ(mac.support, c.mac.support) << c.id;
        EXPECT_EQ(mac.caches, c.mac.caches) << c.id;
        EXPECT_EQ(mac.extra, c.mac.extra) << c.id;
    }
}

// browser_places reads the XDG variables from the environment, so they are set inside IsolatedEnv;
// the places must contain no duplicates.
TEST(BrowserPlaces, EveryRowOnThisSystemOnce) {
    IsolatedEnv env;
    env.set("XDG_CACHE_HOME", "/x/cache");
    env.set("XDG_CONFIG_HOME", "/x/config");
    const auto places = browser_places("/h");
    const std::set<std::string> unique(places.begin(), places.end());
    EXPECT_EQ(unique.size(), places.size());
    for (std::string_view expected :
         {"/x/config/google-chrome", "/x/cache/google-chrome", "/x/cache/chromium",
          "/h/.mozilla/firefox", "/x/cache/mozilla/firefox", "/h/Library/Caches/com.apple.Safari",
          "/h/Library/Containers/com.apple.Safari/Data/Library/Caches",
          "/h/Library/Application Support/Arc/User Data"})
        EXPECT_TRUE(unique.contains(std::string(expected))) << expected;
    // The first place is the support folder of the table's first row, chrome.
    EXPECT_EQ(places.front(), "/x/config/google-chrome");
}

// ---------------------------------------------------------------------------------------
// Profile folders and their order

TEST(ChromiumProfileFolder, NamesThatAreProfiles) {
    // A folder is a profile only when its name is exactly Default, Guest Profile or System
    // Profile, or "Profile " followed by digits alone. A sign, a letter, a trailing space or other
    // letter case rules the name out, and a match returns the folder's name unchanged.
    TempDir dir;
    struct Case {
        std::string_view name;
        bool profile;
    };
    const std::vector<Case> cases{
        {"Default", true},    {"Guest Profile", true}, {"System Profile", true},
        {"Profile 1", true},  {"Profile 10", true},    {"Profile", false},
        {"Profile ", false},  {"Profile x1", false},   {"Profile +1", false},
        {"Default 2", false}, {"default", false},      {"Profile 1 ", false},
    };
    for (const Case& c : cases) {
        dir.mkdir(std::string(c.name));
        const auto got = chromium_profile_folder(dir.str() + "/" + std::string(c.name));
        EXPECT_EQ(got.has_value(), c.profile) << c.name;
        if (got) {
            EXPECT_EQ(*got, c.name);
        }
    }
    // A file, a missing path and a link to a folder.
    dir.write("file/Default", "");
    // A regular file with a profile's name is not a profile, and neither is a path that does not
    // exist.
    dir.write("Profile 7", "not a folder");
    EXPECT_FALSE(chromium_profile_folder(dir.str() + "/Profile 7"));
    EXPECT_FALSE(chromium_profile_folder(dir.str() + "/Profile 8"));
    // "linked" is no profile name, but "links/Profile 3" is a link to a folder and counts, under
    // the link's own name rather than its target's.
    fs::create_directory_symlink(dir / "Default", dir / "linked");
    dir.mkdir("links");
    fs::create_directory_symlink(dir / "Default", dir / "links/Profile 3");
    EXPECT_EQ(chromium_profile_folder(dir.str() + "/links/Profile 3"), "Profile 3");
}

TEST(ProfileOrder, RanksNumbersAndText) {
    // Default comes first, then "Profile N" ranked by value with an optional plus sign and leading
    // zeros allowed, up to 4294967295. Everything else follows, sorted by bytes. One more than
    // that limit, 4294967296, falls among the text names, after "Profile -1" because '-' sorts
    // before '4', and both come after "Profile " because the space sorts first.
    std::vector<std::string> names{"System Profile",     "Profile 10", "Guest Profile",
                                   "Profile 2",          "Default",    "Profile +3",
                                   "Profile 4294967296", "Profile ",   "Profile 4294967295",
                                   "Profile -1",         "Profile 02"};
    sort_browser_profiles(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Default", "Profile 2", "Profile 02", "Profile +3",
                                               "Profile 10", "Profile 4294967295", "Guest Profile",
                                               "Profile ", "Profile -1", "Profile 4294967296",
                                               "System Profile"}));
    EXPECT_TRUE(profile_order("Default", "Profile 1"));
    // "Profile 2" and "Profile 02" have equal keys, so neither is ordered first; in the sort above
    // they keep their input order.
    EXPECT_FALSE(profile_order("Profile 2", "Profile 02"));  // equal keys: neither first
    EXPECT_FALSE(profile_order("Profile 02", "Profile 2"));
}

TEST(ParseProfilesIni, Sections) {
    struct Case {
        std::string_view name;
        std::string_view text;
        std::map<std::string, std::string> names;
    };
    // Within each section, the last component of Path maps to Name. Keys are case-sensitive,
    // spaces around keys and values and a trailing CR are dropped, only the first '=' splits a
    // line, a repeated key keeps its last value, and a section missing either key gives nothing.
    // The last case also has no final newline.
    const std::vector<Case> cases{
        {"path with folder",
         "[Profile0]\nName=default-release\nIsRelative=1\nPath=Profiles/ab12.default-release\n",
         {{"ab12.default-release", "default-release"}}},
        {"path without slash, blanks and CRLF",
         "[P]\r\n  Name = Work  \r\nPath=xy.work\r\n",
         {{"xy.work", "Work"}}},
        {"name without path does not carry over",
         "[A]\nName=Lost\n[B]\nPath=Profiles/b.two\n[C]\nName=Three\nPath=c.three",
         {{"c.three", "Three"}}},
        {"second occurrence replaces", "[A]\nName=One\nName=Two\nPath=a/b/c.x\n", {{"c.x", "Two"}}},
        {"other letter case ignored", "[A]\nname=low\nPATH=p.q\nName=N\n", {}},
        {"value holding =", "[A]\nName=a=b\nPath=f\n", {{"f", "a=b"}}},
        {"no sections", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_profiles_ini(c.text), c.names) << c.name;
}

// ---------------------------------------------------------------------------------------
// Chromium family

TEST(ScanChromium, ProfilesUnderBothRootsNamedFromLocalState) {
    TempDir dir;
    const std::string home = dir.str();
    const std::string a = support(home, "Google/Chrome");
    const std::string b = caches(home, "Google/Chrome");
    // " Work " is trimmed to "Work", a blank name falls back to the folder name, and "Profile 9",
    // which has no folder, is not listed. A non-string name and a non-object entry are passed
    // over, while Guest Profile and System Profile get fixed names of their own.
    dir.write("Library/Application Support/Google/Chrome/Local State",
              R"({"profile":{"info_cache":{"Profile 1":{"name":"  Work  "},"Default":{"name":" "},
                 "Profile 9":{"name":"Gone"},"Guest Profile":{"name":7},"Bad":"x"}}})");
    // "Profile x1" exists under both roots but is no profile name, so it is not listed.
    for (std::string_view profile :
         {"Default", "Profile 1", "Profile 10", "Guest Profile", "System Profile", "Profile x1"}) {
        fs::create_directories(a + "/" + std::string(profile));
        fs::create_directories(b + "/" + std::string(profile));
    }
    dir.write("Library/Caches/Google/Chrome/Default/Cache/data_0", "x");
    dir.write("Library/Application Support/Google/Chrome/Default/GPUCache/data_1", "x");
    dir.write("Library/Application Support/Google/Chrome/Default/DawnWebGPUCache/x", "x");
    dir.write("Library/Application Support/Google/Chrome/ShaderCache/x", "x");
    dir.write("Library/Application Support/Google/Chrome/Crashpad/completed/r.dmp", "x");

    const auto listing = scan_browser_targets(mac_roots(home), row("chrome"));
    ASSERT_TRUE(listing);
    EXPECT_TRUE(listing->readable);
    EXPECT_EQ(listing->profiles,
              (std::vector<BrowserProfile>{{"Default", "Default"},
                                           {"Profile 1", "Work"},
                                           {"Profile 10", "Profile 10"},
                                           {"Guest Profile", "Guest"},
                                           {"System Profile", "Profile picker"}}));
    // Five profiles with five kinds each give 25 targets, followed by three whole-browser ones:
    // shaders, component downloads and sent crash reports.
    ASSERT_EQ(listing->targets.size(), 5u * 5 + 3);
    const std::vector<Kind> per_profile{Kind::PageCache, Kind::CompiledScripts, Kind::GpuShaders,
                                        Kind::ServiceWorkerStorage, Kind::ServiceWorkerScripts};
    // Targets are grouped by profile in profile order, with the same fixed order of kinds inside
    // each group.
    for (std::size_t i = 0; i < 25; ++i) {
        EXPECT_EQ(listing->targets[i].kind, per_profile[i % 5]);
        EXPECT_EQ(listing->targets[i].profile, listing->profiles[i / 5].id);
    }
    // The page cache is looked for under the Caches root and the GPU caches under the support
    // root. A path that does not exist is left out, so Default's page cache has just the one path.
    EXPECT_EQ(listing->targets[0].paths, (std::vector<std::string>{b + "/Default/Cache"}));
    EXPECT_EQ(listing->targets[2].paths,
              (std::vector<std::string>{a + "/Default/GPUCache", a + "/Default/DawnWebGPUCache"}));
    const TargetPaths& shaders = listing->targets[25];
    EXPECT_EQ(shaders.kind, Kind::GpuShaders);
    EXPECT_FALSE(shaders.profile);
    EXPECT_EQ(shaders.paths, (std::vector<std::string>{a + "/ShaderCache"}));
    EXPECT_EQ(listing->targets[26].kind, Kind::ComponentDownloads);
    // No component download folder exists, yet the target stays with no paths; empty targets are
    // dropped only when measured.
    EXPECT_TRUE(listing->targets[26].paths.empty());
    EXPECT_EQ(listing->targets[27].paths, (std::vector<std::string>{a + "/Crashpad/completed"}));
}

// A data folder holding Preferences but no profile folder is itself the one profile, with an empty
// id and the name Default. Its targets look directly under both roots.
TEST(ScanChromium, DataFolderWithOnlyPreferences) {
    TempDir dir;
    const std::string home = dir.str();
    dir.write("Library/Application Support/Chromium/Preferences", "{}");
    dir.write("Library/Application Support/Chromium/Cache/x", "x");
    dir.write("Library/Caches/Chromium/Cache/y", "y");
    const auto listing = scan_browser_targets(mac_roots(home), row("chromium"));
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->profiles, (std::vector<BrowserProfile>{{"", "Default"}}));
    // One profile with five kinds, plus the three whole-browser targets, gives 8.
    ASSERT_EQ(listing->targets.size(), 8u);
    EXPECT_EQ(listing->targets[0].profile, "");
    // The Caches root's path comes before the support root's.
    EXPECT_EQ(listing->targets[0].paths,
              (std::vector<std::string>{caches(home, "Chromium") + "/Cache",
                                        support(home, "Chromium") + "/Cache"}));
}

TEST(ScanChromium, PresenceAndLinks) {
    TempDir dir;
    const std::string home = dir.str();
    // Nothing of Edge: no listing.
    EXPECT_FALSE(scan_browser_targets(mac_roots(home), row("edge")));
    // Only the Caches folder of Brave: listed, candidates under the data folder simply missing.
    dir.mkdir("Library/Caches/BraveSoftware/Brave-Browser/Default/Cache");
    const auto brave = scan_browser_targets(mac_roots(home), row("brave"));
    ASSERT_TRUE(brave);
    EXPECT_EQ(profile_ids(*brave), (std::vector<std::string>{"Default"}));
    // Only the Caches root exists: Default is found there, and its page cache has just that one
    // path.
    EXPECT_EQ(brave->targets[0].paths.size(), 1u);
    // A data folder without profiles or Preferences: no profile, the three whole-browser targets.
    dir.mkdir("Library/Application Support/Vivaldi");
    const auto vivaldi = scan_browser_targets(mac_roots(home), row("vivaldi"));
    ASSERT_TRUE(vivaldi);
    EXPECT_TRUE(vivaldi->profiles.empty());
    // With no profile, only the three whole-browser targets remain.
    EXPECT_EQ(vivaldi->targets.size(), 3u);
    // A dangling link named Cache stays a path of the page cache.
    dir.mkdir("Library/Application Support/Google/Chrome/Default");
    // The link's target is missing, but the link itself is present and is listed as the path.
    fs::create_symlink(dir / "gone",
                       dir / "Library/Application Support/Google/Chrome/Default/Cache");
    const auto chrome = scan_browser_targets(mac_roots(home), row("chrome"));
    ASSERT_TRUE(chrome);
    EXPECT_EQ(chrome->targets[0].paths,
              (std::vector<std::string>{support(home, "Google/Chrome") + "/Default/Cache"}));
}

TEST(ScanChromium, LinuxLocations) {
    TempDir dir;
    const std::string home = dir.str() + "/home";
    // The folders are home, cache, data and config, in that order.
    const BrowserRoots roots{
        platform::HomeLayout::Xdg,
        {home, dir.str() + "/cache", dir.str() + "/data", dir.str() + "/config"}};
    dir.write("config/google-chrome/Default/Code Cache/js/a", "x");
    dir.write("cache/google-chrome/Default/Cache/Cache_Data/b", "x");
    const auto listing = scan_browser_targets(roots, row("chrome"));
    ASSERT_TRUE(listing);
    // The page cache path is the profile's Cache folder, even though the data lies deeper in
    // Cache_Data; compiled scripts come from "Code Cache" under the config folder.
    EXPECT_EQ(listing->targets[0].paths,
              (std::vector<std::string>{dir.str() + "/cache/google-chrome/Default/Cache"}));
    EXPECT_EQ(listing->targets[1].paths,
              (std::vector<std::string>{dir.str() + "/config/google-chrome/Default/Code Cache"}));
    // Sent crash reports: "Crash Reports/completed" here, not "Crashpad/completed".
    dir.write("config/google-chrome/Crash Reports/completed/r.dmp", "x");
    dir.write("config/google-chrome/Crashpad/completed/old.dmp", "x");
    const auto with_reports = scan_browser_targets(roots, row("chrome"));
    ASSERT_TRUE(with_reports);
    const TargetPaths& reports = with_reports->targets.back();
    EXPECT_EQ(reports.kind, Kind::SentCrashReports);
    EXPECT_EQ(reports.paths, (std::vector<std::string>{dir.str() + "/config/google-chrome/Crash "
                                                                   "Reports/completed"}));
    // For every Chromium-family row, a support folder under the config root means a Linux build
    // with "Crash Reports/completed", and any other means "Crashpad/completed". The folder is
    // worked out from the support path even when nothing exists there.
    for (const BrowserDef& def : kBrowsers) {
        if (def.family != BrowserFamily::Chromium) continue;
        const std::string folder = sent_crash_reports_folder(roots, def);
        const bool linux_build =
            browser_folders(roots, def).support.starts_with(dir.str() + "/config/");
        EXPECT_EQ(folder, browser_folders(roots, def).support +
                              (linux_build ? "/Crash Reports/completed" : "/Crashpad/completed"))
            << def.id;
    }
    // The macOS layout of the same browser under this home is not looked at.
    dir.write("home/Library/Caches/Chromium/Default/Cache/x", "x");
    // chromium exists only under home/Library here, which the XDG layout never looks at, so no
    // listing comes back.
    EXPECT_FALSE(scan_browser_targets(roots, row("chromium")));
}

// ---------------------------------------------------------------------------------------
// Firefox family

TEST(ScanFirefox, ProfilesNamedFromIniOrAfterTheFirstDot) {
    // Profiles are the folders under Caches/Firefox/Profiles, sorted by name, and the stray file
    // is not one of them. A name is taken from profiles.ini by matching the last component of
    // Path; otherwise it is the text after the first dot, so "a1.dev.edition" becomes
    // "dev.edition", or the whole folder name when there is no dot.
    TempDir dir;
    const std::string home = dir.str();
    dir.write("Library/Application Support/Firefox/profiles.ini",
              "[Profile1]\nName=Work things\nPath=Profiles/k2.work\n[Profile0]\nName=default\n"
              "Path=Profiles/zz9.default-release\n");
    const std::string profiles = caches(home, "Firefox/Profiles");
    dir.write("Library/Caches/Firefox/Profiles/zz9.default-release/cache2/entries/a", "x");
    dir.mkdir("Library/Caches/Firefox/Profiles/k2.work/startupCache");
    dir.mkdir("Library/Caches/Firefox/Profiles/a1.dev.edition");
    dir.mkdir("Library/Caches/Firefox/Profiles/plain");
    dir.write("Library/Caches/Firefox/Profiles/stray-file", "x");
    const auto listing = scan_browser_targets(mac_roots(home), row("firefox"));
    ASSERT_TRUE(listing);
    EXPECT_TRUE(listing->readable);
    EXPECT_EQ(listing->profiles, (std::vector<BrowserProfile>{{"a1.dev.edition", "dev.edition"},
                                                              {"k2.work", "Work things"},
                                                              {"plain", "plain"},
                                                              {"zz9.default-release", "default"}}));
    // Four profiles times four kinds (page cache, startup cache, thumbnails and jump list icons)
    // with no whole-browser target; targets 4 to 7 belong to k2.work.
    ASSERT_EQ(listing->targets.size(), 16u);
    EXPECT_EQ(listing->targets[4].kind, Kind::PageCache);
    // k2.work has no cache2 folder, so its page cache has no paths.
    EXPECT_TRUE(listing->targets[4].paths.empty());
    EXPECT_EQ(listing->targets[5].kind, Kind::StartupCache);
    EXPECT_EQ(listing->targets[5].paths,
              (std::vector<std::string>{profiles + "/k2.work/startupCache"}));
    EXPECT_EQ(listing->targets[6].kind, Kind::Thumbnails);
    EXPECT_EQ(listing->targets[7].kind, Kind::JumpListIcons);
    // Target 12 is the first of zz9.default-release, the fourth profile: its page cache.
    EXPECT_EQ(listing->targets[12].paths,
              (std::vector<std::string>{profiles + "/zz9.default-release/cache2"}));
}

// Pipes in the place of the files that name profiles: the profiles keep their folder names,
// and the scan never waits on a pipe.
TEST(ScanBrowsers, PipesInPlaceOfProfileNamesAreNotWaitedOn) {
    TempDir dir;
    const std::string home = dir.str();
    const fs::path local_state = dir / "Library/Application Support/Google/Chrome/Local State";
    const fs::path ini = dir / "Library/Application Support/Firefox/profiles.ini";
    fs::create_directories(support(home, "Google/Chrome") + "/Profile 1");
    dir.mkdir("Library/Caches/Firefox/Profiles/k2.work");
    dir.mkdir("Library/Application Support/Firefox");
    ASSERT_EQ(::mkfifo(local_state.c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(ini.c_str(), 0644), 0);
    std::optional<BrowserListing> chrome;
    std::optional<BrowserListing> firefox;
    // Opening a FIFO for reading blocks until a writer appears, so a scan that opened either file
    // would hang; stuck_on_pipes must report that neither scan did.
    EXPECT_FALSE(testing::stuck_on_pipes({local_state, ini}, [&] {
        chrome = scan_browser_targets(mac_roots(home), row("chrome"));
        firefox = scan_browser_targets(mac_roots(home), row("firefox"));
    }));
    ASSERT_TRUE(chrome);
    // With neither file read, "Profile 1" keeps its folder name and "k2.work" is named from the
    // text after its first dot.
    EXPECT_EQ(chrome->profiles, (std::vector<BrowserProfile>{{"Profile 1", "Profile 1"}}));
    ASSERT_TRUE(firefox);
    EXPECT_EQ(firefox->profiles, (std::vector<BrowserProfile>{{"k2.work", "work"}}));
}

TEST(ScanFirefox, PresentThroughItsDataFolderOnly) {
    TempDir dir;
    // Without any folder zen is absent. A profiles.ini in its data folder is enough to list it,
    // yet with no Profiles folder under Caches it has no profiles and no targets.
    EXPECT_FALSE(scan_browser_targets(mac_roots(dir.str()), row("zen")));
    dir.write("Library/Application Support/zen/profiles.ini", "[P]\nName=x\nPath=y\n");
    const auto listing = scan_browser_targets(mac_roots(dir.str()), row("zen"));
    ASSERT_TRUE(listing);
    EXPECT_TRUE(listing->readable);
    EXPECT_TRUE(listing->profiles.empty());
    EXPECT_TRUE(listing->targets.empty());
}

TEST(ScanFirefox, LinuxLocations) {
    TempDir dir;
    const std::string home = dir.str() + "/home";
    const BrowserRoots roots{
        platform::HomeLayout::Xdg,
        {home, dir.str() + "/cache", dir.str() + "/data", dir.str() + "/config"}};
    // On the XDG layout, profiles.ini is read from the home's .mozilla/firefox, while the cache
    // lies under the XDG cache folder's mozilla/firefox.
    dir.write("home/.mozilla/firefox/profiles.ini", "[Profile0]\nName=Mine\nPath=q1.default\n");
    dir.write("cache/mozilla/firefox/q1.default/cache2/x", "x");
    const auto listing = scan_browser_targets(roots, row("firefox"));
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->profiles, (std::vector<BrowserProfile>{{"q1.default", "Mine"}}));
    EXPECT_EQ(listing->targets[0].paths,
              (std::vector<std::string>{dir.str() + "/cache/mozilla/firefox/q1.default/cache2"}));
}

// ---------------------------------------------------------------------------------------
// Safari family

TEST(ScanSafari, OneTargetFromBothRootsWithoutSafeBrowsing) {
    // Safari has no profiles: its one target lists the entries inside both cache roots, leaving
    // out SafeBrowsing.
    TempDir dir;
    const std::string home = dir.str();
    EXPECT_FALSE(scan_browser_targets(mac_roots(home), row("safari")));
    const std::string container = home + "/Library/Containers/com.apple.Safari/Data/Library/Caches";
    dir.write("Library/Containers/com.apple.Safari/Data/Library/Caches/WebKit/x", "x");
    dir.mkdir("Library/Containers/com.apple.Safari/Data/Library/Caches/SafeBrowsing");
    dir.write("Library/Containers/com.apple.Safari/Data/Library/Caches/Cache.db", "x");
    auto listing = scan_browser_targets(mac_roots(home), row("safari"));
    ASSERT_TRUE(listing);
    EXPECT_TRUE(listing->profiles.empty());
    ASSERT_EQ(listing->targets.size(), 1u);
    EXPECT_FALSE(listing->targets[0].profile);
    EXPECT_EQ(listing->targets[0].paths,
              (std::vector<std::string>{container + "/Cache.db", container + "/WebKit"}));
    dir.write("Library/Caches/com.apple.Safari/fsCachedData/y", "y");
    listing = scan_browser_targets(mac_roots(home), row("safari"));
    ASSERT_TRUE(listing);
    // The entry under the Caches root now comes ahead of the two in the container.
    EXPECT_EQ(listing->targets[0].paths.size(), 3u);
    EXPECT_EQ(listing->targets[0].paths[2], container + "/WebKit");
}

// ---------------------------------------------------------------------------------------
// Refused access, as an unprivileged user

TEST(BrowsersAsUser, RefusedPlaces) {
    // Runs only when rerun as a child by the test below, which passes the fixture home in
    // FIXTURE_HOME.
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    const std::string home = std::getenv("FIXTURE_HOME");
    const BrowserRoots roots = mac_roots(home);
    // A refused Local State alone makes Chrome unreadable; its folders all list.
    const auto chrome = scan_browser_targets(roots, row("chrome"));
    ASSERT_TRUE(chrome);
    EXPECT_FALSE(chrome->readable);
    EXPECT_EQ(chrome->profiles, (std::vector<BrowserProfile>{{"Default", "Default"}}));
    // A missing Local State leaves Edge readable; a profile folder it may not list does not.
    const auto edge = scan_browser_targets(roots, row("edge"));
    ASSERT_TRUE(edge);
    EXPECT_FALSE(edge->readable);
    // Brave's folders can all be listed, so it stays readable.
    const auto brave = scan_browser_targets(roots, row("brave"));
    ASSERT_TRUE(brave);
    EXPECT_TRUE(brave->readable);
    // Firefox's Profiles folder refused: unreadable, no profiles.
    const auto firefox = scan_browser_targets(roots, row("firefox"));
    ASSERT_TRUE(firefox);
    EXPECT_FALSE(firefox->readable);
    EXPECT_TRUE(firefox->profiles.empty());
    // The scan keeps Edge, whose only profile it could not read, with no targets.
    std::vector<BrowserListing> listings{*edge, *brave};
    const auto result = measure_browser_listings(listings, {}, ProgressHandle::silent());
    ASSERT_TRUE(result);
    // Brave's only profile folder is empty, so with nothing to measure it leaves the result.
    ASSERT_EQ(result->browsers.size(), 1u);
    EXPECT_EQ(result->browsers[0].def->id, "edge");
    EXPECT_FALSE(result->browsers[0].readable);
    EXPECT_TRUE(result->browsers[0].targets.empty());
    EXPECT_TRUE(result->browsers[0].profiles.empty());
}

TEST(Browsers, RefusedPlacesAsUnprivilegedUser) {
    // Builds the refused places for the child run: a Local State of mode 0600, and an Edge profile
    // folder and a Firefox Profiles folder of mode 0700.
    TempDir dir;
    const std::string home = dir.str() + "/home";
    dir.write("home/Library/Application Support/Google/Chrome/Local State",
              R"({"profile":{"info_cache":{"Default":{"name":"Secret"}}}})");
    dir.mkdir("home/Library/Application Support/Google/Chrome/Default");
    dir.mkdir("home/Library/Application Support/Microsoft Edge/Default");
    dir.mkdir("home/Library/Application Support/BraveSoftware/Brave-Browser/Default");
    dir.mkdir("home/Library/Caches/Firefox/Profiles/a.b");
    // First every entry is opened to others, so that only the three modes narrowed below refuse
    // access.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
    // The temporary folder itself must be reachable by another user, or the child could read
    // nothing beneath it.
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(home + "/Library/Application Support/Google/Chrome/Local State",
                    fs::perms(0600));
    fs::permissions(home + "/Library/Application Support/Microsoft Edge/Default", fs::perms(0700));
    fs::permissions(home + "/Library/Caches/Firefox/Profiles", fs::perms(0700));
    // Under root the child runs through as_nobody's prefix, so the modes apply to it. The child
    // must both pass and not skip.
    const auto prefix = ::geteuid() == 0 ? testing::as_nobody() : std::vector<std::string>{};
    const auto run = testing::rerun_self(prefix, "BrowsersAsUser.*", {{"FIXTURE_HOME", home}});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.skipped()) << run.output;
}

// ---------------------------------------------------------------------------------------
// Measuring

TEST(MeasureBrowserListings, DropsEmptyTargetsAndKeepsIds) {
    TempDir dir;
    const std::string home = dir.str();
    const std::string a = support(home, "Google/Chrome");
    // Default: a page cache of empty folders only, and a code cache with one file.
    dir.mkdir("Library/Caches/Google/Chrome/Default/Cache/empty/deeper");
    dir.write("Library/Caches/Google/Chrome/Default/Code Cache/js/a", std::string(5000, 'a'));
    // Profile 2: only empty folders, so the profile leaves the result.
    dir.mkdir("Library/Application Support/Google/Chrome/Profile 2/GPUCache");
    // The whole browser's shaders: two paths, one of them empty.
    dir.write("Library/Application Support/Google/Chrome/GrShaderCache/s", std::string(3000, 's'));
    // An empty path inside a target that holds data stays among that target's paths.
    dir.mkdir("Library/Application Support/Google/Chrome/ShaderCache");
    // Chromium keeps its profile in its data folder; its file's time is the epoch.
    dir.write("Library/Application Support/Chromium/Preferences", "{}");
    dir.write("Library/Application Support/Chromium/Cache/old", "x");
    const fs::path old = dir / "Library/Application Support/Chromium/Cache/old";
    // A file whose time is the epoch gives a target with no modified time.
    fs::last_write_time(old, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{}));
    // Edge holds no file at all.
    dir.mkdir("Library/Caches/Microsoft Edge/Default/Cache");

    std::vector<BrowserListing> listings;
    for (std::string_view id : {"chrome", "chromium", "edge"})
        listings.push_back(*scan_browser_targets(mac_roots(home), row(id)));
    // The running list holds chromium's macOS executable, so chromium counts as running and chrome
    // does not.
    const std::vector<std::string> running{"/Applications/Chromium.app/Contents/MacOS/Chromium"};
    const auto result = measure_browser_listings(listings, running, ProgressHandle::silent());
    ASSERT_TRUE(result);
    // Edge has an empty folder only, so just chrome and chromium remain.
    ASSERT_EQ(result->browsers.size(), 2u);

    const BrowserResult& chrome = result->browsers[0];
    EXPECT_FALSE(chrome.is_running);
    EXPECT_EQ(chrome.profiles, (std::vector<BrowserProfile>{{"Default", "Default"}}));
    ASSERT_EQ(chrome.targets.size(), 2u);
    // A target id is browser/profile/kind; whole-browser targets use "shared", and the empty
    // profile id gives "chromium//page-cache".
    EXPECT_EQ(chrome.targets[0].id, "chrome/Default/compiled-scripts");
    EXPECT_EQ(chrome.targets[0].profile, "Default");
    EXPECT_TRUE(chrome.targets[0].modified_at);
    EXPECT_EQ(chrome.targets[1].id, "chrome/shared/gpu-shaders");
    EXPECT_FALSE(chrome.targets[1].profile);
    ASSERT_EQ(chrome.targets[1].paths.size(), 2u);
    EXPECT_EQ(chrome.targets[1].paths[0].path, a + "/GrShaderCache");
    EXPECT_EQ(chrome.targets[1].paths[1].path, a + "/ShaderCache");
    // A target's bytes are the sum of its paths', a browser's total is the sum of its targets',
    // and the result's total is the sum of its browsers'.
    EXPECT_EQ(chrome.targets[1].bytes,
              chrome.targets[1].paths[0].bytes + chrome.targets[1].paths[1].bytes);
    EXPECT_EQ(chrome.total_bytes, chrome.targets[0].bytes + chrome.targets[1].bytes);
    EXPECT_EQ(chrome.targets[1].removal, RemovalMethod::Delete);

    const BrowserResult& chromium = result->browsers[1];
    EXPECT_TRUE(chromium.is_running);
    ASSERT_EQ(chromium.targets.size(), 1u);
    EXPECT_EQ(chromium.targets[0].id, "chromium//page-cache");
    EXPECT_FALSE(chromium.targets[0].modified_at);
    EXPECT_EQ(chromium.profiles, (std::vector<BrowserProfile>{{"", "Default"}}));
    EXPECT_EQ(result->total_bytes, chrome.total_bytes + chromium.total_bytes);
}

// A cache folder linked elsewhere (a RAM disk) holds none of the cache here: clearing it would
// only delete the link. It is never a path of a target.
TEST(MeasureBrowserListings, LinkedCacheFoldersAreNeverOffered) {
    // Each linked folder holds 20,000 bytes through its link, so a target that counted them would
    // be kept for those bytes alone.
    TempDir dir;
    const std::string home = dir.str();
    dir.write("ramdisk/chrome/data_0", std::string(20000, 'c'));
    dir.write("ramdisk/gpu/data_1", std::string(20000, 'g'));
    dir.mkdir("Library/Caches/Google/Chrome/Default");
    fs::create_directory_symlink(dir / "ramdisk/chrome",
                                 dir / "Library/Caches/Google/Chrome/Default/Cache");
    // Shaders: one real folder beside one linked.
    dir.write("Library/Application Support/Google/Chrome/Default/GPUCache/a", "x");
    fs::create_directory_symlink(
        dir / "ramdisk/gpu",
        dir / "Library/Application Support/Google/Chrome/Default/DawnWebGPUCache");
    // Firefox's cache2 linked away.
    dir.write("ramdisk/ff/entries/e", std::string(20000, 'f'));
    dir.mkdir("Library/Caches/Firefox/Profiles/ab.default");
    fs::create_directory_symlink(dir / "ramdisk/ff",
                                 dir / "Library/Caches/Firefox/Profiles/ab.default/cache2");

    std::vector<BrowserListing> listings;
    for (std::string_view id : {"chrome", "firefox"})
        listings.push_back(*scan_browser_targets(mac_roots(home), row(id)));
    const auto result = measure_browser_listings(listings, {}, ProgressHandle::silent());
    ASSERT_TRUE(result);
    // Firefox's only cache is linked away, so Firefox leaves the result.
    ASSERT_EQ(result->browsers.size(), 1u);
    const BrowserResult& chrome = result->browsers[0];
    // The linked page cache is dropped, and the shaders keep only the real GPUCache beside the
    // linked DawnWebGPUCache.
    ASSERT_EQ(chrome.targets.size(), 1u);
    EXPECT_EQ(chrome.targets[0].id, "chrome/Default/gpu-shaders");
    ASSERT_EQ(chrome.targets[0].paths.size(), 1u);
    EXPECT_EQ(chrome.targets[0].paths[0].path,
              support(home, "Google/Chrome") + "/Default/GPUCache");
    // The data behind the link is left untouched.
    EXPECT_TRUE(fs::exists(dir / "ramdisk/chrome/data_0"));
}

TEST(BrowsersScan, PhasesAndCancel) {
    IsolatedEnv env;
    // One file in chromium's cache under the isolated home's .config is enough for chromium to be
    // the only browser found.
    env.dir().write("home/.config/chromium/Default/Cache/a", "x");
    auto sink = std::make_shared<testing::RecordingSink>();
    const ProgressHandle progress(new_cancel_flag(), sink);
    const auto result = browsers_scan_job(progress);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->browsers.size(), 1u);
    EXPECT_EQ(result->browsers[0].def->id, "chromium");
    // The phases must start with listing then measuring and end with done, and the last update's
    // total is 1.
    const auto phases = sink->phase_order();
    ASSERT_GE(phases.size(), 3u);
    EXPECT_EQ(phases.front(), "listing");
    EXPECT_EQ(phases[1], "measuring");
    EXPECT_EQ(phases.back(), "done");
    EXPECT_EQ(sink->updates.back().total, 1u);

    const ProgressHandle cancelled = ProgressHandle::silent();
    // With the flag set before the job starts, it returns the cancelled error instead of a result.
    cancelled.cancel_flag()->store(true);
    const auto stopped = browsers_scan_job(cancelled);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), CommandError::cancelled());
}

// ---------------------------------------------------------------------------------------
// Running browsers and quitting

TEST(IsBrowserRunning, MainExecutablesOnly) {
    // Matching is by exact executable path. Helpers, other letter case, a bare name, another row's
    // executable, and Linux locations outside the fixture system root do not count.
    IsolatedEnv env;
    const std::string root = env.system_root();
    struct Case {
        std::string_view id;
        std::string executable;
        bool running;
    };
    const std::vector<Case> cases{
        {"firefox", "/Applications/Firefox.app/Contents/MacOS/firefox", true},
        {"firefox",
         "/Applications/Firefox.app/Contents/MacOS/plugin-container.app/Contents/MacOS/"
         "plugin-container",
         false},
        {"firefox", "/Applications/Firefox.app/Contents/MacOS/Firefox", false},
        {"chrome", "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome", true},
        {"chrome",
         "/Applications/Google Chrome.app/Contents/Frameworks/Google Chrome "
         "Framework.framework/Versions/1/Helpers/Google Chrome Helper.app/Contents/MacOS/"
         "Google Chrome Helper",
         false},
        {"chrome-beta", "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome", false},
        {"chrome", "Google Chrome", false},
        // Linux packages, under the fixture system root.
        {"chrome", root + "/opt/google/chrome/chrome", true},
        {"chrome", "/opt/google/chrome/chrome", false},
        {"chrome", root + "/opt/google/chrome/chrome_crashpad_handler", false},
        {"chromium", root + "/usr/lib/chromium/chromium", true},
        {"firefox", root + "/usr/lib/firefox-esr/firefox-esr", true},
        {"edge", root + "/opt/microsoft/msedge/msedge", true},
        {"safari", root + "/usr/lib/chromium/chromium", false},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> list{"/usr/bin/bash", c.executable};
        EXPECT_EQ(is_browser_running(list, row(c.id)), c.running) << c.id << " " << c.executable;
    }
    // An empty process list never shows a browser as running.
    EXPECT_FALSE(is_browser_running({}, row("chrome")));
}

TEST(BrowserQuitScript, TargetWrittenTwiceAndEscaped) {
    // The application id appears in quotes twice, with '"' and '\' each escaped by a backslash:
    // a"b\c is written as a\"b\\c.
    EXPECT_EQ(quit_script("com.google.Chrome"),
              "if application id \"com.google.Chrome\" is running then tell application id "
              "\"com.google.Chrome\" to quit");
    EXPECT_EQ(quit_script("a\"b\\c"),
              "if application id \"a\\\"b\\\\c\" is running then tell application id "
              "\"a\\\"b\\\\c\" to quit");
}

TEST(ReadQuitOutcome, ScriptingToolOutcomes) {
    const std::vector<std::string> args{"-e", "script"};
    struct Case {
        std::string_view name;
        std::optional<std::int32_t> code;
        std::string_view stderr_text;
        std::optional<CommandError> error;
    };
    const CommandError refused{
        CommandErrorKind::PermissionDenied,
        "macOS did not let Vantorel ask Google Chrome to quit. Allow it in System Settings \u203a "
        "Privacy & Security \u203a Automation."};
    // Exit code 0 succeeds. -1743 anywhere in the error text means automation was refused, even
    // beside -128, and -128 alone counts as a user cancel, which is no error. Other error text is
    // trimmed into an I/O error, while blank error text or no exit code at all gives a message
    // built from the tool's name and its arguments.
    const std::vector<Case> cases{
        {"exit 0", 0, "", std::nullopt},
        {"refused", 1, "execution error: Not authorized (-1743)", refused},
        {"refused outranks cancelled", 1, "-128 then -1743", refused},
        {"user cancelled", 1, "execution error: User canceled. (-128)\n", std::nullopt},
        {"other", 1, "  boom happened \n", CommandError{CommandErrorKind::Io, "boom happened"}},
        {"blank standard error", 1, " \n",
         CommandError{CommandErrorKind::Io, "osascript -e script failed"}},
        {"killed", std::nullopt, "",
         CommandError{CommandErrorKind::Io, "osascript -e script failed"}},
    };
    for (const Case& c : cases) {
        process::ToolOutput output;
        output.code = c.code;
        output.stderr_text = std::string(c.stderr_text);
        const auto got = read_quit_outcome(row("chrome"), "/usr/bin/osascript", args, output);
        if (c.error) {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), *c.error) << c.name;
        } else {
            EXPECT_TRUE(got) << c.name;
        }
    }
}

// A fixture browser: a copy of a host program at a browser's Linux location, started with
// `args`. Waits until the process runs that copy.
class FixtureProcess {
public:
    // Until /proc/<pid>/exe names the copy, the process list would not show the browser, so the
    // constructor waits for it.
    FixtureProcess(const std::string& executable, const std::vector<std::string>& args) {
        std::vector<char*> argv{const_cast<char*>(executable.c_str())};
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, executable.c_str(), nullptr, nullptr, argv.data(), environ),
                  0);
        const std::string link = "/proc/" + std::to_string(pid_) + "/exe";
        EXPECT_TRUE(testing::wait_until([&] {
            std::error_code error;
            return fs::read_symlink(link, error) == executable;
        })) << executable
            << " never started";
    }
    // The process is killed and reaped even if it has already ended, so no zombie outlives the
    // test.
    ~FixtureProcess() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    FixtureProcess(const FixtureProcess&) = delete;
    FixtureProcess& operator=(const FixtureProcess&) = delete;

    // A process that has ended but is not yet reaped still has a /proc entry, but its exe link no
    // longer reads, so it counts as not alive.
    [[nodiscard]] bool alive() const {
        std::error_code error;
        return fs::exists("/proc/" + std::to_string(pid_) + "/exe", error) &&
               !fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", error).empty();
    }

private:
    pid_t pid_ = 0;
};

std::string install_fixture(const IsolatedEnv& env, std::string_view location,
                            std::string_view host_program) {
    // The program is copied rather than linked, so /proc names the copy at the browser's location
    // under the system root.
    const fs::path target = env.system_root() + std::string(location);
    fs::create_directories(target.parent_path());
    fs::copy_file(host_program, target);
    fs::permissions(target, fs::perms(0755));
    return target.string();
}

TEST(BrowsersQuit, UnknownIdsAreRefused) {
    // Ids must match exactly, and the error message names the id it refused.
    for (std::string_view id : {"Chrome", "CHROME", "netscape", ""}) {
        const auto got = browsers_quit_job(id);
        ASSERT_FALSE(got) << id;
        EXPECT_EQ(got.error(),
                  CommandError::invalid(std::string(id) + " is not a browser Vantorel knows"));
    }
}

TEST(BrowsersQuit, TerminatesTheRunningBrowserOnly) {
    // These tests need the real process list to see the fixture processes.
    if (!platform::list_processes()) GTEST_SKIP() << "needs the system's own process list";
    IsolatedEnv env;
    const std::string chrome = install_fixture(env, "/opt/google/chrome/chrome", "/bin/sleep");
    const std::string chromium = install_fixture(env, "/usr/lib/chromium/chromium", "/bin/sleep");
    FixtureProcess browser(chrome, {"60"});
    FixtureProcess other(chromium, {"60"});
    ASSERT_TRUE(browser.alive());
    // Edge does not run: nothing is signalled.
    const auto edge = browsers_quit_job("edge");
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->browser_id, "edge");
    EXPECT_FALSE(edge->is_running);
    EXPECT_TRUE(browser.alive());
    EXPECT_TRUE(other.alive());
    // Chrome ends on SIGTERM; Chromium stays.
    const auto got = browsers_quit_job("chrome");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->browser_id, "chrome");
    // is_running reports the state after the quit, so false means the browser has ended.
    EXPECT_FALSE(got->is_running);
    EXPECT_FALSE(browser.alive());
    EXPECT_TRUE(other.alive());
}

TEST(BrowsersQuit, SystemRootReachedThroughALink) {
    if (!platform::list_processes()) GTEST_SKIP() << "needs the system's own process list";
    IsolatedEnv env;
    // The process list names the real file; the locations are reached through a link.
    const std::string chrome = install_fixture(env, "/opt/google/chrome/chrome", "/bin/sleep");
    // The process list names the real copy, while the system root is reached through a link, so
    // finding the browser depends on resolving that link.
    const std::string linked = env.dir().str() + "/system-link";
    fs::create_directory_symlink(env.system_root(), linked);
    env.set("VANTOREL_SYSTEM_ROOT", linked);
    FixtureProcess browser(chrome, {"60"});
    ASSERT_TRUE(browser.alive());
    // The quit is sent only once the process list shows chrome running.
    EXPECT_TRUE(testing::wait_until(
        [&] { return is_browser_running(process::running_executables(), row("chrome")); }));
    const auto got = browsers_quit_job("chrome");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_FALSE(got->is_running);
    EXPECT_FALSE(browser.alive());
}

// The browser's location is a link to another program: that program running is not the browser
// running, and quitting the browser leaves it alone.
TEST(BrowsersQuit, ProgramBehindALinkAtTheLocationIsNotTheBrowser) {
    if (!platform::list_processes()) GTEST_SKIP() << "needs the system's own process list";
    IsolatedEnv env;
    const std::string program = env.dir().str() + "/elsewhere/program";
    testing::copy_sleep_to(program);
    const fs::path chrome = env.system_root() + "/opt/google/chrome/chrome";
    fs::create_directories(chrome.parent_path());
    // The browser's location is only a link to the program.
    fs::create_symlink(program, chrome);
    FixtureProcess other(program, {"60"});
    ASSERT_TRUE(other.alive());
    EXPECT_FALSE(is_browser_running(process::running_executables(), row("chrome")));
    const auto got = browsers_quit_job("chrome");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_FALSE(got->is_running);
    // The quit finds nothing to signal, and the program the link points to keeps running.
    EXPECT_TRUE(other.alive());
}

TEST(BrowsersQuit, ABrowserThatStaysIsStillRunningAfterTheWait) {
    if (!platform::list_processes()) GTEST_SKIP() << "needs the system's own process list";
    IsolatedEnv env;
    // A shell stands in for Brave: the script ignores TERM, and the argument after the script
    // becomes $0, the ready file it creates once the trap is set.
    const std::string brave = install_fixture(env, "/opt/brave.com/brave/brave", "/bin/sh");
    // The shell says when it ignores the signal: on a busy machine the quit may otherwise come
    // before the trap is set, and end a browser that was meant to stay.
    const std::string ready = env.home() + "/browser-ignores-term";
    FixtureProcess browser(brave,
                           {"-c", "trap '' TERM; : > \"$0\"; while :; do sleep 0.2; done", ready});
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(ready); }));
    ASSERT_TRUE(browser.alive());
    const auto started = std::chrono::steady_clock::now();
    const auto got = browsers_quit_job("brave");
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_TRUE(got->is_running);
    // A browser that ignores SIGTERM is waited on for at least 8 seconds, then reported as still
    // running and left alive.
    EXPECT_GE(waited, std::chrono::seconds(8));
    EXPECT_TRUE(browser.alive());
}

}  // namespace
}  // namespace vantorel::browsers
