// The caches area: owners of cache names (word tables, the installed-application index, the
// running test through /proc) and the listing of the five sources on a fixture home and
// system root.

#include "caches/caches.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "caches/installed.h"
#include "platform/home_rows.h"
#include "process/runner.h"
#include "support/files.h"
#include "support/isolated_env.h"
#include "support/rerun.h"
#include "support/running.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using caches::CacheGroup;
using testing::IsolatedEnv;

// Builds the smallest property list the index reads: an XML dict holding only CFBundleIdentifier,
// with `id` placed inside the string element as given.
std::string info_plist(std::string_view id) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
           "<key>CFBundleIdentifier</key><string>" +
           std::string(id) + "</string></dict></plist>";
}

// Writes that property list at `relative`/Contents/Info.plist inside the fixture folder; the index
// test expects "system/..." paths to show up under env.system_root() and "home/..." paths under
// env.home().
void bundle(const IsolatedEnv& env, std::string_view relative, std::string_view id) {
    env.dir().write(std::string(relative) + "/Contents/Info.plist", info_plist(id));
}

// Builds an index by hand instead of scanning the disk: each app is keyed by lower_text of its
// name and of its bundle id. try_emplace keeps the first app given for a key, so a later app with
// the same lowered name or id is dropped.
caches::InstalledAppIndex index_of(std::vector<caches::IndexedApp> apps) {
    caches::InstalledAppIndex index;
    for (auto& app : apps) {
        index.by_name.try_emplace(caches::lower_text(app.name), app);
        index.by_id.try_emplace(caches::lower_text(app.bundle_id), app);
    }
    return index;
}

TEST(CacheOwner, NamesAndWords) {
    const auto index = index_of({{"com.spotify.client", "Spotify", "/A/Spotify.app"},
                                 {"com.microsoft.VSCode", "Visual Studio Code", "/A/VSC.app"},
                                 {"com.acme.tool", "Acme Tool", "/A/Acme.app"},
                                 {"org.example.Straße", "Strasse", "/A/S.app"},
                                 {"com.acme.three", "com.acme.widget", "/A/W.app"},
                                 {"net.example.x", "Ünïcode", "/A/U.app"}});
    // One cache folder name, the display text cache_owner should give for it, and the name of the
    // indexed app expected as its owner (nullopt when no app should be found).
    struct Case {
        std::string_view name;
        std::string_view display;
        std::optional<std::string_view> app;
    };
    // Worked example: "com.acme.tool.helper.Renderer" is expected to find the app indexed under
    // "com.acme.tool" and to show its name followed by the rest, "Acme Tool helper Renderer".
    // "com.microsoft.VSCode.ShipIt" instead shows "updater", the word role_word gives for
    // "ShipIt". With no owner, the display comes from the name alone, e.g. "com.example.daemon"
    // gives "Example service".
    const std::vector<Case> cases{
        {"COM.SPOTIFY.CLIENT", "Spotify", "Spotify"},
        {"com.spotify.client.helper", "Spotify helper", "Spotify"},
        {"com.microsoft.VSCode.ShipIt", "Visual Studio Code updater", "Visual Studio Code"},
        {"com.acme.tool.helper.Renderer", "Acme Tool helper Renderer", "Acme Tool"},
        // Three pieces never try a shorter id; a name with a "." never matches by name.
        {"com.acme.widget", "Widget", std::nullopt},
        {"com.spotify.x", "X", std::nullopt},
        // Full Unicode lower-casing on both sides of the lookup.
        {"ORG.EXAMPLE.STRASSE", "STRASSE", std::nullopt},
        {"org.example.straße", "Strasse", "Strasse"},
        {"üNÏCODE", "Ünïcode", "Ünïcode"},
        {"Google Chrome.app", "Google Chrome.app", std::nullopt},
        {"Retired", "Retired", std::nullopt},
        {"Homebrew", "Homebrew", std::nullopt},
        {"zoom.us", "zoom.us", std::nullopt},
        {"com.helper", "Com helper", std::nullopt},
        {"com.app.mac", "Com", std::nullopt},
        {"com.google.Keystone.Agent", "Keystone agent", std::nullopt},
        {"com.apple.iconservices.store", "Iconservices store", std::nullopt},
        {"org.example.data", "Example data", std::nullopt},
        {"org.data", "Data", std::nullopt},
        {"com.apple.aned", "Aned", std::nullopt},
        {"com.acme.Widgets.client", "Widgets", std::nullopt},
        {"com.example.daemon", "Example service", std::nullopt},
        // A first letter whose capital is two letters.
        {"de.ßtudio", "SStudio", std::nullopt},
    };
    // The ASSERT on has_value ends the test before owner.app is dereferenced when the two sides
    // disagree; streaming c.name names the failing row.
    for (const Case& c : cases) {
        const caches::CacheOwner owner = caches::cache_owner(c.name, index);
        EXPECT_EQ(owner.display, c.display) << c.name;
        ASSERT_EQ(owner.app.has_value(), c.app.has_value()) << c.name;
        if (c.app) {
            EXPECT_EQ(owner.app->name, *c.app) << c.name;
        }
    }
}

