// The installed applications on a fixture system root: which bundles are found, Homebrew's
// cask report through a stand-in brew, last-opened dates through a stand-in mdls, a running
// copy of a real program, sizes against du.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apps/installed.h"
#include "base/progress.h"
#include "support/files.h"
#include "support/isolated_env.h"
#include "support/running.h"
#include "support/wait.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedEnv;
using testing::RecordingSink;

using testing::du_bytes;

// Builds an XML Info.plist text carrying the given identifier and a short version of "1.0", which
// is why every bundle written through bundle() later reports version "1.0".
std::string info_plist(const std::string& id) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>" +
           id + "</string><key>CFBundleShortVersionString</key><string>1.0</string></dict></plist>";
}

// Writes one application folder into the environment. Relative paths starting with "home/" land in
// the home layer and all others under "system/". An empty id writes no Info.plist, so that bundle
// has no identifier (Mine below). Every bundle gets a Contents/Resources/data file of `bytes`
// bytes, 10 by default, so sizes differ only where a caller asks for it (Bar 9000, Store 5000).
void bundle(const IsolatedEnv& env, const std::string& relative, const std::string& id = "",
            std::size_t bytes = 10) {
    // The home layer is the environment directory itself, so "home/..." needs no extra prefix.
    const std::string root = relative.starts_with("home/") ? "" : "system/";
    // Skipping the plist is the only way this helper makes a bundle without an identifier.
    if (!id.empty()) env.dir().write(root + relative + "/Contents/Info.plist", info_plist(id));
    env.dir().write(root + relative + "/Contents/Resources/data", std::string(bytes, 'd'));
}

// Answers every batch at once: one date per path ("Epoch" and "Early" bundles at and before
// the epoch), except that a batch of 100 answers one short; the per-path fallback prints one
// raw date per path. Every run's first argument is logged.
constexpr std::string_view kMdls = R"(#!/bin/sh
echo "$1 $#" >> "$MDLS_LOG"
if [ "$1" = "-plist" ]; then
  shift 4
  n=$#
  [ "$n" -eq 100 ] && n=99
  echo '<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><array>'
  i=0
  for p in "$@"; do
    i=$((i+1))
    [ "$i" -gt "$n" ] && break
    case "$p" in
      *Epoch*) d=1970-01-01T00:00:00Z ;;
      *Early*) d=1969-12-31T23:59:59Z ;;
      *) d=2024-01-02T03:04:05Z ;;
    esac
    echo "<dict><key>kMDItemLastUsedDate</key><date>$d</date></dict>"
  done
  echo '</array></plist>'
  exit 0
fi
shift 3
for p in "$@"; do printf '2023-05-06 07:08:09 +0000\0'; done
)";

constexpr std::string_view kCaskReport = R"({"casks":[
 {"token":"foo","artifacts":[{"uninstall":[]},{"app":["Foo.app",{"target":"Bar.app"}]}]},
 {"token":"abs","artifacts":[{"app":["Terminal.app"],"target":"/Applications/Utilities/Terminal.app"}]},
 {"token":"first","artifacts":[{"app":["Store.app"]}]},
 {"token":"second","artifacts":[{"app":["Tools/Store.app"]}]},
 {"token":"ci","artifacts":[{"app":["Mixed.app"]}]},
 {"token":5,"artifacts":[{"app":["Mine.app"]}]},
 "not a cask",
 {"token":"noart"},
 {"token":"zip","artifacts":[{"app":["Mine.zip"]}]}
]})";

// Keys the list by display name. If two apps share a name, the one later in list order overwrites
// the earlier, so checks on that name see only one of them.
std::map<std::string, apps::InstalledApp> by_name(const apps::AppsList& list) {
    std::map<std::string, apps::InstalledApp> apps;
    for (const auto& app : list.apps) apps[app.name] = app;
    return apps;
}

