// The junk rules: the table and the places of home rows they rely on, item
// naming by listing, old screenshots, the Trash, the developer tools' answers, the scan's order
// and the cleanup command's errors, on fixture homes with stand-in tools.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/paths.h"
#include "junk/measure.h"
#include "junk/rules.h"
#include "junk/scan.h"
#include "junk/tools.h"
#include "platform/home_rows.h"
#include "platform/words.h"
#include "support/fake_engine.h"
#include "support/files.h"
#include "support/isolated_env.h"
#include "support/rerun.h"
#include "support/temp_dir.h"

namespace vantorel::junk {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedEnv;
using testing::TempDir;

// Whole wall-clock seconds since the epoch, the same base that set_mtime writes and that
// measure_old_screenshots is given as now.
std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Access and modification times get the same whole second. With AT_SYMLINK_NOFOLLOW, a link's own
// times would change rather than its target's.
void set_mtime(const fs::path& path, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Looks up a table row by id and records a test failure that names the id when no row matches.
const JunkRule& rule(std::string_view id) {
    const JunkRule* found = find_junk_rule(id);
    EXPECT_NE(found, nullptr) << id;
    return *found;
}

// A fixture home with no tools and the default screenshot folder.
struct JunkHome {
    IsolatedEnv env;
    JunkScanContext context;
    fsutil::SafetyContext safety;
    // The prefixes keep their trailing space, so a name must start with the word and then a space.
    // Prefix matching is case-sensitive, as the old-screenshots test expects of a lower-case name.
    JunkHome() {
        context.home = env.home();
        context.capture = {env.home() + "/Desktop",
                           {"Screenshot ", "Screen Shot ", "Screen Recording "}};
        safety = fsutil::SafetyContext::for_home(env.home());
    }
    // Paths are relative to the home, which sits under home/ in the fixture directory. The written
    // path is returned so callers can change its times or link to it.
    fs::path write(std::string_view relative, std::string_view bytes = "data") const {
        return env.dir().write("home/" + std::string(relative), bytes);
    }
    // Measures one rule with no progress output, using this home's context and safety settings.
    RuleOutcome measure(std::string_view id) const {
        return measure_junk_rule(rule(id), context, safety, ProgressHandle::silent());
    }
    // A rule with no result gives an empty list instead of a failure, so tests can compare names
    // directly.
    std::vector<std::string> names(std::string_view id) const {
        std::vector<std::string> out;
        const RuleOutcome outcome = measure(id);
        if (outcome.result)
            for (const JunkItem& item : outcome.result->items) out.push_back(item.name);
        return out;
    }
};

// ---------------------------------------------------------------------------------------
// The table

TEST(JunkRuleTable, RowsAndPatternsAsDeclared) {
    // The row and pattern counts are pinned, so adding or removing a row or pattern shows up here.
    EXPECT_EQ(kJunkRules.size(), 36u);
    std::set<std::string_view> ids;
    std::set<DevTool> tools;
    for (const JunkRule& row : kJunkRules) {
        EXPECT_TRUE(ids.insert(row.id).second) << row.id;
        // A row has a tool exactly when it is measured by one. Each tool belongs to one row only,
        // and dev_tool_row maps the tool back to that row's id.
        EXPECT_EQ(row.tool.has_value(), row.measure == JunkMeasure::Tool) << row.id;
        if (row.tool) {
            EXPECT_TRUE(tools.insert(*row.tool).second) << row.id;
            EXPECT_EQ(dev_tool_row(*row.tool).rule, row.id);
        }
        // Paths rows need at least one pattern. Screenshots and Trash rows find their places by
        // other means and declare none.
        const std::size_t patterns = rule_paths(row).size();
        if (row.measure == JunkMeasure::Paths) {
            EXPECT_GT(patterns, 0u) << row.id;
        }
        if (row.measure == JunkMeasure::Screenshots || row.measure == JunkMeasure::Trash) {
            EXPECT_EQ(patterns, 0u) << row.id;
        }
    }
    EXPECT_EQ(tools.size(), 5u);
    // Every pattern must name an existing row.
    for (const JunkPath& path : kJunkPaths)
        EXPECT_NE(find_junk_rule(path.rule), nullptr) << path.rule;
    EXPECT_EQ(kJunkPaths.size(), 57u);
    // Among the tool rows, pnpm-store and homebrew carry one pattern each. The three listed below
    // carry none, which is why the fallback test finds nothing for them without their tool.
    EXPECT_EQ(rule_paths(rule("pnpm-store")).size(), 1u);
    EXPECT_EQ(rule_paths(rule("homebrew")).size(), 1u);
    for (std::string_view id : {"simulators-unavailable", "go-modules", "docker"})
        EXPECT_TRUE(rule_paths(rule(id)).empty()) << id;

    // Exactly these four rows remove through the Trash; every other row uses another removal
    // method.
    std::set<std::string_view> to_trash;
    for (const JunkRule& row : kJunkRules)
        if (row.removal == RemovalMethod::Trash) to_trash.insert(row.id);
    EXPECT_EQ(to_trash, (std::set<std::string_view>{"xcode-archives", "ios-updates", "ios-backups",
                                                    "old-screenshots"}));
    // Each DownloadsLike row is a cache row for an app, with an id ending in -caches.
    for (const JunkRule& row : kJunkRules)
        if (row.group == JunkGroup::DownloadsLike) {
            EXPECT_TRUE(row.id.ends_with("-caches")) << row.id;
        }
    // The displayed command includes the tool's name, while action_args and probe_args give only
    // the arguments that follow it.
    EXPECT_EQ(junk_action_command(DevTool::Go), "go clean -modcache");
    EXPECT_EQ(action_args(DevTool::Brew), (std::vector<std::string>{"cleanup", "--prune=all"}));
    EXPECT_EQ(probe_args(DevTool::Docker),
              (std::vector<std::string>{"system", "df", "--format", "json"}));
}

// ---------------------------------------------------------------------------------------
// The places of home rows

TEST(JunkRuleTable, ScreenshotsSayWhereEachSystemKeepsThem) {
    const JunkRule& shots = *find_junk_rule("old-screenshots");
    // old-screenshots is the only row whose description changes with the system's words. The macOS
    // wording names the save folder the system uses, and the Linux wording names the Desktop.
    EXPECT_EQ(rule_description(shots, platform::kMacosWords),
              "Screenshots and screen recordings older than 30 days, in the folder macOS saves "
              "them to.");
    EXPECT_EQ(rule_description(shots, platform::kLinuxWords),
              "Screenshots and screen recordings older than 30 days, on the Desktop.");
    // Every other rule keeps its own description on both.
    for (const JunkRule& row : kJunkRules) {
        if (row.id == shots.id) continue;
        SCOPED_TRACE(row.id);
        EXPECT_EQ(rule_description(row, platform::kLinuxWords), row.description);
        EXPECT_EQ(rule_description(row, platform::kMacosWords), row.description);
    }
}

TEST(ResolveHomeRow, BothLayouts) {
    // The folders are home, cache, data and config in that order. The Xdg expectations below show
    // this: cache rows go to /c, pnpm and fnm data go to /d, and Application Support rows go to
    // /g.
    const platform::HomeFolders folders{"/h", "/c", "/d", "/g"};
    struct Case {
        std::string_view row;
        platform::HomePlace macos, xdg;
    };
    const Case cases[] = {
        {"Library/Caches/Yarn", {"/h", "Library/Caches/Yarn"}, {"/c", "yarn"}},
        {"Library/Caches/ms-playwright/*",
         {"/h", "Library/Caches/ms-playwright/*"},
         {"/c", "ms-playwright/*"}},
        {".cache/puppeteer/*", {"/h", ".cache/puppeteer/*"}, {"/c", "puppeteer/*"}},
        {"Library/pnpm/store", {"/h", "Library/pnpm/store"}, {"/d", "pnpm/store"}},
        {"Library/Application Support/Code/Code Cache",
         {"/h", "Library/Application Support/Code/Code Cache"},
         {"/g", "Code/Code Cache"}},
        {"Library/Application Support/Slack/Service Worker/CacheStorage",
         {"/h", "Library/Application Support/Slack/Service Worker/CacheStorage"},
         {"/g", "Slack/Service Worker/CacheStorage"}},
        // Rows of the package managers' storage tables.
        {"Library/pnpm/global/*/node_modules",
         {"/h", "Library/pnpm/global/*/node_modules"},
         {"/d", "pnpm/global/*/node_modules"}},
        {"Library/Application Support/fnm/node-versions",
         {"/h", "Library/Application Support/fnm/node-versions"},
         {"/d", "fnm/node-versions"}},
        {"Library/Caches/node/corepack",
         {"/h", "Library/Caches/node/corepack"},
         {"/c", "node/corepack"}},
        {"Library/pnpmx", {"/h", "Library/pnpmx"}, {"/h", "Library/pnpmx"}},
        // Whole components only, and rows kept as written.
        {"Library/Caches/pipx", {"/h", "Library/Caches/pipx"}, {"/h", "Library/Caches/pipx"}},
        {"Library/Caches/CocoaPods",
         {"/h", "Library/Caches/CocoaPods"},
         {"/h", "Library/Caches/CocoaPods"}},
        {".npm/_cacache", {"/h", ".npm/_cacache"}, {"/h", ".npm/_cacache"}},
        {"Library/Application Support/Microsoft/Teams/Cache",
         {"/h", "Library/Application Support/Microsoft/Teams/Cache"},
         {"/h", "Library/Application Support/Microsoft/Teams/Cache"}},
        {"Library/Containers/com.tinyspeck.slackmacgap/Data/Library/Application "
         "Support/Slack/Cache",
         {"/h",
          "Library/Containers/com.tinyspeck.slackmacgap/Data/Library/Application "
          "Support/Slack/Cache"},
         {"/h",
          "Library/Containers/com.tinyspeck.slackmacgap/Data/Library/Application "
          "Support/Slack/Cache"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::resolve_home_row(platform::HomeLayout::MacOS, folders, c.row), c.macos)
            << c.row;
        EXPECT_EQ(platform::resolve_home_row(platform::HomeLayout::Xdg, folders, c.row), c.xdg)
            << c.row;
    }
}

TEST(HomeFolders, FollowTheXdgVariables) {
    IsolatedEnv env;
    // With no variable set, the cache folder is the home's .cache. An absolute XDG_CACHE_HOME then
    // replaces it. A relative XDG_CONFIG_HOME is ignored, and the default .config is used instead.
    EXPECT_EQ(platform::home_folders("/h").cache, "/h/.cache");
    env.set("XDG_CACHE_HOME", env.dir().str() + "/cache");
    env.set("XDG_CONFIG_HOME", "relative/ignored");
    const platform::HomeFolders folders = platform::home_folders("/h");
    EXPECT_EQ(folders.cache, env.dir().str() + "/cache");
    EXPECT_EQ(folders.data, "/h/.local/share");
    EXPECT_EQ(folders.config, "/h/.config");
}

// ---------------------------------------------------------------------------------------
// Measuring patterns and naming items

TEST(MeasureRulePaths, LabelsFirstPatternAndEmptyFolders) {
    JunkHome h;
    // A single 5000-byte file under .npm/_npx gives one item, named by the pattern that matched
    // and sized to be the whole rule total.
    h.write(".npm/_npx/abc/package.json", std::string(5000, 'x'));
    const RuleOutcome npm = h.measure("npm-cache");
    ASSERT_TRUE(npm.result);
    EXPECT_EQ(npm.result->kind, JunkRuleKind::Paths);
    ASSERT_EQ(npm.result->items.size(), 1u);
    EXPECT_EQ(npm.result->items[0].name, "npx packages");
    EXPECT_EQ(npm.result->items[0].path, h.env.home() + "/.npm/_npx");
    EXPECT_EQ(npm.result->total_bytes, npm.result->items[0].bytes);
    EXPECT_TRUE(npm.result->items[0].modified_at.has_value());

    // Folders without a single file take blocks but are nothing to clear.
    h.env.dir().mkdir("home/.gradle/caches/a/b/c");
    // A tree of empty folders gives no result at all, not an empty result.
    EXPECT_FALSE(h.measure("gradle-cache").result);

    // A link is never offered, even where a pattern matches it.
    h.write("elsewhere/big", std::string(9000, 'y'));
    fs::create_directories(h.env.home() + "/Library/Developer/Xcode/DerivedData");
    fs::create_directory_symlink(h.env.home() + "/elsewhere",
                                 h.env.home() + "/Library/Developer/Xcode/DerivedData/Linked");
    // The only DerivedData entry is the link, so the rule has nothing to report.
    EXPECT_FALSE(h.measure("xcode-derived-data").result);
}

TEST(MeasureRulePaths, LinuxPlacesOfMovedRows) {
    JunkHome h;
    h.write(".cache/pip/http/x", "1");
    h.write(".config/Code/CachedData/y", "1");
    h.write("Library/Caches/pip/ignored", "1");  // the macOS place is not this system's
    // Folders are resolved when measuring, so moving XDG_CACHE_HOME after the writes changes where
    // pip and uv look. The pip file under .cache is then outside every pattern, while the uv file
    // in the new cache folder is found. The vscode-caches file is found under .config.
    h.env.set("XDG_CACHE_HOME", h.env.dir().str() + "/xdg-cache");
    h.env.dir().write("xdg-cache/uv/wheels/z", "1");
    EXPECT_EQ(h.names("pip-cache"), std::vector<std::string>{}) << "XDG_CACHE_HOME moved it";
    EXPECT_EQ(h.names("uv-cache"), std::vector<std::string>{"Package cache"});
    EXPECT_EQ(h.names("vscode-caches"), std::vector<std::string>{"Compiled code"});
}

TEST(DescribeJunkItems, DerivedDataNames) {
    JunkHome h;
    const std::string hash28(28, 'q');
    struct Case {
        std::string folder, name;
    };
    // A dash followed by exactly 28 lower-case letters is stripped, so Hashed-qqq… becomes Hashed.
    // With 27 or 29 letters, or with a capital letter or a digit as the 28th character, the full
    // name is kept.
    const Case cases[] = {
        {"Hashed-" + hash28, "Hashed"},
        {"Short-" + std::string(27, 'q'), "Short-" + std::string(27, 'q')},
        {"Long-" + std::string(29, 'q'), "Long-" + std::string(29, 'q')},
        {"Capital-" + std::string(27, 'q') + "Q", "Capital-" + std::string(27, 'q') + "Q"},
        {"Digits-" + std::string(27, 'q') + "1", "Digits-" + std::string(27, 'q') + "1"},
        {"ModuleCache.noindex", "Module cache"},
    };
    for (const Case& c : cases) {
        // derived_data_name leaves ModuleCache.noindex unchanged; its item is labelled Module
        // cache only when measured.
        EXPECT_EQ(derived_data_name(c.folder),
                  c.folder == "ModuleCache.noindex" ? c.folder : c.name);
        h.write("Library/Developer/Xcode/DerivedData/" + c.folder + "/Build/x", "1");
    }
    // Only the hashed folder gets an info.plist. Its WorkspacePath, padded with spaces, becomes
    // the item's detail, trimmed and with the home shortened to ~.
    h.write("Library/Developer/Xcode/DerivedData/Hashed-" + hash28 + "/info.plist",
            R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>
<key>WorkspacePath</key><string> )" +
                h.env.home() + R"(/Code/App.xcodeproj </string></dict></plist>)");
    const RuleOutcome outcome = h.measure("xcode-derived-data");
    ASSERT_TRUE(outcome.result);
    for (const Case& c : cases) {
        const auto& items = outcome.result->items;
        const auto found = std::find_if(items.begin(), items.end(),
                                        [&](const JunkItem& i) { return i.name == c.name; });
        ASSERT_NE(found, items.end()) << c.name;
        // Folders without a project plist get no detail, except the shared module cache, which
        // gets its own fixed detail.
        if (c.folder.starts_with("Hashed"))
            EXPECT_EQ(found->detail, "~/Code/App.xcodeproj");
        else if (c.folder == "ModuleCache.noindex")
            EXPECT_EQ(found->detail, "Shared by every project");
        else
            EXPECT_EQ(found->detail, std::nullopt);
    }
}

TEST(DescribeJunkItems, PropertyListsDeviceSupportAndMail) {
    JunkHome h;
    // An archive with an XML Info.plist.
    const std::string archive = "Library/Developer/Xcode/Archives/2024-05-01/App 1.xcarchive";
    h.write(archive + "/Products/app", std::string(3000, 'a'));
    h.write(archive + "/Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>Name</key><string> Shop </string>
<key>ApplicationProperties</key><dict>
  <key>CFBundleShortVersionString</key><string>2.1</string>
  <key>CFBundleVersion</key><string>77</string></dict>
<key>CreationDate</key><date>2024-05-01T09:30:00Z</date>
</dict></plist>)");
    h.write("Library/Developer/Xcode/Archives/2024-05-01/notes.txt");  // not an archive

    // A backup with a binary Info.plist.
    constexpr std::string_view kBackupHex =
        "62706c6973743030d401020304050607085b446576696365204e616d655f10104c617374204261636b7570"
        "20446174655c50726f64756374204e616d655f100f50726f647563742056657273696f6e5d20416e6e6120"
        "6950686f6e65203341c5f1218c000000596950686f6e652031355431372e3508111d303d4f5d6670000000"
        "0000000101000000000000000900000000000000000000000000000075";
    // Each pair of hex digits becomes one byte of the file.
    std::string backup_plist;
    for (std::size_t i = 0; i < kBackupHex.size(); i += 2)
        backup_plist.push_back(
            static_cast<char>(std::stoi(std::string(kBackupHex.substr(i, 2)), nullptr, 16)));
    h.write("Library/Application Support/MobileSync/Backup/00008030/Info.plist", backup_plist);
    h.write("Library/Application Support/MobileSync/Backup/00008030/Manifest.db",
            std::string(4000, 'm'));

    // Each device support folder is named by its version folder and described by the platform word
    // that starts its parent folder's name.
    h.write("Library/Developer/Xcode/iOS DeviceSupport/17.5 (21F79)/Symbols/x");
    h.write("Library/Developer/Xcode/watchOS DeviceSupport/10.5/Symbols/x");

    // Mail downloads are grouped by their parent folder. A1's two PDFs give one item named after
    // one of them, with the other counted in the detail, and .DS_Store is not counted. B2 holds
    // only a hidden file and is named after the folder, with no detail.
    const std::string mail = "Library/Containers/com.apple.mail/Data/Library/Mail Downloads/";
    h.write(mail + "A1/report.pdf");
    h.write(mail + "A1/invoice.pdf");
    h.write(mail + "A1/.DS_Store");
    h.write(mail + "B2/.hidden");

    const RuleOutcome archives = h.measure("xcode-archives");
    ASSERT_TRUE(archives.result);
    ASSERT_EQ(archives.result->items.size(), 1u);
    EXPECT_EQ(archives.result->items[0].name, "Shop");
    EXPECT_EQ(archives.result->items[0].detail, "Version 2.1 (77)");
    EXPECT_EQ(archives.result->items[0].modified_at, "2024-05-01T09:30:00+00:00");

    // The backup item takes its name, device detail and modified_at from the binary Info.plist
    // written above.
    const RuleOutcome backups = h.measure("ios-backups");
    ASSERT_TRUE(backups.result);
    EXPECT_EQ(backups.result->items[0].name, "Anna iPhone");
    EXPECT_EQ(backups.result->items[0].detail, "iPhone 15 \u00b7 iOS 17.5");
    EXPECT_EQ(backups.result->items[0].modified_at, "2024-05-01T09:30:00+00:00");

    const RuleOutcome support = h.measure("xcode-device-support");
    ASSERT_TRUE(support.result);
    std::vector<std::pair<std::string, std::string>> named;
    // Sorting makes the comparison independent of the order in which items come back.
    for (const JunkItem& item : support.result->items) named.emplace_back(item.name, *item.detail);
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, (std::vector<std::pair<std::string, std::string>>{{"10.5", "watchOS"},
                                                                       {"17.5 (21F79)", "iOS"}}));

    const RuleOutcome downloads = h.measure("mail-downloads");
    ASSERT_TRUE(downloads.result);
    std::vector<std::pair<std::string, std::optional<std::string>>> mails;
    for (const JunkItem& item : downloads.result->items) mails.emplace_back(item.name, item.detail);
    std::sort(mails.begin(), mails.end());
    EXPECT_EQ(mails, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                         {"B2", std::nullopt}, {"invoice.pdf", "and 1 more"}}));
}