// A trailing "*" makes the pattern a prefix, and without it the whole name must match; both sides
// compare case-insensitively, Unicode letters included. The "a*b" row shows that "?" in a pattern
// does not stand for an arbitrary single character.
TEST(CacheOwner, PatternsAndSmallWords) {
    struct Case {
        std::string_view name;
        std::string_view pattern;
        bool matches;
    };
    for (const Case& c : std::vector<Case>{{"com.apple.cloudkit.sync", "com.apple.cloudkit*", true},
                                           {"COM.APPLE.CLOUDKIT", "com.apple.cloudkit*", true},
                                           {"com.apple.cloud", "com.apple.cloudkit*", false},
                                           {"COM.VANTOREL.MAC", "com.vantorel.mac", true},
                                           {"com.vantorel.mac2", "com.vantorel.mac", false},
                                           {"ÄRGER", "ärger", true},
                                           {"a*b", "a?b", false}})
        EXPECT_EQ(caches::matches_name_pattern(c.name, c.pattern), c.matches) << c.name;

    // "com.apple." counts only with its dot, in any case; "com.apple" and "com.applesauce" do not.
    // "geoservices" counts, while "GeoServicesX" does not, so that name is matched whole rather
    // than as a prefix.
    for (std::string_view name : {"com.apple.Music", "COM.APPLE.mail", "geoservices", "com.apple."})
        EXPECT_TRUE(caches::is_apple_cache_name(name)) << name;
    for (std::string_view name : {"com.applesauce", "com.apple", "GeoServicesX"})
        EXPECT_FALSE(caches::is_apple_cache_name(name)) << name;

    // role_word ignores case ("DAEMON" still gives "service") and returns nullopt for a word it
    // has no role for.
    EXPECT_EQ(caches::role_word("ShipIt"), "updater");
    EXPECT_EQ(caches::role_word("DAEMON"), "service");
    EXPECT_EQ(caches::role_word("render"), std::nullopt);
    // capitalize_first changes only the first letter and leaves the rest as it is ("éCOLE" keeps
    // "COLE"); "ß" becomes the two letters "SS", so the result can grow longer than the input.
    EXPECT_EQ(caches::capitalize_first(""), "");
    EXPECT_EQ(caches::capitalize_first("ßx"), "SSx");
    EXPECT_EQ(caches::capitalize_first("ǆemal"), "Ǆemal");
    EXPECT_EQ(caches::capitalize_first("éCOLE"), "ÉCOLE");
}

// Only an executable under the bundle's Contents/MacOS counts: a helper inside Contents/Frameworks
// does not, and "/Applications/Oth" is not taken as a prefix of Other.app.
TEST(IsOwnerRunning, OnlyBelowContentsMacOS) {
    const std::vector<std::string> running{"/Applications/Tool.app/Contents/Frameworks/x/helper",
                                           "/Applications/Other.app/Contents/MacOS/Other"};
    EXPECT_FALSE(caches::is_owner_running(running, "/Applications/Tool.app"));
    EXPECT_TRUE(caches::is_owner_running(running, "/Applications/Other.app"));
    EXPECT_FALSE(caches::is_owner_running(running, "/Applications/Oth"));
}