// Builds a system root with bundles at several depths, hidden names, a linked Calculator, a plain
// file, store receipts and a running program, then checks every field the listing derives.
TEST(ListApps, FixtureRoot) {
    IsolatedEnv env;
    // The mdls script appends "$1 $#" to the file named by MDLS_LOG on every run.
    env.set("MDLS_LOG", env.dir().str() + "/mdls.log");
    env.write_system_tool(platform::SystemTool::Mdls, kMdls);
    // The brew script prints its report through cat, so cat has to be reachable inside the
    // isolated environment.
    env.link_host_tool("cat");
    env.write_tool("brew", "#!/bin/sh\ncat <<'EOF'\n" + std::string(kCaskReport) + "\nEOF\n");
    bundle(env, "Applications/Utilities/Terminal.app", "com.apple.Terminal");
    // Two folders below Applications. The expected names hold no "C", whereas one folder down
    // (Utilities/Terminal, Folder/.Hidden) is listed.
    bundle(env, "Applications/A/B/C.app", "com.example.deep");
    // Only one ".Hidden" survives by_name, and the assertion below requires its path to be the one
    // inside Folder.
    bundle(env, "Applications/.Hidden.app", "com.example.hidden");
    bundle(env, "Applications/Folder/.Hidden.app", "com.example.inner");
    bundle(env, "Applications/Bar.app", "com.example.bar", 9000);
    bundle(env, "Applications/Store.app", "com.example.store", 5000);
    // Store carries a store receipt yet is expected as Homebrew "first", so the cask match decides
    // its source here.
    env.dir().write("system/Applications/Store.app/Contents/_MASReceipt/receipt", "r");
    // Receipt has a receipt and no cask entry, and is expected as an App Store app.
    bundle(env, "Applications/Receipt.app", "com.example.receipt");
    env.dir().write("system/Applications/Receipt.app/Contents/_MASReceipt/receipt", "r");
    bundle(env, "Applications/mixed.app", "com.example.mixed");
    // mdls answers these two at the epoch and one second before it. Both are expected to have no
    // last_used_at, so such dates count as no date.
    bundle(env, "Applications/Epoch.app", "com.example.epoch");
    bundle(env, "Applications/Early.app", "com.example.early");
    // A mixed-case identifier for the listing program itself. It is expected not to be
    // uninstallable.
    bundle(env, "Applications/Vantorel.app", "COM.Vantorel.Mac");
    bundle(env, "Applications/Safari.app", "com.apple.Safari");
    // The name starts with "Safari.app". It checks that it is not taken as inside Safari.app when
    // running, and that only the final ".app" is dropped from the name.
    bundle(env, "Applications/Safari.app.old.app", "com.example.old");
    bundle(env, "System/Applications/Calculator.app", "com.apple.calculator");
    // A home-layer bundle with no Info.plist. It is expected as source Other with no bundle id,
    // yet uninstallable.
    bundle(env, "home/Applications/Mine.app", "");
    // A non-bundle file that must not appear in the list.
    env.dir().write("system/Applications/Notes.txt", "n");
    // The Calculator link in Applications points into System/Applications. The names list holds a
    // single Calculator, which is an Apple app and cannot be uninstalled.
    fs::create_directory_symlink(env.system_root() + "/System/Applications/Calculator.app",
                                 env.system_root() + "/Applications/Calculator.app");
    // A copy of a real program started from inside the bundle marks it running.
    const std::string safari = env.system_root() + "/Applications/Safari.app/Contents/MacOS/Safari";
    // Puts a real executable at the bundle's Contents/MacOS path so that a process really runs
    // from inside Safari.app.
    testing::copy_sleep_to(safari);
    testing::RunningProgram running(safari);
    // Polls until the process listing shows the copy under the bundle, so the listing below does
    // not race the program's start.
    ASSERT_TRUE(testing::wait_until([&] {
        return apps::is_bundle_running(env.system_root() + "/Applications/Safari.app",
                                       apps::running_app_executables());
    }));

    auto sink = std::make_shared<RecordingSink>();
    // A recording sink captures every progress update, for the checks at the end.
    const auto list = apps::list_apps(env.home(), ProgressHandle(new_cancel_flag(), sink));
    ASSERT_TRUE(list);
    auto apps = by_name(*list);
    std::vector<std::string> names;
    for (const auto& [name, _] : apps) names.push_back(name);
    // Map order is byte order, so ".Hidden" sorts first and the lowercase "mixed" last.
    EXPECT_EQ(names, (std::vector<std::string>{".Hidden", "Bar", "Calculator", "Early", "Epoch",
                                               "Mine", "Receipt", "Safari", "Safari.app.old",
                                               "Store", "Terminal", "Vantorel", "mixed"}));
    EXPECT_EQ(apps[".Hidden"].path, env.system_root() + "/Applications/Folder/.Hidden.app");

    struct Expect {
        std::string name;
        apps::AppSource source;
        std::optional<std::string> token;
    };
    // Source and cask token per app. Mine, with no cask claim and no receipt, is Other.
    for (const Expect& e : std::vector<Expect>{
             {"Bar", apps::AppSource::Homebrew, "foo"},
             {"Terminal", apps::AppSource::Homebrew, "abs"},
             {"Store", apps::AppSource::Homebrew, "first"},
             {"mixed", apps::AppSource::Homebrew, "ci"},
             {"Receipt", apps::AppSource::AppStore, std::nullopt},
             {"Mine", apps::AppSource::Other, std::nullopt},
         }) {
        EXPECT_EQ(apps[e.name].source, e.source) << e.name;
        EXPECT_EQ(apps[e.name].homebrew_token, e.token) << e.name;
    }
    EXPECT_TRUE(apps["Safari"].is_running);
    EXPECT_FALSE(apps["Safari.app.old"].is_running);
    EXPECT_TRUE(apps["Safari"].is_apple_app);
    EXPECT_TRUE(apps["Calculator"].is_apple_app);
    EXPECT_FALSE(apps["Calculator"].can_uninstall);
    EXPECT_FALSE(apps["Vantorel"].can_uninstall);
    EXPECT_TRUE(apps["Bar"].can_uninstall);
    EXPECT_TRUE(apps["Mine"].can_uninstall);
    // Comes from the "1.0" short version that info_plist writes.
    EXPECT_EQ(apps["Bar"].version, "1.0");
    EXPECT_EQ(apps["Mine"].bundle_id, std::nullopt);
    EXPECT_EQ(apps["Epoch"].last_used_at, std::nullopt);
    EXPECT_EQ(apps["Early"].last_used_at, std::nullopt);
    // mdls gave 2024-01-02T03:04:05Z, and the listing reports it with a "+00:00" offset instead of
    // "Z".
    EXPECT_EQ(apps["Bar"].last_used_at, "2024-01-02T03:04:05+00:00");

    // Each size must equal du's, and the list must run largest first with equal sizes ordered by
    // ascending path. The summed sizes are checked against total_bytes.
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < list->apps.size(); ++i) {
        const auto& app = list->apps[i];
        EXPECT_EQ(app.bytes, du_bytes(app.path)) << app.path;
        total += app.bytes;
        if (i > 0) {
            const auto& before = list->apps[i - 1];
            EXPECT_GE(before.bytes, app.bytes);
            if (before.bytes == app.bytes) {
                EXPECT_LT(before.path, app.path);
            }
        }
    }
    EXPECT_EQ(list->total_bytes, total);
    // The final update is "done", with counts equal to the number of apps, the total bytes and no
    // current item.
    const auto& last = sink->updates.back();
    EXPECT_EQ(last.phase, "done");
    EXPECT_EQ(last.done, list->apps.size());
    EXPECT_EQ(last.total, list->apps.size());
    EXPECT_EQ(last.bytes, total);
    EXPECT_EQ(last.current, std::nullopt);
    const auto phases = sink->phases();
    // The date phase must have been reported at some point during the run.
    EXPECT_NE(std::find(phases.begin(), phases.end(), "reading last opened dates"), phases.end());
}