TEST(TildePath, InsideTheHomeOnly) {
    // Only paths strictly inside the home are shortened. The home itself stays absolute, and
    // /u/ab/x is not inside /u/a despite sharing its text.
    EXPECT_EQ(tilde_path("/u/a/Desktop", "/u/a"), "~/Desktop");
    EXPECT_EQ(tilde_path("/u/a", "/u/a"), "/u/a");
    EXPECT_EQ(tilde_path("/u/ab/x", "/u/a"), "/u/ab/x");
}

// ---------------------------------------------------------------------------------------
// Old screenshots and their settings

TEST(OldScreenshots, AgeNamesLinksAndNote) {
    JunkHome h;
    const std::int64_t now = now_seconds();
    struct Shot {
        std::string name;
        std::int64_t age;
        bool listed;
    };
    // Exactly 30 days old counts, but one second younger does not. A lower-case screenshot name
    // misses the case-sensitive prefix, and a file without any prefix is ignored at any age.
    const Shot shots[] = {
        {"Screenshot 2024-01-01 at 10.00.00.png", 30 * 86'400, true},
        {"Screen Recording 2024-01-01.mov", 30 * 86'400 - 1, false},
        {"screenshot 2024-01-01.png", 90 * 86'400, false},
        {"Screen Shot 2020.png", 400 * 86'400, true},
        {"Notes.txt", 400 * 86'400, false},
    };
    for (const Shot& s : shots)
        set_mtime(h.write("Desktop/" + s.name, std::string(2000, 's')), now - s.age);
    // The link's name carries the prefix and its target is old, yet the expected names leave it
    // out.
    fs::create_symlink(h.env.home() + "/Desktop/Screen Shot 2020.png",
                       h.env.home() + "/Desktop/Screenshot link.png");
    const JunkRule& row = rule("old-screenshots");
    // now is passed in, so the 30-day edge is compared with the same second the mtimes were set
    // from.
    const RuleOutcome outcome =
        measure_old_screenshots(row, h.context, h.safety, ProgressHandle::silent(), now);
    ASSERT_TRUE(outcome.result);
    std::set<std::string> names;
    for (const JunkItem& item : outcome.result->items) names.insert(item.name);
    EXPECT_EQ(names, (std::set<std::string>{"Screenshot 2024-01-01 at 10.00.00.png",
                                            "Screen Shot 2020.png"}));
    EXPECT_EQ(outcome.result->note, "From ~/Desktop");

    // The Desktop synced through iCloud Drive.
    h.env.dir().mkdir("home/Library/Mobile Documents/com~apple~CloudDocs/Desktop");
    // Creating the synced Desktop folder is enough to add the warning for ~/Desktop. A folder
    // inside the synced tree gets the same warning, and a plain folder elsewhere keeps the short
    // note.
    EXPECT_EQ(
        screenshot_note(h.env.home() + "/Desktop", h.env.home()),
        "From ~/Desktop, which syncs with iCloud: removing them removes them on every device.");
    EXPECT_EQ(screenshot_note(h.env.home() + "/Library/Mobile Documents/com~apple~CloudDocs/Shots",
                              h.env.home()),
              "From ~/Library/Mobile Documents/com~apple~CloudDocs/Shots, which syncs with iCloud: "
              "removing them removes them on every device.");
    EXPECT_EQ(screenshot_note(h.env.home() + "/Pictures/Shots", h.env.home()),
              "From ~/Pictures/Shots");
}

TEST(ScreenshotSettings, LocationAndNameFromTheSettingsProgram) {
    struct Case {
        std::string location;
        std::string folder;
    };
    IsolatedEnv probe;
    const std::string home = probe.home();
    // A ~/ path is expanded to the home and an absolute path is kept. A relative path, a bare ~ or
    // an empty answer all fall back to the Desktop.
    const Case cases[] = {
        {"~/Pictures/Shots", home + "/Pictures/Shots"},
        {"/srv/shots", "/srv/shots"},
        {"Pictures", home + "/Desktop"},
        {"~", home + "/Desktop"},
        {"", home + "/Desktop"},
    };
    for (const Case& c : cases) {
        IsolatedEnv env;
        env.write_system_tool(platform::SystemTool::Defaults,
                              "#!/bin/sh\n[ \"$2\" = com.apple.screencapture ] || exit 1\n"
                              "case \"$3\" in location) printf '%s\\n' '" +
                                  c.location + "';; name) echo ' Shot ';; *) exit 1;; esac\n");
        const ScreenshotSettings settings = screenshot_settings(home);
        EXPECT_EQ(settings.folder, c.folder) << c.location;
        EXPECT_EQ(settings.prefixes, (std::vector<std::string>{"Screenshot ", "Screen Shot ",
                                                               "Screen Recording ", "Shot "}));
    }
    // Without the program (as on this system) the Desktop holds and no name is added.
    const ScreenshotSettings none = screenshot_settings(home);
    EXPECT_EQ(none.folder, home + "/Desktop");
    EXPECT_EQ(none.prefixes.size(), 3u);
}

// ---------------------------------------------------------------------------------------
// The Trash

TEST(JunkTrash, ReadableFullAndEmpty) {
    JunkHome h;
    EXPECT_FALSE(h.measure("trash").result) << "no Trash at all";
    h.env.dir().mkdir("home/.local/share/Trash/files");
    EXPECT_FALSE(h.measure("trash").result) << "readable and empty";
    h.write(".local/share/Trash/files/old.bin", std::string(10'000, 't'));
    const RuleOutcome outcome = h.measure("trash");
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(outcome.result->kind, JunkRuleKind::Trash);
    // A Trash result lists no items, only a total. The total is checked with at least, since the
    // measured size may count more than the file's bytes.
    EXPECT_TRUE(outcome.result->items.empty());
    EXPECT_GE(outcome.result->total_bytes, 10'000u);
    EXPECT_EQ(outcome.result->note, std::nullopt);
    EXPECT_EQ(outcome.unreadable, 0u);

    // A files/ that is a link leads elsewhere: nothing there is the Trash, and the note says so.
    const std::string files = h.env.home() + "/.local/share/Trash/files";
    fs::remove_all(files);
    h.write("Documents/report.pdf", std::string(10'000, 'r'));
    // files/ now leads to Documents, so the report there must not count toward the Trash.
    fs::create_directory_symlink(h.env.home() + "/Documents", files);
    const RuleOutcome linked = h.measure("trash");
    ASSERT_TRUE(linked.result);
    // The rule still yields a result, with zero bytes and a note explaining the link.
    EXPECT_EQ(linked.result->total_bytes, 0u);
    EXPECT_EQ(linked.result->note, files +
                                       " is a link, not the Trash's own folder, so the Trash "
                                       "is neither measured nor emptied");
    // Nothing refused access: no private location is counted.
    EXPECT_EQ(linked.unreadable, 0u);
}

// ---------------------------------------------------------------------------------------
// Refused access, as an unprivileged user

TEST(JunkAsUser, RefusedPlacesAreCounted) {
    // This test is meant to run only under rerun_self from the test below, which builds the
    // fixture home and locks three folders. FIXTURE_HOME carries that home's path.
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    const std::string home = std::getenv("FIXTURE_HOME");
    JunkScanContext context;
    context.home = home;
    context.capture = {home + "/Desktop", {"Screenshot "}};
    const auto safety = fsutil::SafetyContext::for_home(home);
    const auto progress = ProgressHandle::silent();
    // The locked DerivedData gives no result but counts one unreadable place, and the locked
    // Desktop counts one for screenshots.
    const RuleOutcome derived =
        measure_junk_rule(rule("xcode-derived-data"), context, safety, progress);
    EXPECT_FALSE(derived.result);
    EXPECT_EQ(derived.unreadable, 1u);
    const RuleOutcome shots = measure_junk_rule(rule("old-screenshots"), context, safety, progress);
    EXPECT_EQ(shots.unreadable, 1u);
    // The locked Trash still yields a zero-byte result that carries the system's unreadable note.
    const RuleOutcome trash = measure_junk_rule(rule("trash"), context, safety, progress);
    ASSERT_TRUE(trash.result);
    EXPECT_EQ(trash.result->total_bytes, 0u);
    EXPECT_EQ(trash.result->note, platform::words().trash_unreadable);
    EXPECT_EQ(trash.unreadable, 1u);
    // The npm rule's root is readable: its items are found and nothing is counted.
    const RuleOutcome npm = measure_junk_rule(rule("npm-cache"), context, safety, progress);
    EXPECT_TRUE(npm.result);
    EXPECT_EQ(npm.unreadable, 0u);
}

TEST(Junk, RefusedPlacesAsUnprivilegedUser) {
    TempDir dir;
    // The temporary root, the home and every folder are opened to 0755 so that another user can
    // walk them. The three folders below are then made owner-only.
    fs::permissions(dir.path(), fs::perms(0755));
    const std::string home = dir.str() + "/home";
    dir.write("home/.npm/_cacache/index", std::string(3000, 'n'));
    dir.write("home/Library/Developer/Xcode/DerivedData/App/x", "1");
    dir.write("home/Desktop/Screenshot 1.png", "1");
    dir.write("home/.local/share/Trash/files/t", "1");
    for (const auto& entry : fs::recursive_directory_iterator(home))
        if (entry.is_directory()) fs::permissions(entry.path(), fs::perms(0755));
    fs::permissions(home, fs::perms(0755));
    for (std::string_view locked :
         {"Library/Developer/Xcode/DerivedData", "Desktop", ".local/share/Trash/files"})
        fs::permissions(home + "/" + std::string(locked), fs::perms::owner_all);
    // When the test runs as root, the child starts through as_nobody, so it is not the owner of
    // the locked folders.
    const auto prefix = ::geteuid() == 0 ? testing::as_nobody() : std::vector<std::string>{};
    const auto run = testing::rerun_self(
        prefix, "JunkAsUser.*",
        {{"FIXTURE_HOME", home}, {"HOME", home}, {"XDG_DATA_HOME", home + "/.local/share"}});
    EXPECT_EQ(run.status, 0) << run.output;
    // A child whose tests were all skipped would also exit 0, so skipping is checked separately.
    EXPECT_FALSE(run.skipped()) << run.output;
}

// ---------------------------------------------------------------------------------------
// Developer tools: readers

TEST(ParseSizeText, UnitsAndBases) {
    struct Case {
        std::string_view text;
        std::uint64_t base;
        std::optional<std::uint64_t> bytes;
    };
    // The base argument decides the multiplier, not the unit's spelling. 1.5GB at 1024 is 1.5 ×
    // 1024³ = 1,610,612,736, and 84.0MB is 84 × 1024² = 88,080,384. A comma is dropped, so 1,5K
    // reads as 15K = 15,360. A bare number is bytes, 2.5b gives 3, MiB is refused, and an overflow
    // saturates at the largest uint64.
    const Case cases[] = {
        {"1.5GB", 1024, 1'610'612'736},
        {"200 MB", 1000, 200'000'000},
        {"12.3kB", 1000, 12'300},
        {"0B", 1000, 0},
        {"1,5K", 1024, 15 * 1024},
        {" 84.0MB ", 1024, 88'080'384},
        {"7", 1000, 7},
        {"2.5b", 1000, 3},
        {"1TB", 1000, 1'000'000'000'000},
        {"5 MiB", 1024, std::nullopt},
        {"MB", 1024, std::nullopt},
        {"", 1024, std::nullopt},
        {"1.2.3GB", 1024, std::nullopt},
        {"99999999PB", 1024, std::numeric_limits<std::uint64_t>::max()},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_size_text(c.text, c.base), c.bytes) << c.text;
}

TEST(BrewCleanupPreview, EntriesNamesAndSurplus) {
    // Lines may be indented. The size is taken from the last parenthesised part, after any file
    // count. An entry with no readable size gets 0, and the total comes from the approximately
    // line.
    const std::string text =
        "Would remove: /opt/homebrew/Cellar/node/24.9.0 (2,345 files, 84.0MB)\n"
        "Would remove: /Users/a/Library/Caches/Homebrew/downloads/abc--wget--1.24.5.tar.gz "
        "(1.2MB)\n"
        "  Would remove: /Users/a/Library/Caches/Homebrew/wget_bottle_manifest--1.24.5 (12KB)\n"
        "Would remove: /Users/a/Library/Caches/Homebrew/Cask/foo (no size here)\n"
        "Would remove: /Users/a/Library/Caches/Homebrew/plain\n"
        "==> This operation would free approximately 90MB of disk space.\n";
    const BrewCleanupPreview preview = parse_brew_cleanup_preview(text);
    ASSERT_EQ(preview.entries.size(), 5u);
    EXPECT_EQ(preview.entries[0],
              (BrewCleanupPreview::Entry{"/opt/homebrew/Cellar/node/24.9.0", 88'080'384}));
    // 12KB is 12 × 1024 = 12,288 bytes; the total's 90MB is likewise 90 × 1024².
    EXPECT_EQ(preview.entries[2].bytes, 12u * 1024);
    EXPECT_EQ(preview.entries[3],
              (BrewCleanupPreview::Entry{"/Users/a/Library/Caches/Homebrew/Cask/foo", 0}));
    EXPECT_EQ(preview.entries[4].path, "/Users/a/Library/Caches/Homebrew/plain");
    EXPECT_EQ(preview.total, 90u * 1024 * 1024);
    // A total that is not a size leaves the total empty.
    EXPECT_EQ(parse_brew_cleanup_preview("would free approximately lots of space").total,
              std::nullopt);

    using Named = std::pair<std::string, std::string>;
    // Cellar and Caskroom paths become name and version marked Old version. A cache file named
    // name--version becomes a Download, and with _bottle_manifest a Bottle manifest. Any other
    // file keeps its own name.
    EXPECT_EQ(brew_entry_name("/opt/homebrew/Cellar/node/24.9.0"),
              (Named{"node 24.9.0", "Old version"}));
    EXPECT_EQ(brew_entry_name("/x/Caskroom/firefox/120.0"),
              (Named{"firefox 120.0", "Old version"}));
    EXPECT_EQ(brew_entry_name("/c/Homebrew/wget--1.24.5"), (Named{"wget 1.24.5", "Download"}));
    EXPECT_EQ(brew_entry_name("/c/Homebrew/wget_bottle_manifest--1.24.5"),
              (Named{"wget 1.24.5", "Bottle manifest"}));
    EXPECT_EQ(brew_entry_name("/c/Homebrew/plain"), (Named{"plain", "Homebrew file"}));

    // Builds a preview with one entry per given size and returns the sizes of the items brew_items
    // makes from it.
    auto bytes_of = [](std::vector<std::uint64_t> entries, std::optional<std::uint64_t> total) {
        BrewCleanupPreview p;
        for (std::size_t i = 0; i < entries.size(); ++i)
            p.entries.push_back({"/c/" + std::to_string(i), entries[i]});
        p.total = total;
        std::vector<std::uint64_t> out;
        for (const JunkItem& item : brew_items(p)) out.push_back(item.bytes);
        return out;
    };
    // Any surplus of the stated total over the entries' sum goes to the largest entry, and the
    // last one wins a tie. {10,30} with total 100 gives 30 + 60 = 90; {30,30,0} with 70 gives 30
    // and 40, with the zero dropped. A total below the sum changes nothing.
    EXPECT_EQ(bytes_of({10, 30}, 100), (std::vector<std::uint64_t>{10, 90}));
    EXPECT_EQ(bytes_of({30, 30, 0}, 70), (std::vector<std::uint64_t>{30, 40}));
    EXPECT_EQ(bytes_of({0, 0}, 5), (std::vector<std::uint64_t>{5})) << "the last of equal largest";
    EXPECT_EQ(bytes_of({50}, 20), (std::vector<std::uint64_t>{50}));
}

TEST(DockerUsage, RowsAndItems) {
    // Each line is one JSON object. A row needs a string Type and a Reclaimable that parses as a
    // size at base 1000; the trailing percentage is ignored. Lines with a word or a number for
    // Reclaimable, a numeric Type, or no JSON at all are skipped. TotalCount and Active default to
    // 0 when absent or not numbers, and a leading + is accepted.
    const std::string text =
        R"j({"Active":"2","Reclaimable":"1.5GB (60%)","Size":"2.5GB","TotalCount":"5","Type":"Images"})j"
        "\n"
        R"j({"Active":"1","Reclaimable":"10MB (50%)","TotalCount":"+3","Type":"Containers"})j"
        "\n"
        R"j({"Active":"0","Reclaimable":"9GB (100%)","TotalCount":"4","Type":"Local Volumes"})j"
        "\n"
        R"j({"Active":"0","Reclaimable":"0B (0%)","TotalCount":"0","Type":"Build Cache"})j"
        "\n"
        R"j({"Reclaimable":"lots","Type":"Other"})j"
        "\n"
        R"j({"Reclaimable":5,"Type":"Other"})j"
        "\n"
        R"j({"Reclaimable":"3kB","Type":1})j"
        "\n"
        "not json\n"
        R"j({"Reclaimable":"3kB","TotalCount":"x","Type":"Networks"})j"
        "\n";
    const std::vector<DockerUsageRow> rows = collect_docker_usage(text);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], (DockerUsageRow{"Images", 5, 2, 1'500'000'000}));
    EXPECT_EQ(rows[1], (DockerUsageRow{"Containers", 3, 1, 10'000'000}));
    EXPECT_EQ(rows[4], (DockerUsageRow{"Networks", 0, 0, 3000}));
    // Local Volumes gives no item despite 9GB reclaimable, and neither does a zero-byte row. The
    // other rows become items with an id from their type, no path, and a detail worded per type,
    // such as running for containers or entries for build cache.
    const std::vector<JunkItem> items =
        docker_df_items({rows[0], rows[1], rows[2], rows[3], {"Build Cache", 7, 0, 4000}, rows[4]});
    std::vector<std::tuple<std::string, std::string, std::uint64_t>> got;
    for (const JunkItem& item : items) {
        EXPECT_EQ(item.path, std::nullopt);
        got.emplace_back(item.id, *item.detail, item.bytes);
    }
    EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::string, std::uint64_t>>{
                       {"docker/images", "5 images, 2 in use", 1'500'000'000},
                       {"docker/containers", "3 containers, 1 running", 10'000'000},
                       {"docker/build-cache", "7 build cache entries", 4000},
                       {"docker/networks", "0 items", 3000}}));
}

TEST(ParseSimctlDevices, RuntimesInOrderAndMalformedDevices) {
    // Output follows sorted runtime order rather than the text's order. Entries that are not
    // objects, or lack a string udid, are dropped. A missing name falls back to the udid, and a
    // missing or non-boolean isAvailable counts as available. An absolute dataPath gives its
    // parent folder; otherwise the path is the devices folder plus the udid.
    const std::string text = R"({"devices": {
        "com.apple.CoreSimulator.SimRuntime.iOS-17-5": [
            {"udid": "B", "name": "iPhone 15", "isAvailable": false, "dataPath": "/sim/B/data"},
            {"udid": 7},
            "not a device",
            {"udid": "C", "isAvailable": "no"}
        ],
        "com.apple.CoreSimulator.SimRuntime.iOS-16-4": [{"udid": "A", "name": "iPhone 14", "isAvailable": false}],
        "com.apple.CoreSimulator.SimRuntime.watchOS": [{"udid": "D", "dataPath": "data"}]
    }})";
    const auto devices = parse_simctl_devices(text, "/devs");
    EXPECT_EQ(devices, (std::vector<SimDevice>{
                           {"A", "iPhone 14", "iOS 16.4", "/devs/A", false},
                           {"B", "iPhone 15", "iOS 17.5", "/sim/B", false},
                           {"C", "C", "iOS 17.5", "/devs/C", true},
                           {"D", "D", "watchOS", "/devs/D", true},
                       }));
    // Any text without a devices object gives an empty list rather than an error.
    EXPECT_TRUE(parse_simctl_devices("[]", "/d").empty());
    EXPECT_TRUE(parse_simctl_devices(R"({"devices": []})", "/d").empty());
    EXPECT_TRUE(parse_simctl_devices("nope", "/d").empty());
}

TEST(ActionOutput, LastThirtyNonBlankLines) {
    process::ToolOutput output;
    for (int i = 1; i <= 50; ++i) output.stdout_text += "line " + std::to_string(i) + "\r\n  \n";
    output.stderr_text = "  warn: done\n";
    const std::string text = action_output(output);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 29);
    EXPECT_TRUE(text.starts_with("line 22\nline 23")) << text;
    EXPECT_TRUE(text.ends_with("line 50\n  warn: done")) << text;
    EXPECT_EQ(action_output(process::ToolOutput{}), "");
}

// ---------------------------------------------------------------------------------------
// Developer tools: probes through stand-ins

// A fixture home whose tool map holds the stand-ins the test writes.
struct ToolHome : JunkHome {
    // Writes an executable script and points the tool map at it, replacing any earlier tool of
    // that name. The tests below rely on this to change a tool's answers mid-test.
    void tool(std::string_view name, std::string_view script) {
        context.tools[std::string(name)] = env.write_tool(name, script);
    }
    std::string log() const { return testing::read_file(env.dir() / "tool.log"); }
    // Builds a shell line that appends the script's path and arguments to tool.log, so a test can
    // check whether and how a tool was called.
    std::string log_line() const {
        return "echo \"$0 $*\" >> '" + (env.dir() / "tool.log").string() + "'\n";
    }
};

TEST(MeasureToolRule, PatternFallbackWithoutTheTool) {
    ToolHome h;
    // Without a pnpm tool, the row's pattern under the data folder finds the store, giving a plain
    // Paths result with no action and no note.
    h.write(".local/share/pnpm/store/v3/files/00/abc", std::string(5000, 'p'));
    const RuleOutcome store = h.measure("pnpm-store");
    ASSERT_TRUE(store.result);
    EXPECT_EQ(store.result->kind, JunkRuleKind::Paths);
    EXPECT_EQ(store.result->items[0].name, "Content store");
    EXPECT_EQ(store.result->action, std::nullopt);
    EXPECT_EQ(store.result->note, std::nullopt);
    // Tool rows without a pattern and without a tool count as measured with nothing found, which
    // is not a failure.
    for (std::string_view id : {"simulators-unavailable", "go-modules", "docker"}) {
        const RuleOutcome none = h.measure(id);
        EXPECT_FALSE(none.result) << id;
        EXPECT_TRUE(none.measured) << id;
    }
}

TEST(MeasureToolRule, StandInToolsAnswer) {
    ToolHome h;
    h.write("store/v3/files/a", std::string(4000, 'p'));
    h.tool("pnpm",
           "#!/bin/sh\n" + h.log_line() + "printf '\\n" + h.env.home() + "/store  \\n\\n'\n");
    const RuleOutcome pnpm = h.measure("pnpm-store");
    ASSERT_TRUE(pnpm.result);
    EXPECT_EQ(pnpm.result->kind, JunkRuleKind::Command);
    EXPECT_EQ(pnpm.result->items[0].path, h.env.home() + "/store");
    // A Command result carries the command to run, its button label and a note on what pruning
    // keeps.
    EXPECT_EQ(pnpm.result->action, (RuleAction{"pnpm store prune", "Prune store"}));
    EXPECT_EQ(pnpm.result->note,
              "Pruning keeps every package a project still uses, so it usually frees less.");

    // A path the tool prints relative to its own folder is no item.
    h.tool("go", "#!/bin/sh\necho store\n");
    const RuleOutcome go = h.measure("go-modules");
    EXPECT_FALSE(go.result);
    EXPECT_TRUE(go.measured);

    // A store or module cache reached through a link holds none of it here: no item, rather
    // than one of the link's own size.
    h.write("elsewhere/mod/cache/download/x", std::string(9000, 'm'));
    fs::create_directory_symlink(h.env.home() + "/elsewhere/mod", h.env.home() + "/go-mod-link");
    fs::create_directory_symlink(h.env.home() + "/store", h.env.home() + "/store-link");
    h.tool("go", "#!/bin/sh\necho " + h.env.home() + "/go-mod-link\n");
    h.tool("pnpm", "#!/bin/sh\necho " + h.env.home() + "/store-link\n");
    // For both rules the linked path gives no item, yet the rule still counts as measured.
    for (std::string_view id : {"go-modules", "pnpm-store"}) {
        const RuleOutcome linked = h.measure(id);
        EXPECT_FALSE(linked.result) << id;
        EXPECT_TRUE(linked.measured) << id;
    }

    h.tool("brew", "#!/bin/sh\necho 'Would remove: /c/Homebrew/wget--1.0 (2KB)'\n");
    const RuleOutcome brew = h.measure("homebrew");
    ASSERT_TRUE(brew.result);
    EXPECT_EQ(brew.result->items[0].name, "wget 1.0");
    // The single 2KB download becomes the whole total: 2 × 1024 = 2048 bytes.
    EXPECT_EQ(brew.result->total_bytes, 2048u);

    // A probe that fails leaves the rule unmeasured, not empty.
    h.tool("docker", "#!/bin/sh\necho 'Cannot connect to the Docker daemon' >&2\nexit 1\n");
    const RuleOutcome docker = h.measure("docker");
    EXPECT_FALSE(docker.result);
    EXPECT_FALSE(docker.measured);

    // xcrun: nothing runs without the devices folder.
    h.tool("xcrun", "#!/bin/sh\n" + h.log_line() + "exit 1\n");
    EXPECT_FALSE(h.measure("simulators-unavailable").result);
    // The log has no xcrun line, so the probe is not run while the devices folder is missing.
    EXPECT_EQ(h.log().find("xcrun"), std::string::npos) << h.log();
    const std::string devices = h.env.home() + "/Library/Developer/CoreSimulator/Devices";
    h.write("Library/Developer/CoreSimulator/Devices/U1/data/x", std::string(3000, 'd'));
    h.write("Library/Developer/CoreSimulator/Devices/U2/data/x", std::string(3000, 'd'));
    // U1 is marked unavailable and becomes the only item. U2 has no isAvailable and so counts as
    // available. The detail says the item's runtime is no longer installed.
    h.tool("xcrun", "#!/bin/sh\n" + h.log_line() +
                        R"(echo '{"devices":{"com.apple.CoreSimulator.SimRuntime.iOS-15-0":[)"
                        R"({"udid":"U1","name":"Old Phone","isAvailable":false},)"
                        R"({"udid":"U2","name":"Fine Phone"}]}}')"
                        "\n");
    const RuleOutcome sims = h.measure("simulators-unavailable");
    ASSERT_TRUE(sims.result);
    ASSERT_EQ(sims.result->items.size(), 1u);
    EXPECT_EQ(sims.result->items[0].path, devices + "/U1");
    EXPECT_EQ(sims.result->items[0].name, "Old Phone");
    EXPECT_EQ(sims.result->items[0].detail, "iOS 15.0 is no longer installed");
    // The log shows the list was asked for as JSON.
    EXPECT_NE(h.log().find("simctl list devices --json"), std::string::npos) << h.log();
}

// ---------------------------------------------------------------------------------------
// The administrator's own home

// With /root as the home folder, its caches are found like anyone's: the home is judged as the
// home wherever it lies. A tmpfs over /root in a private mount namespace stands in for it.
TEST(JunkInRootsHomeInMountNamespace, CachesAreFound) {
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    // The tmpfs hides the real /root inside this private namespace, so the writes below touch
    // nothing outside it.
    if (::mount("none", "/root", "tmpfs", 0, "size=8m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string home = std::getenv("HOME");
    ASSERT_EQ(home, "/root");
    fs::create_directories("/root/.npm/_cacache/content-v2");
    { std::ofstream("/root/.npm/_cacache/content-v2/blob") << std::string(9000, 'n'); }
    JunkScanContext context;
    context.home = home;
    const RuleOutcome npm = measure_junk_rule(
        rule("npm-cache"), context, fsutil::SafetyContext::current(), ProgressHandle::silent());
    ASSERT_TRUE(npm.result);
    ASSERT_EQ(npm.result->items.size(), 1u);
    EXPECT_EQ(npm.result->items[0].path, "/root/.npm/_cacache");
    EXPECT_GT(npm.result->total_bytes, 0u);
    // The home's own vital folders stay protected.
    EXPECT_FALSE(fsutil::check_removable(fsutil::SafetyContext::current(), "/root/.ssh",
                                         RemovalScope::UserChosen));
    ::umount("/root");
}

TEST(JunkScan, RootsOwnHomeIsLookedInto) {
    // An empty wrapper means no private mount namespace can be made here.
    const auto wrapper = testing::in_private_mounts();
    if (wrapper.empty()) GTEST_SKIP() << "no private mount namespace on this machine";
    IsolatedEnv env;
    // Every XDG folder is pointed inside /root, so the child resolves all rows within the tmpfs.
    const auto run = testing::rerun_self(wrapper, "JunkInRootsHomeInMountNamespace.*",
                                         {{"HOME", "/root"},
                                          {"XDG_CACHE_HOME", "/root/.cache"},
                                          {"XDG_DATA_HOME", "/root/.local/share"},
                                          {"XDG_CONFIG_HOME", "/root/.config"}});
    // A child that could not mount reports itself as skipped instead of passing.
    if (run.skipped()) GTEST_SKIP() << "cannot mount a tmpfs here";
    EXPECT_EQ(run.status, 0) << run.output;
}

// ---------------------------------------------------------------------------------------
// The scan and the cleanup command

TEST(SortJunkResults, GroupThenSizeThenTableOrder) {
    // Results are made with only a total, so ordering depends on the rule's group, size and table
    // position alone.
    auto result = [](std::string_view id, std::uint64_t bytes) {
        JunkRuleResult r = make_rule_result(rule(id), JunkRuleKind::Paths, {});
        r.total_bytes = bytes;
        return r;
    };
    std::vector<JunkRuleResult> results{result("npm-cache", 10),     result("yarn-cache", 10),
                                        result("pip-cache", 20),     result("trash", 1),
                                        result("ios-backups", 999),  result("mail-downloads", 5),
                                        result("slack-caches", 1000)};
    sort_junk_results(results);
    std::vector<std::string_view> ids;
    for (const JunkRuleResult& r : results) ids.push_back(r.rule->id);
    // pip-cache at 20 leads, and npm and yarn tie at 10 and keep table order. The last four show
    // that group outranks size: slack-caches comes last despite 1000 bytes, and trash with 1
    // precedes ios-backups with 999.
    EXPECT_EQ(ids, (std::vector<std::string_view>{"pip-cache", "npm-cache", "yarn-cache",
                                                  "mail-downloads", "trash", "ios-backups",
                                                  "slack-caches"}));
}

TEST(MakeRuleResult, SortsStablyAndSums) {
    // Items sort largest first, and equal sizes keep their input order: b with 9, then a and c
    // with 5 each. The total is 5 + 9 + 5 = 19.
    std::vector<JunkItem> items(3);
    items[0] = {"a", "a", "a", std::nullopt, 5, std::nullopt};
    items[1] = {"b", "b", "b", std::nullopt, 9, std::nullopt};
    items[2] = {"c", "c", "c", std::nullopt, 5, std::nullopt};
    const JunkRuleResult r = make_rule_result(rule("npm-cache"), JunkRuleKind::Paths, items);
    EXPECT_EQ(r.items[0].id, "b");
    EXPECT_EQ(r.items[1].id, "a");
    EXPECT_EQ(r.items[2].id, "c");
    EXPECT_EQ(r.total_bytes, 19u);
}

TEST(MeasureJunkRules, EmptyHomeAndCancelled) {
    JunkHome h;
    // An empty home succeeds with no rules and zero bytes; nothing to clear is not an error.
    const auto result = measure_junk_rules(h.context, ProgressHandle::silent());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->rules.empty());
    EXPECT_EQ(result->total_bytes, 0u);

    h.write(".npm/_cacache/x", "1");
    auto cancel = new_cancel_flag();
    // With the flag already set, the scan returns the cancelled error instead of a partial result,
    // even though an npm file exists.
    cancel->store(true);
    const auto stopped = measure_junk_rules(
        h.context, ProgressHandle(cancel, std::make_shared<testing::RecordingSink>()));
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), CommandError::cancelled());
}

TEST(RunJunkAction, Errors) {
    ToolHome h;
    // brew points at a path that does not exist, so running it fails with the system's error text.
    h.context.tools["brew"] = h.env.dir().str() + "/bin/missing-brew";
    struct Case {
        std::string_view id;
        CommandErrorKind kind;
        std::string message;
    };
    // Unknown ids and rules without a command are Invalid. A tool row with no entry in the tool
    // map is ToolMissing, and one whose program cannot be started is NotFound with the OS message.
    const Case cases[] = {
        {"no-such-rule", CommandErrorKind::Invalid, "no-such-rule is not a Junk rule"},
        {"npm-cache", CommandErrorKind::Invalid, "npm cache has no command to run"},
        {"trash", CommandErrorKind::Invalid, "Trash has no command to run"},
        {"docker", CommandErrorKind::ToolMissing, "docker is not installed"},
        {"homebrew", CommandErrorKind::NotFound,
         h.env.dir().str() + "/bin/missing-brew: No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        const auto result = run_junk_action(h.context, c.id, ProgressHandle::silent());
        ASSERT_FALSE(result) << c.id;
        EXPECT_EQ(result.error().kind, c.kind) << c.id;
        EXPECT_EQ(result.error().message, c.message) << c.id;
    }
}

TEST(RunJunkAction, RunsTheCommandThenMeasuresAgain) {
    ToolHome h;
    const std::string state = (h.env.dir() / "cleaned").string();
    // Before the cleanup the preview lists one download; afterwards nothing.
    h.tool("brew", "#!/bin/sh\n" + h.log_line() + "if [ \"$2\" = -n ]; then [ -e '" + state +
                       "' ] || "
                       "echo 'Would remove: /c/Homebrew/wget--1.0 (2KB)'; exit 0; fi\n"
                       ": > '" +
                       state + "'\necho Removing: wget; echo; echo oops >&2; exit 3\n");
    const auto result = run_junk_action(h.context, "homebrew", ProgressHandle::silent());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->rule_id, "homebrew");
    // A nonzero exit still returns a result, marked unsuccessful, whose output joins both streams
    // without blank lines. The second measure finds nothing, so rule is empty while measured is
    // true.
    EXPECT_FALSE(result->success);
    EXPECT_EQ(result->output, "Removing: wget\noops");
    EXPECT_FALSE(result->rule);
    EXPECT_TRUE(result->measured);
    EXPECT_NE(h.log().find("brew cleanup --prune=all\n"), std::string::npos) << h.log();

    // The probe fails after the command: the rule could not be measured.
    h.tool("brew", "#!/bin/sh\n[ \"$2\" = -n ] && exit 1\nexit 0\n");
    const auto unmeasured = run_junk_action(h.context, "homebrew", ProgressHandle::silent());
    ASSERT_TRUE(unmeasured);
    // Success reflects only the command; the failed measure afterwards shows as measured false.
    EXPECT_TRUE(unmeasured->success);
    EXPECT_FALSE(unmeasured->rule);
    EXPECT_FALSE(unmeasured->measured);
}

// ---------------------------------------------------------------------------------------
// Real tools, where this machine has them

std::optional<std::string> host_tool(std::string_view name) {
    // Only three fixed folders are searched, and PATH is not consulted.
    for (std::string_view folder : {"/usr/local/bin", "/usr/bin", "/bin"}) {
        const std::string path = std::string(folder) + "/" + std::string(name);
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return std::nullopt;
}

TEST(RealTools, NpmFillsTheCacheTheRuleFinds) {
    const auto npm = host_tool("npm");
    if (!npm) GTEST_SKIP() << "npm is not installed";
    ToolHome h;
    h.env.dir().write("pkg/package.json", R"({"name":"junk-fixture","version":"1.0.0"})");
    h.env.dir().write("pkg/index.js", "module.exports = 1;\n");
    // With npm_config_cache unset, npm falls back to its default cache under the fixture home.
    h.env.set("npm_config_cache", std::nullopt);
    h.env.link_host_tool("node");
    // Packing a local folder and adding the tarball with --offline fills the cache without any
    // network access.
    const auto packed =
        process::run_tool(*npm, {"pack", "--silent"}, 120, (h.env.dir() / "pkg").string());
    ASSERT_TRUE(packed && packed->success())
        << (packed ? packed->stderr_text : packed.error().message);
    const std::string tarball = (h.env.dir() / "pkg" / "junk-fixture-1.0.0.tgz").string();
    const auto added =
        process::run_tool(*npm, {"cache", "add", tarball, "--offline"}, 120, std::nullopt);
    ASSERT_TRUE(added && added->success()) << (added ? added->stderr_text : added.error().message);
    const RuleOutcome outcome = h.measure("npm-cache");
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(outcome.result->items[0].name, "Package cache");
    EXPECT_EQ(outcome.result->items[0].path, h.env.home() + "/.npm/_cacache");
}

// The machine's docker client against a stand-in engine in the fixture (DOCKER_HOST points at
// it, so no real engine is reached): the usage report becomes items, the prune runs, and the
// rule measured again finds nothing.
TEST(RealTools, DockerClientAgainstAStandInEngine) {
    const auto docker = host_tool("docker");
    if (!docker) GTEST_SKIP() << "no docker client on this machine";
    ToolHome h;
    h.context.tools["docker"] = *docker;
    // The socket lives in the fixture. A private DOCKER_CONFIG and an unset DOCKER_CONTEXT keep
    // the user's own client settings out of the run.
    const fs::path socket = h.env.dir() / "s" / "engine.sock";
    h.env.set("DOCKER_HOST", "unix://" + socket.string());
    h.env.set("DOCKER_CONFIG", h.env.dir().str() + "/docker-config");
    h.env.set("DOCKER_CONTEXT", std::nullopt);
    // The stand-in sends no version header; a fixed version keeps the client from asking.
    h.env.set("DOCKER_API_VERSION", "1.47");
    constexpr std::string_view kEmpty =
        R"({"LayersSize":0,"Images":[],"Containers":[],"Volumes":[],"BuildCache":[]})";
    const std::string fixture = std::string(R"({"state":"start","routes":[
        {"method":"HEAD","path":"/_ping","text":""},
        {"method":"GET","path":"/_ping","text":"OK"},
        {"method":"GET","path":"/v1.47/system/df","state":"pruned","body":)") +
                                std::string(kEmpty) + R"j(},
        {"method":"GET","path":"/v1.47/system/df","body":{"LayersSize":3000000000,
          "Images":[{"Id":"sha256:aa","ParentId":"","RepoTags":["web:1"],"RepoDigests":[],
                     "Created":1700000000,"Size":2000000000,"SharedSize":0,"Labels":{},"Containers":0},
                    {"Id":"sha256:bb","ParentId":"","RepoTags":["db:1"],"RepoDigests":[],
                     "Created":1700000000,"Size":1000000000,"SharedSize":0,"Labels":{},"Containers":1}],
          "Containers":[{"Id":"c1","Names":["/x"],"Image":"db:1","ImageID":"sha256:bb",
                         "State":"exited","Status":"Exited","SizeRw":5000000,"Labels":{},"Mounts":[]}],
          "Volumes":[],"BuildCache":[]}},
        {"method":"POST","path":"/v1.47/containers/prune","body":{"SpaceReclaimed":5000000},"then":"pruned"},
        {"method":"POST","path":"/v1.47/networks/prune","body":{}},
        {"method":"POST","path":"/v1.47/images/prune?filters=%7B%22dangling%22%3A%7B%22true%22%3Atrue%7D%7D","body":{"SpaceReclaimed":0}},
        {"method":"POST","path":"/v1.47/build/prune?filters=","body":{"SpaceReclaimed":0}}]})j";
    testing::FakeEngine engine(socket, fixture);

    const RuleOutcome before = h.measure("docker");
    ASSERT_TRUE(before.result);
    EXPECT_EQ(before.result->kind, JunkRuleKind::Command);
    std::vector<std::string> ids;
    for (const JunkItem& item : before.result->items) ids.push_back(item.id);
    // Only the unused image and the exited container leave space to reclaim, so images and
    // containers are the only items. db:1 has a container, which makes one of the two images in
    // use.
    EXPECT_EQ(ids, (std::vector<std::string>{"docker/images", "docker/containers"}));
    EXPECT_EQ(before.result->items[0].detail, "2 images, 1 in use");
    EXPECT_EQ(before.result->action, (RuleAction{"docker system prune -f", "Prune"}));

    const auto result = run_junk_action(h.context, "docker", ProgressHandle::silent());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->success) << result->output;
    // After the prune the rule measures empty, so there is no rule result but it counts as
    // measured.
    EXPECT_FALSE(result->rule);
    EXPECT_TRUE(result->measured);
    EXPECT_TRUE(engine.received("POST"));
}

// pnpm from the npm registry (pinned in core/tests/tools): it names its store in the fixture's
// data folder, and its prune empties a store holding one package no project uses.
TEST(RealTools, PnpmNamesAndPrunesItsStore) {
    const std::string pnpm = std::string(VANTOREL_TEST_TOOLS_BIN) + "/pnpm";
    if (::access(pnpm.c_str(), X_OK) != 0)
        GTEST_SKIP() << "pnpm is not installed in core/tests/tools";
    const auto npm = host_tool("npm");
    if (!npm) GTEST_SKIP() << "npm is not installed";
    ToolHome h;
    h.env.link_host_tool("node");
    h.context.tools["pnpm"] = pnpm;
    // The data and cache folders are pointed into the fixture home and PNPM_HOME is unset, so pnpm
    // names a store under ~/.local/share/pnpm/store.
    h.env.set("XDG_DATA_HOME", h.env.home() + "/.local/share");
    h.env.set("XDG_CACHE_HOME", h.env.home() + "/.cache");
    h.env.set("PNPM_HOME", std::nullopt);
    h.env.dir().write("pkg/package.json", R"({"name":"junk-fixture","version":"1.0.0"})");
    h.env.dir().write("pkg/index.js", "module.exports = 1;\n");
    const auto packed =
        process::run_tool(*npm, {"pack", "--silent"}, 120, (h.env.dir() / "pkg").string());
    ASSERT_TRUE(packed && packed->success())
        << (packed ? packed->stderr_text : packed.error().message);
    const auto added = process::run_tool(
        pnpm,
        // A local tarball with no dependencies: nothing is fetched.
        {"store", "add", (h.env.dir() / "pkg" / "junk-fixture-1.0.0.tgz").string()}, 120,
        (h.env.dir() / "pkg").string());
    ASSERT_TRUE(added && added->success())
        << (added ? added->stdout_text + added->stderr_text : added.error().message);

    const RuleOutcome before = h.measure("pnpm-store");
    ASSERT_TRUE(before.result);
    EXPECT_EQ(before.result->kind, JunkRuleKind::Command);
    ASSERT_EQ(before.result->items.size(), 1u);
    // Only the start of the path is checked, which leaves room for deeper folders inside the
    // store.
    EXPECT_TRUE(
        before.result->items[0].path->starts_with(h.env.home() + "/.local/share/pnpm/store"))
        << *before.result->items[0].path;

    const auto result = run_junk_action(h.context, "pnpm-store", ProgressHandle::silent());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->success) << result->output;
    EXPECT_NE(result->output.find("Removed 1 package"), std::string::npos) << result->output;
    EXPECT_TRUE(result->measured);
    // A prune may leave nothing to measure, in which case rule is empty and there is no size to
    // compare.
    if (result->rule) {
        EXPECT_LT(result->rule->total_bytes, before.result->total_bytes);
    }
}

TEST(RealTools, GoReportsAndClearsAReadOnlyModuleCache) {
    const auto go = host_tool("go");
    if (!go) GTEST_SKIP() << "go is not installed";
    ToolHome h;
    h.context.tools["go"] = *go;
    const std::string cache = h.env.dir().str() + "/gomod";
    // GOMODCACHE fixes the path the probe reports, and GOPATH and GOCACHE keep go's other writes
    // inside the fixture.
    h.env.set("GOMODCACHE", cache);
    h.env.set("GOFLAGS", std::nullopt);
    h.env.set("GOPATH", h.env.dir().str() + "/gopath");
    h.env.set("GOCACHE", h.env.dir().str() + "/gocache");
    h.env.dir().write("gomod/example.com/m@v1.0.0/go.mod", "module example.com/m\n");
    // The module file and its folder are made read-only, so the action is checked against a cache
    // whose entries cannot be written.
    fs::permissions(cache + "/example.com/m@v1.0.0/go.mod", fs::perms::owner_read);
    fs::permissions(cache + "/example.com/m@v1.0.0", fs::perms::owner_read | fs::perms::owner_exec);
    const RuleOutcome before = h.measure("go-modules");
    ASSERT_TRUE(before.result);
    EXPECT_EQ(before.result->items[0].path, cache);
    const auto result = run_junk_action(h.context, "go-modules", ProgressHandle::silent());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->success) << result->output;
    // The cleared cache measures empty: there is no rule result, yet it counts as measured.
    EXPECT_FALSE(result->rule);
    EXPECT_TRUE(result->measured);
}

}  // namespace
}  // namespace vantorel::junk