// The expected ids show the scan rules: bundles directly in an Applications folder or one folder
// below it are indexed, but not two folders below (Deep/Deeper) or below a hidden folder. Bundles
// with no id, with an array instead of a dict, with an unreadable plist or with no plist at all
// are left out.
TEST(InstalledAppIndex, FoldersOneLevelDeepFirstKeyWins) {
    IsolatedEnv env;
    bundle(env, "system/Applications/Spotify.app", "com.spotify.client");
    bundle(env, "system/Applications/Utilities/Terminal.app", "com.apple.Terminal");
    bundle(env, "system/Applications/Tools/Inner.app", "com.example.inner");
    bundle(env, "system/Applications/Tools/Deep/Deeper.app", "com.example.deeper");
    bundle(env, "system/Applications/.Hidden/Secret.app", "com.example.secret");
    bundle(env, "home/Applications/Spotify.app", "com.other.spotify");
    bundle(env, "home/Applications/Dup.app", "COM.SPOTIFY.CLIENT");
    bundle(env, "system/System/Applications/Calculator.app", "com.apple.calculator");
    env.dir().write("system/Applications/NoId.app/Contents/Info.plist",
                    R"(<?xml version="1.0"?><plist version="1.0"><dict/></plist>)");
    env.dir().write("system/Applications/Array.app/Contents/Info.plist",
                    R"(<?xml version="1.0"?><plist version="1.0"><array/></plist>)");
    env.dir().write("system/Applications/Broken.app/Contents/Info.plist", "not a plist");
    env.dir().mkdir("system/Applications/Empty.app");

    // Keys are lowered, and the system root is read before home: "com.spotify.client" keeps the
    // system bundle even though home's Dup.app carries the same id in capitals.
    const caches::InstalledAppIndex index = caches::installed_app_index(env.home());
    std::map<std::string, std::string> ids;
    for (const auto& [key, app] : index.by_id) ids[key] = app.path;
    const std::string root = env.system_root();
    EXPECT_EQ(ids, (std::map<std::string, std::string>{
                       {"com.spotify.client", root + "/Applications/Spotify.app"},
                       {"com.apple.terminal", root + "/Applications/Utilities/Terminal.app"},
                       {"com.example.inner", root + "/Applications/Tools/Inner.app"},
                       {"com.other.spotify", env.home() + "/Applications/Spotify.app"},
                       {"com.apple.calculator", root + "/System/Applications/Calculator.app"}}));
    // Lookup ignores case and returns a pointer, nullptr when nothing matches. The name "spotify"
    // gives the system bundle rather than home's bundle of the same name; Dup.app is still found
    // by its own name, and its bundle_id keeps the capitals it was written with, since only the
    // key is lowered.
    ASSERT_NE(caches::installed_app_lookup(index.by_name, "SPOTIFY"), nullptr);
    EXPECT_EQ(caches::installed_app_lookup(index.by_name, "spotify")->bundle_id,
              "com.spotify.client");
    EXPECT_EQ(caches::installed_app_lookup(index.by_name, "dup")->bundle_id, "COM.SPOTIFY.CLIENT");
}

// The owner is checked before and after RunningProgram starts the bundle's program; wait_until
// retries because the new process need not be listed immediately.
TEST(IsOwnerRunning, ProgramStartedFromTheBundle) {
    IsolatedEnv env;
    bundle(env, "system/Applications/Player.app", "com.example.player");
    const std::string program =
        env.system_root() + "/Applications/Player.app/Contents/MacOS/Player";
    testing::copy_sleep_to(program);
    const std::string app = env.system_root() + "/Applications/Player.app";
    EXPECT_FALSE(caches::is_owner_running(process::running_executables(), app));
    testing::RunningProgram running(program);
    EXPECT_TRUE(testing::wait_until(
        [&] { return caches::is_owner_running(process::running_executables(), app); }));
}