// Four brew cases: absent, valid JSON but exit status 1, plain text, and a top-level array. In
// every case listing still succeeds and X gets no token and source Other. The failing case shows a
// nonzero exit discards output that would otherwise credit X.app to "x".
TEST(ListApps, BrewMissingFailingOrNotJson) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> brews{
        {"missing", std::nullopt},
        {"failing",
         "#!/bin/sh\necho "
         "'{\"casks\":[{\"token\":\"x\",\"artifacts\":[{\"app\":[\"X.app\"]}]}]}'\nexit 1\n"},
        {"not json", "#!/bin/sh\necho 'Warning: casks'\n"},
        {"array", "#!/bin/sh\necho '[]'\n"},
    };
    for (const auto& [label, script] : brews) {
        SCOPED_TRACE(label);
        IsolatedEnv env;
        // The "missing" case writes no brew at all.
        if (script) env.write_tool("brew", *script);
        bundle(env, "Applications/X.app", "com.example.x");
        const auto list = apps::list_apps(env.home(), ProgressHandle::silent());
        ASSERT_TRUE(list);
        ASSERT_EQ(list->apps.size(), 1u);
        EXPECT_EQ(list->apps[0].homebrew_token, std::nullopt);
        EXPECT_EQ(list->apps[0].source, apps::AppSource::Other);
        // No mdls tool is written in this test, so no date can be found.
        EXPECT_EQ(list->apps[0].last_used_at, std::nullopt);
    }
}