// HOME points at a symlink to the real home, so the bundle path handed to is_owner_running and the
// executable path in the process list differ in their leading part, yet the match is expected to
// succeed.
TEST(IsOwnerRunning, ProgramStartedThroughALinkedHome) {
    IsolatedEnv env;
    bundle(env, "home/Applications/Runner.app", "com.example.runner");
    const std::string linked = env.dir().str() + "/homelink";
    fs::create_directory_symlink(env.home(), linked);
    env.set("HOME", linked);
    // Started through the link; the process list names the real file.
    const std::string program = linked + "/Applications/Runner.app/Contents/MacOS/Runner";
    testing::copy_sleep_to(program);
    const std::string app = linked + "/Applications/Runner.app";
    EXPECT_FALSE(caches::is_owner_running(process::running_executables(), app));
    testing::RunningProgram running(program);
    EXPECT_TRUE(testing::wait_until(
        [&] { return caches::is_owner_running(process::running_executables(), app); }));
    // The index the scan reads names the bundle through the linked home.
    const caches::InstalledAppIndex index = caches::installed_app_index(linked);
    // The path stored in the index for this bundle must itself count as running, since the scan
    // checks exactly that path.
    const auto* owner = caches::installed_app_lookup(index.by_id, "com.example.runner");
    ASSERT_NE(owner, nullptr);
    EXPECT_TRUE(caches::is_owner_running(process::running_executables(), owner->path));
}

// A bundle that is itself a link to one elsewhere, its program started through the link: the
// process list names the target's program, and the owner's caches are in use all the same
// (the list cannot tell through which name it was started).
TEST(IsOwnerRunning, LinkedBundleRunsWhenItsProgramRunsThroughTheLink) {
    IsolatedEnv env;
    bundle(env, "opt/Runner.app", "com.example.runner");
    const std::string target = env.dir().str() + "/opt/Runner.app";
    const std::string app = env.home() + "/Applications/Runner.app";
    // Makes `app` a link to the bundle at `target`; the returned `program` is the target's
    // executable path, which is what the process list is expected to show.
    const std::string program = testing::link_bundle_with_program(target, app, "Runner");
    testing::RunningProgram running(app + "/Contents/MacOS/Runner");
    // Waits until the process started through the link is listed under the target's program, so
    // the checks below do not race its start.
    ASSERT_TRUE(testing::wait_until([&] { return running.runs(program); }));
    const caches::InstalledAppIndex index = caches::installed_app_index(env.home());
    const auto* owner = caches::installed_app_lookup(index.by_id, "com.example.runner");
    ASSERT_NE(owner, nullptr);
    // The index keeps the linked path it found under home, not the target's path.
    EXPECT_EQ(owner->path, app);
    const std::vector<std::string> executables = process::running_executables();
    // Both the link's path and the target's path count as running; an unrelated bundle beside them
    // does not.
    EXPECT_TRUE(caches::is_owner_running(executables, owner->path));
    EXPECT_TRUE(caches::is_owner_running(executables, target));
    EXPECT_FALSE(caches::is_owner_running(executables, env.home() + "/Applications/Other.app"));
}

// Expected rules: a folder gets " reports" after its name; a file's name before a "_" or "-"
// followed by a date and time is kept ("Safari_..._Mac.ips" gives "Safari"). With nothing before
// the date or with a malformed date, only the extension is dropped, as for "kernel.panic".
TEST(CrashReportDisplay, FoldersDatesAndStems) {
    struct Case {
        std::string_view name;
        bool folder;
        std::string_view display;
    };
    for (const Case& c : std::vector<Case>{
             {"Retired", true, "Retired reports"},
             {"Xcode_2026-01-02-000000.ips", false, "Xcode"},
             {"Safari_2026-01-02-123456_Mac.ips", false, "Safari"},
             {"JetsamEvent-2026-10-10-000000.ips", false, "JetsamEvent"},
             {"_2026-01-02-000000.ips", false, "_2026-01-02-000000"},
             {"a-b_2026-01-0x.ips", false, "a-b_2026-01-0x"},
             {"kernel.panic", false, "kernel"},
             {"plain", false, "plain"},
         })
        EXPECT_EQ(caches::crash_report_display(c.name, c.folder), c.display) << c.name;
}

// Writes the container metadata whose MCMMetadataIdentifier names the owner of a container whose
// folder name is not an id; the sources test expects the UUID-named container to be listed under
// "com.example.uuid".
std::string container_metadata(std::string_view id) {
    return R"(<?xml version="1.0"?><plist version="1.0"><dict><key>MCMMetadataIdentifier</key><string>)" +
           std::string(id) + "</string></dict></plist>";
}

// Runs list_caches on the roots derived from the fixture home and keeps the phase order and the
// last progress update for the tests; the two record fields are mutable because list() is const.
class ListCaches : public ::testing::Test {
protected:
    caches::CacheRoots roots() const { return caches::cache_roots(env.home()); }

    caches::CachesScanResult list(const caches::CacheInputs& inputs) const {
        auto sink = std::make_shared<testing::RecordingSink>();
        auto result =
            caches::list_caches(roots(), inputs, fsutil::SafetyContext::for_home(env.home()),
                                ProgressHandle(new_cancel_flag(), sink));
        // Failure is reported with EXPECT and an empty result is returned, so the test goes on and
        // its own checks fail instead of stopping here.
        EXPECT_TRUE(result) << (result ? "" : result.error().message);
        phases = sink->phase_order();
        // back() requires that the sink received at least one update.
        last = sink->updates.back();
        return result ? std::move(*result) : caches::CachesScanResult{};
    }

    IsolatedEnv env;
    mutable std::vector<std::string> phases;
    mutable ProgressUpdate last;
};

// Returns the first item whose owner equals `owner`, or nullptr; tests that dereference without an
// ASSERT rely on the item being listed.
const caches::CacheItem* find(const caches::CachesScanResult& result, std::string_view owner) {
    for (const auto& item : result.items)
        if (item.owner == owner) return &item;
    return nullptr;
}

// Even with nothing found, one summary is expected per group, in enum order, so groups[g] belongs
// to CacheGroup g; the progress still passes through all three phases.
TEST_F(ListCaches, EmptyScanHasSixGroups) {
    const auto result = list({});
    EXPECT_TRUE(result.items.empty());
    ASSERT_EQ(result.groups.size(), 6u);
    for (std::size_t g = 0; g < 6; ++g) {
        EXPECT_EQ(result.groups[g].group, static_cast<CacheGroup>(g));
        EXPECT_EQ(result.groups[g].count, 0u);
    }
    EXPECT_EQ(result.total_bytes, 0u);
    EXPECT_EQ(result.suggested_bytes, 0u);
    EXPECT_EQ(phases, (std::vector<std::string>{"listing", "measuring", "done"}));
}