// 101 bundles go to mdls in batches of 100 and 1. The script answers a batch of 100 with only 99
// dates, so that whole batch is expected to fall back to the per-path raw run (2023 dates).
// App100's batch of one keeps its plist date of 2024.
TEST(ListApps, ShortMdlsBatchFallsBackAlone) {
    IsolatedEnv env;
    const std::string log = env.dir().str() + "/mdls.log";
    env.set("MDLS_LOG", log);
    env.write_system_tool(platform::SystemTool::Mdls, kMdls);
    // Zero-padded names App000 to App100 keep the path order equal to the number order, so App100
    // is the one left for the second batch.
    for (int i = 0; i < 101; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Applications/App%03d.app", i);
        bundle(env, name, "com.example.a" + std::to_string(i));
    }
    const auto list = apps::list_apps(env.home(), ProgressHandle::silent());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->apps.size(), 101u);
    auto apps = by_name(*list);
    for (int i = 0; i < 100; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "App%03d", i);
        EXPECT_EQ(apps[name].last_used_at, "2023-05-06T07:08:09+00:00") << name;
    }
    EXPECT_EQ(apps["App100"].last_used_at, "2024-01-02T03:04:05+00:00");
    // Two plist runs (100 and 1 paths, each plus 4 arguments) and one fallback run of 100.
    EXPECT_EQ(testing::read_file(log), "-plist 104\n-raw 103\n-plist 5\n");
}

// With no bundles the listing succeeds, with an empty list, zero total and a final "done" update.
// A flag set before the call then turns a listing with one bundle into the cancelled error.
TEST(ListApps, EmptyRootsAndCancel) {
    IsolatedEnv env;
    auto sink = std::make_shared<RecordingSink>();
    const auto empty = apps::list_apps(env.home(), ProgressHandle(new_cancel_flag(), sink));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->apps.empty());
    EXPECT_EQ(empty->total_bytes, 0u);
    EXPECT_EQ(sink->updates.back().phase, "done");

    bundle(env, "Applications/X.app", "com.example.x");
    const auto flag = new_cancel_flag();
    flag->store(true);
    const auto cancelled = apps::list_apps(
        env.home(), ProgressHandle(flag, std::make_shared<testing::RecordingSink>()));
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), CommandError::cancelled());
}

// The same folder given twice, once with a trailing slash, lists each bundle once. Results come
// out ordered by stem (A before B), even though B was written first.
TEST(FindAppBundles, SameFolderTwiceListsEachOnce) {
    IsolatedEnv env;
    bundle(env, "Applications/B.app", "com.b");
    bundle(env, "Applications/A.app", "com.a");
    const std::string root = env.system_root() + "/Applications";
    const auto bundles = apps::find_app_bundles(std::vector<std::string>{root, root + "/"});
    ASSERT_EQ(bundles.size(), 2u);
    EXPECT_EQ(bundles[0].file_stem, "A");
    EXPECT_EQ(bundles[1].file_stem, "B");
}

// A bundle counts as running when an executable path lies inside it as whole path components.
// Trailing slashes on the bundle are tolerated. "Safari.app.old" does not match "Safari.app/...",
// and the comparison is case-sensitive.
TEST(IsBundleRunning, PrefixInsideContents) {
    const std::vector<std::string> running{"/Applications/Safari.app/Contents/MacOS/Safari",
                                           "/usr/bin/x"};
    EXPECT_TRUE(apps::is_bundle_running("/Applications/Safari.app", running));
    EXPECT_TRUE(apps::is_bundle_running("/Applications/Safari.app//", running));
    EXPECT_FALSE(apps::is_bundle_running("/Applications/Safari.app.old", running));
    EXPECT_FALSE(apps::is_bundle_running("/Applications/safari.app", running));
}

}  // namespace
}  // namespace vantorel