TEST_F(ListCaches, SourcesAndWhatTheyLeaveOut) {
    const auto& d = env.dir();
    // User caches, which live in the XDG cache folder here.
    EXPECT_EQ(roots().user_caches, env.home() + "/.cache");
    for (std::string_view name : {"Google", "pip", "com.apple.cloudkit.sync", "COM.VANTOREL.MAC",
                                  ".hidden", "com.example.tool", "com.apple.Music"})
        d.write("home/.cache/" + std::string(name) + "/data", std::string(3000, 'c'));
    // A plain file, an empty folder and a symlink to a folder directly in the user caches are all
    // expected to be left out.
    d.write("home/.cache/loose-file", "plain file");
    d.mkdir("home/.cache/empty");
    fs::create_directory_symlink(env.home() + "/.cache/com.example.tool",
                                 env.home() + "/.cache/link-to-folder");
    // Sandbox caches.
    d.mkdir("home/Library/Containers/com.example.empties/Data/Library/Caches/a/b");
    d.mkdir("home/Library/Containers/com.example.empties/Data/Library/Caches/c");
    d.write("home/Library/Containers/net.whatsapp.WhatsApp/Data/Library/Caches/one/f", "x");
    d.mkdir("home/Library/Containers/net.whatsapp.WhatsApp/Data/Library/Caches/empty");
    d.write("home/Library/Containers/com.apple.mail/Data/Library/Caches/m", "m");
    d.write("home/Library/Containers/com.apple.Safari/Data/Library/Caches/s", "s");
    d.write("home/Library/Containers/4F1E2C3A-0000-4000-8000-000000000001/Data/Library/Caches/u",
            "u");
    d.write("home/Library/Containers/4F1E2C3A-0000-4000-8000-000000000001/" +
                std::string(".com.apple.containermanagerd.metadata.plist"),
            container_metadata("com.example.uuid"));
    // Logs and crash reports.
    d.write("home/Library/Logs/app.log", std::string(2000, 'l'));
    d.write("home/Library/Logs/Tool/run.log", "r");
    d.write("home/Library/Logs/DiagnosticReports/Xcode_2026-01-02-000000.ips", "x");
    d.write("home/Library/Logs/DiagnosticReports/Retired/old.ips", "o");
    d.write("system/Library/Logs/DiagnosticReports/kernel.panic", "k");
    // System caches: a plain file counts here.
    d.write("system/Library/Caches/com.apple.iconservices.store", std::string(1000, 's'));
    d.write("system/Library/Caches/com.apple.akd/x", "kept");

    caches::CacheInputs inputs;
    inputs.skip_names = {"Google", "pip"};
    const auto result = list(inputs);

    // Keyed by owner, so two items with the same owner would collapse into one entry here.
    std::map<std::string, CacheGroup> owners;
    for (const auto& item : result.items) owners[item.owner] = item.group;
    EXPECT_EQ(owners, (std::map<std::string, CacheGroup>{
                          {"com.example.tool", CacheGroup::AppCaches},
                          {"com.apple.Music", CacheGroup::MacosCaches},
                          {"net.whatsapp.WhatsApp", CacheGroup::SandboxCaches},
                          {"com.apple.mail", CacheGroup::SandboxCaches},
                          {"com.example.uuid", CacheGroup::SandboxCaches},
                          {"app.log", CacheGroup::Logs},
                          {"Tool", CacheGroup::Logs},
                          {"Xcode_2026-01-02-000000.ips", CacheGroup::CrashReports},
                          {"Retired", CacheGroup::CrashReports},
                          {"kernel.panic", CacheGroup::CrashReports},
                          {"com.apple.iconservices.store", CacheGroup::SystemCaches}}));

    const auto* whatsapp = find(result, "net.whatsapp.WhatsApp");
    ASSERT_NE(whatsapp, nullptr);
    const std::string caches_folder =
        env.home() + "/Library/Containers/net.whatsapp.WhatsApp/Data/Library/Caches";
    EXPECT_EQ(whatsapp->path, caches_folder);
    // The empty folder is a removal path too (it holds a folder); the caches folder never is.
    ASSERT_EQ(whatsapp->removal_paths.size(), 2u);
    std::set<std::string> parts;
    for (const auto& part : whatsapp->removal_paths) parts.insert(part.path);
    EXPECT_EQ(parts, (std::set<std::string>{caches_folder + "/one", caches_folder + "/empty"}));
    EXPECT_TRUE(whatsapp->suggested);
    EXPECT_FALSE(find(result, "com.apple.mail")->suggested);
    EXPECT_EQ(find(result, "com.example.uuid")->path,
              env.home() +
                  "/Library/Containers/4F1E2C3A-0000-4000-8000-000000000001/Data/Library/Caches");

    const auto* log = find(result, "app.log");
    ASSERT_EQ(log->removal_paths.size(), 1u);
    EXPECT_EQ(log->removal_paths[0].path, env.home() + "/Library/Logs/app.log");
    // An item backed by a single file is sized as exactly that file.
    EXPECT_EQ(log->bytes, log->removal_paths[0].bytes);
    EXPECT_TRUE(log->suggested);
    const auto* store = find(result, "com.apple.iconservices.store");
    EXPECT_EQ(store->removal_paths[0].path,
              env.system_root() + "/Library/Caches/com.apple.iconservices.store");
    EXPECT_EQ(store->name, "Iconservices store");
    EXPECT_FALSE(store->suggested);
    EXPECT_FALSE(store->needs_admin);

    EXPECT_EQ(find(result, "Retired")->name, "Retired reports");
    EXPECT_EQ(find(result, "Xcode_2026-01-02-000000.ips")->name, "Xcode");
    EXPECT_EQ(find(result, "kernel.panic")->name, "kernel");
    EXPECT_FALSE(find(result, "com.apple.Music")->suggested);
    EXPECT_TRUE(find(result, "com.example.tool")->suggested);
    EXPECT_TRUE(find(result, "com.example.tool")->modified_at.has_value());

    // The result totals must equal the sums over items, counting suggested_bytes only for
    // suggested items.
    std::uint64_t total = 0, suggested = 0;
    for (const auto& item : result.items) {
        total += item.bytes;
        if (item.suggested) suggested += item.bytes;
    }
    EXPECT_EQ(result.total_bytes, total);
    EXPECT_EQ(result.suggested_bytes, suggested);
    EXPECT_EQ(result.groups[static_cast<std::size_t>(CacheGroup::SandboxCaches)].count, 3u);
    EXPECT_EQ(result.groups[static_cast<std::size_t>(CacheGroup::CrashReports)].count, 3u);
    // The last progress update reports the done phase, one step per item and the total bytes.
    EXPECT_EQ(last.phase, "done");
    EXPECT_EQ(last.done, result.items.size());
    EXPECT_EQ(last.bytes, result.total_bytes);
    // Items come sorted by size, largest first.
    for (std::size_t i = 1; i < result.items.size(); ++i)
        EXPECT_GE(result.items[i - 1].bytes, result.items[i].bytes);
}

// Both the app lookup and the running check come from the inputs, not from the disk: the helper's
// cache finds its app through the index, and the app counts as running through the given
// executable path.
TEST_F(ListCaches, OwnersAndRunningFromTheIndex) {
    env.dir().write("home/.cache/com.spotify.client.helper/f", "f");
    caches::CacheInputs inputs;
    inputs.index = index_of({{"com.spotify.client", "Spotify", "/Apps/Spotify.app"}});
    inputs.running = {"/Apps/Spotify.app/Contents/MacOS/Spotify"};
    const auto result = list(inputs);
    ASSERT_EQ(result.items.size(), 1u);
    EXPECT_EQ(result.items[0].name, "Spotify helper");
    EXPECT_EQ(result.items[0].app_name, "Spotify");
    EXPECT_TRUE(result.items[0].is_owner_running);
}

// Every cache holds one byte, so only the listing order can decide; the sort must keep equal sizes
// in the order the sources were listed.
TEST_F(ListCaches, EqualSizesKeepListingOrder) {
    // Same sizes in three sources: user caches before logs before system caches.
    env.dir().write("system/Library/Caches/s/f", "x");
    env.dir().write("home/Library/Logs/l/f", "x");
    env.dir().write("home/.cache/u/f", "x");
    const auto result = list({});
    ASSERT_EQ(result.items.size(), 3u);
    EXPECT_EQ(result.items[0].owner, "u");
    EXPECT_EQ(result.items[1].owner, "l");
    EXPECT_EQ(result.items[2].owner, "s");
}

TEST_F(ListCaches, AnotherUsersFolderNeedsAdminAndIsNotSuggested) {
    // chown to another user's ids needs root; otherwise the test is skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    const fs::path log = env.dir().write("home/Library/Logs/other/f", "x").parent_path();
    const fs::path sandbox =
        env.dir()
            .write("home/Library/Containers/net.whatsapp.WhatsApp/Data/Library/Caches/f", "x")
            .parent_path();
    const fs::path system =
        env.dir().write("system/Library/Caches/root-owned/f", "x").parent_path();
    // Each folder now belongs to another user, so the item is expected to need admin rights and is
    // not suggested, leaving suggested_bytes at zero.
    ASSERT_EQ(::chown(log.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(sandbox.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(system.c_str(), 65534, 65534), 0);
    const auto result = list({});
    for (std::string_view owner : {"other", "net.whatsapp.WhatsApp", "root-owned"}) {
        const auto* item = find(result, owner);
        ASSERT_NE(item, nullptr) << owner;
        EXPECT_TRUE(item->needs_admin) << owner;
        EXPECT_FALSE(item->suggested) << owner;
    }
    EXPECT_EQ(result.suggested_bytes, 0u);
}

// The flag is set before the call, so the scan stops with a Cancelled error even though a cache
// exists to list.
TEST_F(ListCaches, CancelledBeforeMeasuring) {
    env.dir().write("home/.cache/u/f", "x");
    const CancelFlag flag = new_cancel_flag();
    flag->store(true);
    auto result = caches::list_caches(roots(), {}, fsutil::SafetyContext::for_home(env.home()),
                                      ProgressHandle(flag, std::make_shared<SilentSink>()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, CommandErrorKind::Cancelled);
    EXPECT_EQ(result.error().message, "Cancelled");
}

// Runs only inside the child started by FoldersCountAsUnprivilegedUser, which passes the fixture
// home in FIXTURE; the roots are built by hand so the system and crash-report roots lie inside
// that home.
TEST(ListCachesAsUser, ClosedFoldersCountForTheirGroups) {
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    const std::string home = std::getenv("FIXTURE");
    const caches::CacheRoots roots{home, home + "/.cache", home + "/system/Library/Caches",
                                   home + "/system/Library/Logs/DiagnosticReports"};
    const auto result = caches::list_caches(roots, {}, fsutil::SafetyContext::for_home(home),
                                            ProgressHandle::silent());
    ASSERT_TRUE(result) << result.error().message;
    std::vector<std::uint64_t> unreadable;
    // Each group's unreadable count is collected in group order; the three closed folders fall
    // into three different groups and their sum must be the result's total.
    for (const auto& group : result->groups) unreadable.push_back(group.unreadable);
    // A closed cache folder, a closed sandbox caches folder, a closed crash-report folder.
    EXPECT_EQ(unreadable, (std::vector<std::uint64_t>{1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(result->unreadable, 3u);
    ASSERT_EQ(result->items.size(), 1u);
    EXPECT_EQ(result->items[0].owner, "open");
}

// Builds the fixture, closes three folders with no permissions and reruns this program as an
// unprivileged user on ListCachesAsUser.*. As root, every entry is first given to another user so
// that the child owns the open parts; dir and home get 0755 so the child can reach them.
TEST(ListCachesClosed, FoldersCountAsUnprivilegedUser) {
    testing::TempDir dir;
    const std::string home = dir.str() + "/home";
    dir.write("home/.cache/open/f", "x");
    dir.write("home/.cache/closed/f", "x");
    dir.write("home/Library/Containers/net.example.closed/Data/Library/Caches/f", "x");
    dir.write("home/system/Library/Logs/DiagnosticReports/r.ips", "x");
    const std::vector<std::string> closed{
        home + "/.cache/closed",
        home + "/Library/Containers/net.example.closed/Data/Library/Caches",
        home + "/system/Library/Logs/DiagnosticReports"};
    fs::permissions(dir.path(), fs::perms(0755));
    if (::geteuid() == 0) {
        for (const auto& entry : fs::recursive_directory_iterator(home)) {
            ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    }
    fs::permissions(home, fs::perms(0755));
    for (const std::string& folder : closed) fs::permissions(folder, fs::perms::none);
    const auto prefix = ::geteuid() == 0 ? testing::as_nobody() : std::vector<std::string>{};
    const auto run = testing::rerun_self(prefix, "ListCachesAsUser.*", {{"FIXTURE", home}});
    // The closed folders are opened again right after the child finishes, before any check, so
    // later reading and removal of the fixture are not blocked.
    for (const std::string& folder : closed) fs::permissions(folder, fs::perms(0755));
    EXPECT_EQ(run.status, 0) << run.output;
    // A skipped child would also exit with status 0, so this makes sure the child test actually
    // ran.
    EXPECT_FALSE(run.skipped()) << run.output;
}

// The macOS layout puts user caches under home/Library/Caches, while the XDG layout takes the
// cache folder given in the second field as it is.
TEST(UserCachesFolder, BothLayouts) {
    const platform::HomeFolders folders{"/h", "/x/cache", "/x/data", "/x/config"};
    EXPECT_EQ(platform::resolve_user_caches(platform::HomeLayout::MacOS, folders),
              "/h/Library/Caches");
    EXPECT_EQ(platform::resolve_user_caches(platform::HomeLayout::Xdg, folders), "/x/cache");
}

}  // namespace
}  // namespace vantorel
