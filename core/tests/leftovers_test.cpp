// Leftovers of removed applications: which Library entries are candidates, how they are
// grouped and named, the evidence that an application is still in use, the metadata search
// through a stand-in, and whole scans over fixture Libraries.

#include "apps/leftovers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/progress.h"
#include "fsutil/dates.h"
#include "fsutil/guard.h"
#include "support/files.h"
#include "support/isolated_env.h"
#include "support/rerun.h"
#include "support/temp_dir.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using apps::CandidateGroup;
using apps::LeftoverCandidate;
using apps::LeftoverConfidence;
using apps::LeftoverKind;
using apps::LibraryApp;
using apps::LibraryEntry;
using apps::NameRule;
using testing::IsolatedEnv;
using testing::RecordingSink;

// Seconds in one day; every age below is a whole multiple of it.
constexpr std::int64_t kDay = 86400;
// A fixed current time passed to pruning and to the scans, so recency is judged against this value
// rather than the clock; every date in the tests is an offset from it.
constexpr std::int64_t kNow = 1'800'000'000;

// The entry's name is the last component of path and is not derived from candidate, so a test can
// give a path and a candidate that differ, as the refused entries below do.
LibraryEntry entry_at(const std::string& path, const std::string& candidate,
                      LeftoverKind kind = LeftoverKind::SupportFiles,
                      NameRule rule = NameRule::IdOrName) {
    return {path, std::string(last_name(path)), candidate, false, rule, kind};
}

/// An entry of a made-up Library: "/L/<candidate>".
LibraryEntry named(const std::string& candidate, LeftoverKind kind = LeftoverKind::SupportFiles,
                   NameRule rule = NameRule::IdOrName) {
    return entry_at("/L/" + candidate, candidate, kind, rule);
}

// The bundle path is built from the same name that fills names, so the two always agree; id may be
// left out for an app without an identifier.
LibraryApp app_of(const std::string& name, std::optional<std::string> id) {
    return {"/Applications/" + name + ".app", {name}, std::move(id)};
}

/// A launch job's property list with "Program".
std::string launch_plist(const std::string& program) {
    // Setting the item hands the string node to the dictionary, so the single plist_free below
    // releases both.
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "Program", plist_new_string(program.c_str()));
    char* out = nullptr;
    std::uint32_t length = 0;
    // The XML lands in a buffer of length bytes; it is copied into the string by length before the
    // buffer is freed, so the copy does not rely on a terminator.
    plist_to_xml(dict, &out, &length);
    std::string bytes(out, length);
    std::free(out);
    plist_free(dict);
    return bytes;
}

// Keeps the entries' order, so comparing against a list also checks the order in which selection
// returns them.
std::vector<std::string> candidates_of(const std::vector<LibraryEntry>& entries) {
    std::vector<std::string> out;
    for (const LibraryEntry& entry : entries) out.push_back(entry.candidate);
    return out;
}

// Access and modification times are set to the same second; AT_SYMLINK_NOFOLLOW changes a link
// itself rather than its target, and a failure reports the path.
void set_mtime(const fs::path& path, std::int64_t seconds) {
    const timespec times[2]{{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// ---------------------------------------------------------------------------------------
// Candidate selection

TEST(SelectLeftoverCandidates, NamesThatAreNeverLeftovers) {
    IsolatedEnv env;
    const auto context = fsutil::SafetyContext::for_home(env.home());
    const std::string support = env.home() + "/Library/Application Support/";
    // Each pair is a candidate name and whether it survives with nothing installed. The pairs show
    // cli matched only as a whole part (client.example survives) and a dotted prefix matched only
    // at a dot (com.amplitudes survives, com.amplitude.sdk does not); the tool's own names, a
    // platform identifier and CrashReporter are excluded.
    const std::vector<std::pair<std::string, bool>> cases{
        {"com.example.cli", false},   {"cli-tools", false},
        {"Foo_CLI", false},           {"client.example", true},
        {"com.amplitude", false},     {"com.amplitude.sdk", false},
        {"com.amplitudes", true},     {"org.sparkle-project.Sparkle", false},
        {"com.vantorel.mac", false},  {"group.com.vantorel.mac.shared", false},
        {"Vantorel", false},          {"van-torel", false},
        {"com.apple.Safari", false},  {"CrashReporter", false},
        {"com.example.editor", true},
    };
    // One entry per run and an empty installed list, so only the name rules decide.
    for (const auto& [candidate, kept] : cases) {
        const std::vector<LibraryEntry> entries{entry_at(support + candidate, candidate)};
        EXPECT_EQ(apps::select_leftover_candidates(entries, {}, context).size(), kept ? 1u : 0u)
            << candidate;
    }
    // The guard's refusal leaves an entry out silently.
    const std::vector<LibraryEntry> refused{entry_at("relative/com.example.a", "com.example.a"),
                                            entry_at(env.home() + "/Library", "com.example.b")};
    // A relative path and the user's Library folder itself are both refused, so the result is
    // empty and no error is raised.
    EXPECT_TRUE(apps::select_leftover_candidates(refused, {}, context).empty());
}

TEST(SelectLeftoverCandidates, EachClaimRule) {
    IsolatedEnv env;
    const auto context = fsutil::SafetyContext::for_home(env.home());
    const std::string support = env.home() + "/Library/Application Support/";
    struct Case {
        LibraryApp app;
        std::string candidate;
        NameRule rule;
        bool claimed;
    };
    // claimed means the app takes the entry, so selection returns nothing. The prefixed identifier
    // is claimed only under IdComponent; Widgetly claims com.vendor.widgetly while Ab does not
    // claim com.vendor.ab; Foo Bar claims foobar only under IdOrName, and Foo never claims Foobar.
    const std::vector<Case> cases{
        // The identifier, equal or as a prefix, and the component rule.
        {app_of("Editor", "com.example.editor"), "com.example.Editor", NameRule::IdOnly, true},
        {app_of("Editor", "com.example.editor"), "com.example.editor.sync", NameRule::IdOnly, true},
        {app_of("Editor", "com.example.editor"), "ABCDE12345.com.example.editor",
         NameRule::IdComponent, true},
        {app_of("Editor", "com.example.editor"), "ABCDE12345.com.example.editor", NameRule::IdOnly,
         false},
        // The application's identifier extends the candidate: a vendor folder.
        {app_of("Editor", "com.example.editor"), "com.example", NameRule::IdOnly, true},
        {app_of("Editor", "com.example.editor"), "com.exam", NameRule::IdOnly, false},
        // A dot part with the key of a name, only for identifier-shaped candidates.
        {app_of("Widgetly", "org.other"), "com.vendor.widgetly", NameRule::IdOnly, true},
        {app_of("Ab", "org.other"), "com.vendor.ab", NameRule::IdOnly, false},
        // Words agreeing over the shorter list.
        {app_of("Google Chrome", "com.google.Chrome"), "Google Chrome Canary", NameRule::IdOnly,
         true},
        {app_of("Google Chrome Canary", "com.google.Chrome.canary"), "Google Chrome",
         NameRule::IdOnly, true},
        {app_of("Foo", std::nullopt), "Foo Bar", NameRule::IdOnly, true},
        {app_of("Foo", std::nullopt), "Foobar", NameRule::IdOnly, false},
        {app_of("Foo Bar", std::nullopt), "foobar", NameRule::IdOrName, true},
        {app_of("Foo Bar", std::nullopt), "foobar", NameRule::IdOnly, false},
    };
    for (const Case& c : cases) {
        const std::vector<LibraryEntry> entries{
            entry_at(support + c.candidate, c.candidate, LeftoverKind::SupportFiles, c.rule)};
        // The unrelated app comes first, so any claim must come from c.app and the search must
        // look past a first app that does not match.
        const std::vector<LibraryApp> installed{app_of("Other", "org.unrelated"), c.app};
        // Compared with empty(): a claimed entry is removed from the result.
        EXPECT_EQ(apps::select_leftover_candidates(entries, installed, context).empty(), c.claimed)
            << c.candidate << " against " << c.app.names.front();
    }
}

TEST(SelectLeftoverCandidates, MissingProgramBypassesTheClaim) {
    IsolatedEnv env;
    const auto context = fsutil::SafetyContext::for_home(env.home());
    // The present program is created under the system root, so only that program counts as
    // existing; the first agent's program is absent.
    env.dir().write("system/Applications/Foo.app/Contents/MacOS/present", "#!/bin/sh\n");
    const std::string agents = env.home() + "/Library/LaunchAgents/";
    env.dir().write("home/Library/LaunchAgents/com.foo.app.plist",
                    launch_plist("/Applications/Foo.app/Contents/MacOS/foo"));
    env.dir().write("home/Library/LaunchAgents/com.foo.app.present.plist",
                    launch_plist("/Applications/Foo.app/Contents/MacOS/present"));
    env.dir().write("home/Library/LaunchAgents/com.foo.app.volume.plist",
                    launch_plist("/Volumes/Disk/Foo.app/Contents/MacOS/foo"));
    const std::vector<LibraryEntry> entries{
        entry_at(agents + "com.foo.app.plist", "com.foo.app", LeftoverKind::LaunchAgent,
                 NameRule::IdOnly),
        entry_at(agents + "com.foo.app.present.plist", "com.foo.app.present",
                 LeftoverKind::LaunchAgent, NameRule::IdOnly),
        entry_at(agents + "com.foo.app.volume.plist", "com.foo.app.volume",
                 LeftoverKind::LaunchAgent, NameRule::IdOnly),
    };
    // With Foo installed only com.foo.app survives: its missing program outweighs the identifier
    // claim, while the agent whose program exists and the one under /Volumes are claimed as usual,
    // so a /Volumes program is not treated as missing.
    const std::vector<LibraryApp> installed{app_of("Foo", "com.foo.app")};
    EXPECT_EQ(candidates_of(apps::select_leftover_candidates(entries, installed, context)),
              std::vector<std::string>{"com.foo.app"});
    // With nothing installed all three survive, in the order given.
    EXPECT_EQ(
        candidates_of(apps::select_leftover_candidates(entries, {}, context)),
        (std::vector<std::string>{"com.foo.app", "com.foo.app.present", "com.foo.app.volume"}));
}

// ---------------------------------------------------------------------------------------
// Pruning

LeftoverCandidate item_of(const LibraryEntry& entry, std::optional<std::int64_t> modified,
                          std::optional<std::string> missing = std::nullopt) {
    // Fields not set here, such as identifier and bytes, keep their defaults.
    LeftoverCandidate item;
    item.entry = entry;
    item.modified = modified;
    item.missing_program = std::move(missing);
    return item;
}

// Every group gets id and key g and name G; tests needing groups they can tell apart overwrite id
// afterwards.
CandidateGroup group_of(std::vector<LeftoverCandidate> items,
                        std::optional<std::string> identifier = std::nullopt) {
    CandidateGroup group;
    group.id = group.key = "g";
    group.app_name = "G";
    group.items = std::move(items);
    group.identifier = std::move(identifier);
    return group;
}

std::vector<std::string> item_paths(const CandidateGroup& group) {
    std::vector<std::string> out;
    for (const LeftoverCandidate& item : group.items) out.push_back(item.entry.path);
    return out;
}

struct InUseFixture {
    IsolatedEnv env;
    std::string agents = env.home() + "/Library/LaunchAgents/";
    std::string support = env.system_root() + "/Library/Application Support/Foo";
    InUseFixture() {
        // Lets other users traverse the temporary root, so the unprivileged child run can reach
        // the agents and programs.
        fs::permissions(env.dir().path(), fs::perms(0755));
        env.dir().write("system/opt/foo/helper", "#!/bin/sh\n");
        env.dir().write("system/sealed/inside/helper", "#!/bin/sh\n");
        // Only the owner may enter sealed, so another user cannot see whether the helper inside
        // exists.
        fs::permissions(env.dir() / "system/sealed", fs::perms(0700));
        env.dir().write("system/Library/Application Support/Foo/bin/helper", "#!/bin/sh\n");
        // Four agents: one whose program exists outside the group, one whose program lies inside
        // the group's own support folder, one whose program does not exist and one behind the
        // sealed folder. Program paths are written under the system root.
        agent("outside", "/opt/foo/helper");
        agent("inside", "/Library/Application Support/Foo/bin/helper");
        agent("gone", "/Applications/Foo.app/Contents/MacOS/foo");
        agent("sealed", "/sealed/inside/helper");
    }
    void agent(const std::string& name, const std::string& program) const {
        env.dir().write("home/Library/LaunchAgents/" + name + ".plist", launch_plist(program));
    }
    // A launch item dated 30 days before kNow; missing, when given, names the program that no
    // longer exists.
    [[nodiscard]] LeftoverCandidate launch(const std::string& name,
                                           std::optional<std::string> missing = {}) const {
        return item_of(entry_at(agents + name + ".plist", "com.foo." + name,
                                LeftoverKind::LaunchAgent, NameRule::IdOnly),
                       kNow - 30 * kDay, std::move(missing));
    }
    // The group's support folder under the system root, the same folder that holds the inside
    // agent's program.
    [[nodiscard]] LeftoverCandidate folder(std::optional<std::int64_t> modified) const {
        return item_of(entry_at(support, "Foo"), modified);
    }
    [[nodiscard]] LeftoverCandidate prefs(std::optional<std::int64_t> modified) const {
        return item_of(entry_at(env.home() + "/Library/Preferences/com.foo.plist", "com.foo",
                                LeftoverKind::Preferences, NameRule::IdOnly),
                       modified);
    }
};

TEST(PruneGroupsInUse, Evidence) {
    InUseFixture f;
    const std::string gone_program = "/Applications/Foo.app/Contents/MacOS/foo";
    struct Case {
        std::string name;
        CandidateGroup group;
        bool related;
        std::vector<std::string> kept;
    };
    const std::string gone = f.agents + "gone.plist";
    LeftoverCandidate recent_gone = f.launch("gone", gone_program);
    // A current time on the missing-program item shows that its own date is not taken as recent
    // use.
    recent_gone.modified = kNow;
    // Each case lists the paths left after pruning. Evidence of use empties a group except for
    // missing-program items; without evidence the group stays whole. Example: prefs at kNow minus
    // 2 days are recent, so with a 30-day-old folder the group ends with no items, while a folder
    // at 8 days alone keeps everything.
    const std::vector<Case> cases{
        {"old files stay whole",
         group_of({f.folder(kNow - 8 * kDay), f.prefs(std::nullopt)}),
         false,
         {f.support, f.env.home() + "/Library/Preferences/com.foo.plist"}},
        {"a related installed app keeps the missing-program items",
         group_of({f.folder(kNow - 30 * kDay), f.launch("gone", gone_program)}),
         true,
         {gone}},
        {"a program outside the group",
         group_of(
             {f.folder(kNow - 30 * kDay), f.launch("outside"), f.launch("gone", gone_program)}),
         false,
         {gone}},
        {"a program inside the group's own folder is no evidence",
         group_of({f.folder(kNow - 30 * kDay), f.launch("inside")}),
         false,
         {f.support, f.agents + "inside.plist"}},
        {"a preference changed two days ago",
         group_of({f.prefs(kNow - 2 * kDay), f.launch("gone", gone_program)}),
         false,
         {gone}},
        {"a preference changed two days ago, no launch items",
         group_of({f.prefs(kNow - 2 * kDay), f.folder(kNow - 30 * kDay)}),
         false,
         {}},
        {"a time in the future counts as recent",
         group_of({f.folder(kNow + 365 * kDay)}),
         false,
         {}},
        {"a missing-program item's own time is no evidence",
         group_of({recent_gone}),
         false,
         {gone}},
    };
    // Copied by value so related_installed can be set without touching the const table.
    for (Case c : cases) {
        c.group.related_installed = c.related;
        std::vector<CandidateGroup> groups{c.group};
        // Pruning empties a group but does not remove it, as the size check shows even when no
        // item is kept.
        apps::prune_groups_in_use(groups, kNow);
        ASSERT_EQ(groups.size(), 1u) << c.name;
        EXPECT_EQ(item_paths(groups[0]), c.kept) << c.name;
    }
}

TEST(PruneGroupsInUseAsUser, ProgramBehindAFolderItCannotEnterCounts) {
    // Only the child run started by UnprivilegedUserAndASealedFolder gets here; HOME and the
    // system root come from that run's environment.
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    const std::string home = std::getenv("HOME");
    const std::string agents = home + "/Library/LaunchAgents/";
    const auto launch = [&](const std::string& name) {
        return item_of(entry_at(agents + name + ".plist", "com.foo." + name,
                                LeftoverKind::LaunchAgent, NameRule::IdOnly),
                       kNow - 30 * kDay);
    };
    const auto folder =
        item_of(entry_at(home + "/Library/Application Support/Foo", "Foo"), kNow - 30 * kDay);
    // A program behind a folder this user cannot enter is treated as present, so it counts as
    // evidence of use and the group empties.
    std::vector<CandidateGroup> sealed{group_of({folder, launch("sealed")})};
    apps::prune_groups_in_use(sealed, kNow);
    EXPECT_TRUE(sealed[0].items.empty());
    // This gone agent carries no missing-program mark and neither item is recent, so both items
    // stay.
    std::vector<CandidateGroup> absent{group_of({folder, launch("gone")})};
    apps::prune_groups_in_use(absent, kNow);
    EXPECT_EQ(absent[0].items.size(), 2u);
}

TEST(PruneGroupsInUse, UnprivilegedUserAndASealedFolder) {
    // Switching to another user needs root; otherwise the test skips.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    InUseFixture f;
    // Reruns this binary as nobody, filtered to the child test, with the fixture's home and system
    // root passed through the environment; the permissions set in the fixture are what the child
    // sees.
    const auto run = testing::rerun_self(
        testing::as_nobody(), "PruneGroupsInUseAsUser.*",
        {{"HOME", f.env.home()}, {"VANTOREL_SYSTEM_ROOT", f.env.system_root()}});
    if (run.skipped()) GTEST_SKIP() << run.output;
    // A zero status means every expectation in the child passed.
    EXPECT_EQ(run.status, 0) << run.output;
}

TEST(DropRegenerableGroups, OnlyCachesLogsAndWebData) {
    auto kinds = [](std::vector<LeftoverKind> list) {
        std::vector<LeftoverCandidate> items;
        // Every item shares one entry and differs only in kind.
        for (LeftoverKind kind : list) items.push_back(item_of(named("com.x.y", kind), {}));
        return group_of(items);
    };
    // Groups made only of Caches, Logs or WebData are dropped, and so is the empty group. The
    // group mixing Caches with Preferences stays with both items, and survivors keep their order.
    std::vector<CandidateGroup> groups{
        kinds({LeftoverKind::Caches, LeftoverKind::Logs}),
        kinds({LeftoverKind::Caches, LeftoverKind::Preferences}),
        kinds({}),
        kinds({LeftoverKind::WebData}),
        kinds({LeftoverKind::LaunchAgent}),
    };
    // group_of gives every group the same id, so these two ids mark the groups expected to
    // survive.
    groups[1].id = "stays";
    groups[4].id = "agent";
    apps::drop_regenerable_groups(groups);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].id, "stays");
    EXPECT_EQ(groups[0].items.size(), 2u);
    EXPECT_EQ(groups[1].id, "agent");
}

TEST(GroupIdentifiers, GroupFirstThenItemsOnceEach) {
    CandidateGroup group = group_of(
        {item_of(named("a"), {}), item_of(named("b"), {}), item_of(named("c"), {})}, "com.Foo.app");
    // Identifiers compare ignoring case: com.foo.APP repeats the group's com.Foo.app and
    // COM.FOO.APP.SYNC repeats item 1, so both are left out and the first spelling seen is kept.
    group.items[0].identifier = "com.foo.APP";
    group.items[1].identifier = "com.foo.app.sync";
    group.items[2].identifier = "COM.FOO.APP.SYNC";
    EXPECT_EQ(apps::group_identifiers(group),
              (std::vector<std::string>{"com.Foo.app", "com.foo.app.sync"}));
}

// ---------------------------------------------------------------------------------------
// Tables

TEST(LeftoverTables, RowsUniqueAndLookupsAsWritten) {
    std::set<std::string> prefixes;
    for (const auto& row : apps::kKnownAppIds) {
        // Prefixes must be unique once lower-cased, and every row needs a name.
        EXPECT_TRUE(prefixes.insert(vantorel::ascii_lower(row.prefix)).second) << row.prefix;
        EXPECT_FALSE(row.name.empty());
    }
    std::set<std::string> folders;
    // Folder keys must be unique ignoring ASCII case.
    for (const auto& row : apps::kFolderAppNames)
        EXPECT_TRUE(folders.insert(vantorel::ascii_lower(row.folder)).second) << row.folder;
    // Viewing the three word lists as spans lets one loop check each for duplicates and for being
    // written in lower case already.
    for (const auto& table : {std::span<const std::string_view>(apps::kNamingStopWords),
                              std::span<const std::string_view>(apps::kShortNameTokens),
                              std::span<const std::string_view>(apps::kRoleSuffixes)}) {
        const std::set<std::string_view> unique(table.begin(), table.end());
        EXPECT_EQ(unique.size(), table.size());
        for (std::string_view word : table) EXPECT_EQ(vantorel::ascii_lower(word), word);
    }
}

// ---------------------------------------------------------------------------------------
// Naming and grouping

TEST(NameFromIdentifier, Examples) {
    // In these examples the name comes from the last part, split at case changes, underscores and
    // hyphens, with a helper ending dropped; vpn and ai come out upper-case. When the last part is
    // app, x2, build1234 or only a helper ending, the vendor part names it instead:
    // com.example.app gives Example. An all-lower-case last part stays one word.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"com.acme.PhotoBooth-helper", "Photo Booth"},
        {"io.example.vpn", "VPN"},
        {"com.example.x2", "Example"},
        {"com.tinyspeck.slackmacgap", "Slackmacgap"},
        {"com.example.onedrive", "Onedrive"},
        {"com.foo.bar", "Bar"},
        {"com.example.app", "Example"},
        {"com.example.build1234", "Example"},
        {"org.example.my_tool-helper", "My Tool"},
        {"com.zz.helper", "Zz"},
        {"single", "Single"},
        {"com.example.ai", "AI"},
    };
    for (const auto& [id, name] : cases) EXPECT_EQ(apps::name_from_identifier(id), name) << id;
}

TEST(NormalizeNameToken, PiecesAndCase) {
    // Pieces split between a lower-case letter and a capital, and before the last capital of a run
    // of capitals: XMLParser gives XML and Parser. A first letter is capitalised, é included; a
    // leading ß becomes SS while an inner one stays; vpn and ai in any case become VPN and AI.
    // v2Beta comes back unchanged.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"ExpressVPN", {"Express", "VPN"}},
        {"XMLParser", {"XML", "Parser"}},
        {"v2Beta", {"v2Beta"}},
        {"zoom", {"Zoom"}},
        {"ai", {"AI"}},
        {"Vpn", {"VPN"}},
        {"iTerm", {"I", "Term"}},
        {"éditeurPro", {"Éditeur", "Pro"}},
        {"straße", {"Straße"}},
        {"ßtraße", {"SStraße"}},
    };
    for (const auto& [word, pieces] : cases)
        EXPECT_EQ(apps::normalize_name_token(word), pieces) << word;
}

TEST(VendorPrefix, FirstTwoParts) {
    // The first two dot parts are kept; an identifier with no dot has no vendor prefix.
    EXPECT_EQ(apps::vendor_prefix("com.example.app.sync"), "com.example");
    EXPECT_EQ(apps::vendor_prefix("com.example"), "com.example");
    EXPECT_EQ(apps::vendor_prefix("example"), std::nullopt);
}

/// A group as the tests compare it: id, name, identifier and the items' candidates.
struct GroupView {
    std::string id;
    std::string name;
    std::optional<std::string> identifier;
    std::vector<std::string> items;
    // The defaulted equality compares all four fields, which lets EXPECT_EQ compare whole vectors
    // of views.
    bool operator==(const GroupView&) const = default;
};

// gtest calls this to print a GroupView when a comparison fails; an absent identifier shows as -.
void PrintTo(const GroupView& g, std::ostream* os) {
    *os << g.id << "/" << g.name << "/" << g.identifier.value_or("-") << "[";
    for (const std::string& item : g.items) *os << item << " ";
    *os << "]";
}

std::vector<GroupView> view_of(const std::vector<CandidateGroup>& groups) {
    std::vector<GroupView> out;
    for (const CandidateGroup& group : groups) {
        GroupView view{group.id, group.app_name, group.identifier, {}};
        for (const LeftoverCandidate& item : group.items)
            view.items.push_back(item.entry.candidate);
        out.push_back(view);
    }
    return out;
}

TEST(GroupLeftoversByApp, ExamplesOfNamingAndGrouping) {
    IsolatedEnv env;
    // The agent's program inside Example Studio.app is missing, and that bundle name is what names
    // its group.
    env.dir().write("home/Library/LaunchAgents/com.example.updater.plist",
                    launch_plist("/Applications/Example Studio.app/Contents/MacOS/updater"));
    const LibraryEntry studio =
        entry_at(env.home() + "/Library/LaunchAgents/com.example.updater.plist",
                 "com.example.updater", LeftoverKind::LaunchAgent, NameRule::IdOnly);
    struct Case {
        std::string name;
        std::vector<LibraryEntry> entries;
        std::vector<GroupView> groups;
    };
    // An id is the name lower-cased without spaces, with -2 added for a second group of the same
    // name. Two known identifiers give separate groups even when one's text extends the other. A
    // folder named after a known app joins that identifier's group. A folder with inner capitals
    // renames the group, while a lower-case folder does not.
    const std::vector<Case> cases{
        {"helper endings fold into the app while three parts remain",
         {named("com.foo.bar.helper"), named("com.foo.bar"), named("com.foo.helper")},
         {{"bar", "Bar", std::nullopt, {"com.foo.bar", "com.foo.bar.helper"}},
          {"foo", "Foo", std::nullopt, {"com.foo.helper"}}}},
        {"a longer base joins the shortest base it extends",
         {named("com.foo.app.sync"), named("com.foo.app")},
         {{"foo", "Foo", std::nullopt, {"com.foo.app", "com.foo.app.sync"}}}},
        {"known identifiers, teams2 is no extension of teams",
         {named("com.microsoft.teams2.launcher"), named("com.microsoft.teams")},
         {{"microsoftteamsclassic",
           "Microsoft Teams classic",
           "com.microsoft.teams",
           {"com.microsoft.teams"}},
          {"microsoftteams",
           "Microsoft Teams",
           "com.microsoft.teams2",
           {"com.microsoft.teams2.launcher"}}}},
        {"a missing program inside Example Studio.app names the group",
         {studio},
         {{"examplestudio", "Example Studio", std::nullopt, {"com.example.updater"}}}},
        {"a Slack folder joins com.tinyspeck.slackmacgap",
         {entry_at("/L/Caches/com.tinyspeck.slackmacgap", "com.tinyspeck.slackmacgap",
                   LeftoverKind::Caches),
          entry_at("/L/Application Support/Slack", "Slack")},
         {{"slack", "Slack", "com.tinyspeck.slackmacgap", {"com.tinyspeck.slackmacgap", "Slack"}}}},
        {"a lower-case folder keeps the name",
         {named("com.example.onedrive"), entry_at("/M/onedrive", "onedrive")},
         {{"onedrive", "Onedrive", std::nullopt, {"com.example.onedrive", "onedrive"}}}},
        {"a folder with inner capitals renames the group",
         {named("com.example.onedrive"), entry_at("/M/OneDrive", "OneDrive")},
         {{"onedrive", "OneDrive", std::nullopt, {"com.example.onedrive", "OneDrive"}}}},
        {"a folder that matches nothing is dropped",
         {entry_at("/M/My Stuff", "My Stuff"), named("com.example.editor")},
         {{"editor", "Editor", std::nullopt, {"com.example.editor"}}}},
        {"two vendors with one name",
         {named("com.alpha.notes"), named("com.beta.notes"), named("com.alpha.notes-helper")},
         {{"notes", "Notes", std::nullopt, {"com.alpha.notes", "com.alpha.notes-helper"}},
          {"notes-2", "Notes", std::nullopt, {"com.beta.notes"}}}},
        {"a folder joins a group by words",
         {named("com.acme.photobooth"), entry_at("/M/Photobooth Backups", "Photobooth Backups")},
         {{"photobooth",
           "Photobooth",
           std::nullopt,
           {"com.acme.photobooth", "Photobooth Backups"}}}},
    };
    // Nothing is installed, so grouping alone decides.
    for (const Case& c : cases) {
        EXPECT_EQ(view_of(apps::group_leftovers_by_app(c.entries, {})), c.groups) << c.name;
    }
}

TEST(AttachToGroup, SameNameJoinsByVendor) {
    const auto with_id = [](const std::string& id) {
        LeftoverCandidate item = item_of(named(id), {});
        item.identifier = id;
        return item;
    };
    std::vector<CandidateGroup> groups;
    // The first Notes item opens group notes; the sync item shares vendor com.alpha and joins it;
    // com.beta.notes has the same name but another vendor and opens notes-2.
    apps::attach_to_group(groups, "Notes", std::nullopt, with_id("com.alpha.notes"));
    apps::attach_to_group(groups, "Notes", std::nullopt, with_id("com.alpha.notes.sync"));
    apps::attach_to_group(groups, "Notes", std::nullopt, with_id("com.beta.notes"));
    // Platform vendors join only with the same identifier.
    apps::attach_to_group(groups, "Thing", std::nullopt, with_id("com.github.thing"));
    // The upper-case spelling equals com.github.thing ignoring case and joins thing;
    // com.github.other opens thing-2 despite sharing the vendor.
    apps::attach_to_group(groups, "Thing", std::nullopt, with_id("COM.GITHUB.THING"));
    apps::attach_to_group(groups, "Thing", std::nullopt, with_id("com.github.other"));
    // A known identifier joins a group that has one, whatever the vendor; a group without one
    // takes it.
    apps::attach_to_group(groups, "Slack", "com.tinyspeck.slackmacgap",
                          with_id("com.tinyspeck.slackmacgap"));
    // The folder item has no identifier of its own and joins through the known identifier passed
    // in.
    apps::attach_to_group(groups, "Slack", "com.tinyspeck.slackmacgap",
                          item_of(named("Slack"), {}));
    // This item joins notes and gives that group com.alpha.notes, as the expected views show.
    apps::attach_to_group(groups, "Notes", "com.alpha.notes", item_of(named("notes"), {}));
    EXPECT_EQ(
        view_of(groups),
        (std::vector<GroupView>{
            {"notes",
             "Notes",
             "com.alpha.notes",
             {"com.alpha.notes", "com.alpha.notes.sync", "notes"}},
            {"notes-2", "Notes", std::nullopt, {"com.beta.notes"}},
            {"thing", "Thing", std::nullopt, {"com.github.thing", "COM.GITHUB.THING"}},
            {"thing-2", "Thing", std::nullopt, {"com.github.other"}},
            {"slack", "Slack", "com.tinyspeck.slackmacgap", {"com.tinyspeck.slackmacgap", "Slack"}},
        }));
}

TEST(GroupLeftoversByApp, FlagsAgainstInstalledApps) {
    const std::vector<LibraryEntry> entries{named("com.microsoft.teams"), named("com.foo.bar"),
                                            named("com.github.thing"), named("com.vendor.tool")};
    // The first installed app shares a vendor with the first entry, Bar matches a group by name,
    // Other shares the platform vendor, and Tool Pro's identifier extends com.vendor.tool.
    const std::vector<LibraryApp> installed{
        app_of("Microsoft Word", "com.microsoft.Word"), app_of("Bar", "org.elsewhere"),
        app_of("Other", "com.github.other"), app_of("Tool Pro", "com.vendor.tool.pro")};
    const auto groups = apps::group_leftovers_by_app(entries, installed);
    // Maps each group name to its shared_vendor and related_installed flags.
    std::map<std::string, std::pair<bool, bool>> flags;
    for (const CandidateGroup& g : groups)
        flags[g.app_name] = {g.shared_vendor, g.related_installed};
    // An installed app of the same vendor sets shared_vendor; nothing related is installed.
    EXPECT_EQ(flags["Microsoft Teams classic"], std::make_pair(true, false));
    EXPECT_EQ(flags["Bar"], std::make_pair(false, true));
    // Platform vendors are shared by unrelated apps.
    EXPECT_EQ(flags["Thing"], std::make_pair(false, false));
    // com.vendor.tool.pro shares the vendor and extends com.vendor.tool, so both flags are set.
    EXPECT_EQ(flags["Tool"], std::make_pair(true, true));
    // With nothing installed neither flag is ever set.
    for (const CandidateGroup& g : apps::group_leftovers_by_app(entries, {})) {
        EXPECT_FALSE(g.shared_vendor);
        EXPECT_FALSE(g.related_installed);
    }
}

TEST(FinishLeftoverGroups, ReasonsConfidenceAndOrder) {
    std::vector<LibraryEntry> entries{
        entry_at("/L/Caches/com.tinyspeck.slackmacgap", "com.tinyspeck.slackmacgap",
                 LeftoverKind::Caches),
        entry_at("/L/Application Support/Slack", "Slack"),
        entry_at("/L/Application Support/Epic", "Epic"),
        entry_at("/L/Preferences/com.microsoft.teams.plist", "com.microsoft.teams",
                 LeftoverKind::Preferences),
        entry_at("/L/Application Support/com.example.app", "com.example.app"),
    };
    // This installed app shares the vendor of the preferences entry, which makes that group's
    // reason mention sharing.
    const std::vector<LibraryApp> installed{app_of("Microsoft Word", "com.microsoft.Word")};
    auto groups = apps::group_leftovers_by_app(entries, installed);
    for (CandidateGroup& g : groups) {
        for (LeftoverCandidate& item : g.items) {
            // The folder item gets 4096 bytes and every other item 1024, so its group totals 5120
            // and sorts first; every item is dated kDay, one day after the epoch.
            item.bytes = item.entry.candidate == "Slack" ? 4096 : 1024;
            item.modified = kDay;
        }
    }
    const auto finished = apps::finish_leftover_groups(groups);
    std::map<std::string, const apps::LeftoverGroup*> by_name;
    for (const auto& g : finished) by_name[g.app_name] = &g;
    // Five entries make four groups because the named folder joins the cache of the known
    // identifier.
    ASSERT_EQ(finished.size(), 4u);
    EXPECT_EQ(finished[0].app_name, "Slack");

    const auto& slack = *by_name["Slack"];
    EXPECT_EQ(slack.identifier, "com.tinyspeck.slackmacgap");
    EXPECT_EQ(slack.confidence, LeftoverConfidence::High);
    EXPECT_EQ(slack.bytes, 5120u);
    ASSERT_EQ(slack.items.size(), 2u);
    // Within the first group the folder comes first; matched by name, its reason starts with Named
    // after and its confidence is Medium, while the cache named by the identifier is High and is
    // deleted outright.
    EXPECT_EQ(slack.items[0].path, "/L/Application Support/Slack");
    EXPECT_EQ(slack.items[0].reason,
              "Named after Slack. No app with the identifier com.tinyspeck.slackmacgap is "
              "installed");
    EXPECT_EQ(slack.items[0].confidence, LeftoverConfidence::Medium);
    // kDay seconds after the epoch, written in RFC 3339 with a UTC offset.
    EXPECT_EQ(slack.items[0].modified_at, "1970-01-02T00:00:00+00:00");
    EXPECT_EQ(slack.items[1].reason,
              "No app with the identifier com.tinyspeck.slackmacgap is installed");
    EXPECT_EQ(slack.items[1].confidence, LeftoverConfidence::High);
    EXPECT_EQ(slack.items[1].removal, RemovalMethod::Delete);

    // The bare folder name is resolved through the folder table; that row's identifier is the one
    // quoted in the reason, and the folder goes to the Trash.
    const auto& epic = *by_name["Epic Games Launcher"];
    EXPECT_EQ(epic.confidence, LeftoverConfidence::Medium);
    EXPECT_EQ(epic.items[0].reason,
              "Named after Epic Games Launcher. No app with the identifier "
              "com.epicgames.EpicGamesLauncher is installed");
    EXPECT_EQ(epic.items[0].removal, RemovalMethod::Trash);

    const auto& teams = *by_name["Microsoft Teams classic"];
    // The sharing note and the group's Medium confidence follow from the installed app of the same
    // vendor.
    EXPECT_EQ(teams.items[0].reason,
              "No app with the identifier com.microsoft.teams is installed. Other Microsoft apps "
              "are, so this may be shared");
    EXPECT_EQ(teams.confidence, LeftoverConfidence::Medium);
    EXPECT_EQ(by_name["Example"]->items[0].reason,
              "No app with the identifier com.example.app is installed");

    // A missing program's reason, and equal sizes by name byte by byte: Zoom before iTerm.
    CandidateGroup zoom = group_of({item_of(named("us.zoom.xos"), {})}, "us.zoom");
    zoom.app_name = "Zoom";
    // Both groups have zero bytes, so names decide byte by byte: Z (0x5A) is below i (0x69), so
    // the first sorts first.
    CandidateGroup iterm =
        group_of({item_of(named("com.googlecode.iterm2", LeftoverKind::LaunchAgent), {},
                          "/Applications/iTerm.app/Contents/MacOS/iTerm2")});
    iterm.app_name = "iTerm";
    const auto ordered = apps::finish_leftover_groups({iterm, zoom});
    EXPECT_EQ(ordered[0].app_name, "Zoom");
    EXPECT_EQ(ordered[1].items[0].reason,
              "Starts /Applications/iTerm.app/Contents/MacOS/iTerm2, which no longer exists");
    // No modified time on the item leaves modified_at empty.
    EXPECT_EQ(ordered[1].items[0].modified_at, std::nullopt);
}

TEST(FinishLeftoverGroups, ChosenIdentifierByCountThenLength) {
    auto group = [](std::vector<std::string> ids) {
        std::vector<LeftoverCandidate> items;
        for (const std::string& id : ids) {
            items.push_back(item_of(named(id), {}));
            items.back().identifier = id;
        }
        return group_of(items);
    };
    // Without item identifiers the group gets none.
    EXPECT_EQ(apps::finish_leftover_groups({group({})})[0].identifier, std::nullopt);
    // com.a.c appears twice and wins on count.
    EXPECT_EQ(
        apps::finish_leftover_groups({group({"com.a.bb", "com.a.c", "com.a.c"})})[0].identifier,
        "com.a.c");
    // Counts tie at one; com.a.c is shorter than com.a.bb and wins.
    EXPECT_EQ(apps::finish_leftover_groups({group({"com.a.bb", "com.a.c"})})[0].identifier,
              "com.a.c");
    // Count and length tie; com.a.c is the one chosen.
    EXPECT_EQ(apps::finish_leftover_groups({group({"com.a.b", "com.a.c"})})[0].identifier,
              "com.a.c");
}

// ---------------------------------------------------------------------------------------
// The metadata search

TEST(ParseMdfindBundleId, Lines) {
    using apps::SpotlightHit;
    // The path must be absolute and runs up to the whitespace before the attribute, so it may hold
    // spaces; the value is trimmed. (null), an empty value, a missing attribute or an = without
    // spaces around it give no hit.
    const std::vector<std::pair<std::string, std::optional<SpotlightHit>>> cases{
        {"/Applications/Foo.app   kMDItemCFBundleIdentifier = com.foo.app",
         SpotlightHit{"/Applications/Foo.app", "com.foo.app"}},
        {"/Applications/My App.app kMDItemCFBundleIdentifier =  com.my.app  ",
         SpotlightHit{"/Applications/My App.app", "com.my.app"}},
        {"/Applications/Foo.app   kMDItemCFBundleIdentifier = (null)", std::nullopt},
        {"/Applications/Foo.app   kMDItemCFBundleIdentifier = ", std::nullopt},
        {"Foo.app   kMDItemCFBundleIdentifier = com.foo.app", std::nullopt},
        {"   kMDItemCFBundleIdentifier = com.foo.app", std::nullopt},
        {"/Applications/Foo.app", std::nullopt},
        {"/Applications/Foo.app kMDItemCFBundleIdentifier=com.foo.app", std::nullopt},
    };
    for (const auto& [line, hit] : cases)
        EXPECT_EQ(apps::parse_mdfind_bundle_id(line), hit) << line;
}

/// A stand-in metadata search that logs each run's arguments (one per line, then "--") and
/// prints `answer`.
void write_mdfind(const IsolatedEnv& env, const std::string& answer,
                  const std::string& extra = "") {
    // The script appends each argument on its own line, then --, to mdfind.log in the temporary
    // root, runs extra, then prints answer; answer and the log path sit inside single quotes, so
    // neither may contain one.
    env.write_system_tool(platform::SystemTool::Mdfind,
                          "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; "
                          "echo '--'; } >> '" +
                              env.dir().str() + "/mdfind.log'\n" + extra + "printf '%s' '" +
                              answer + "'\n");
}

std::vector<std::vector<std::string>> mdfind_runs(const IsolatedEnv& env) {
    // Starts with one open run; each -- closes it and opens the next, so the last run is always
    // empty and popped. Example: a, b, --, c, -- gives [[a, b], [c], []] and then [[a, b], [c]];
    // an empty log gives no runs.
    std::vector<std::vector<std::string>> runs(1);
    std::string text = testing::read_file(env.dir() / "mdfind.log");
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        if (line == "--") {
            runs.emplace_back();
        } else {
            runs.back().push_back(line);
        }
    }
    runs.pop_back();
    return runs;
}

TEST(SpotlightBundleHits, BatchesOfFortyWithTheExactQuery) {
    IsolatedEnv env;
    // Every run prints the same answer: one valid line, one garbage line and one (null) line, so
    // each run yields exactly one hit.
    write_mdfind(env,
                 "/Applications/A.app   kMDItemCFBundleIdentifier = com.v.id1\n"
                 "garbage\n/Opt/B.app kMDItemCFBundleIdentifier = (null)\n");
    std::vector<CandidateGroup> groups;
    // 41 distinct identifiers need two batches: 40, then 1.
    for (int i = 1; i <= 41; ++i) {
        groups.push_back(group_of({item_of(named("x"), {})}, "com.v.id" + std::to_string(i)));
    }
    // Repeated (case ignored) and unsafe identifiers are never asked.
    groups.push_back(group_of({item_of(named("x"), {})}, "COM.V.ID1"));
    groups.push_back(group_of({item_of(named("x"), {})}, "com.v.it's"));
    groups.push_back(group_of({item_of(named("x"), {})}, "com.v.two words"));
    const auto hits = apps::spotlight_bundle_hits(groups);
    const auto runs = mdfind_runs(env);
    ASSERT_EQ(runs.size(), 2u);
    std::string first;
    // Rebuilds the first batch's query: each identifier quoted with the c suffix, joined by ||.
    for (int i = 1; i <= 40; ++i) {
        if (i > 1) first += " || ";
        first += "kMDItemCFBundleIdentifier == 'com.v.id" + std::to_string(i) + "'c";
    }
    EXPECT_EQ(runs[0], (std::vector<std::string>{"-attr", "kMDItemCFBundleIdentifier", first}));
    EXPECT_EQ(runs[1], (std::vector<std::string>{"-attr", "kMDItemCFBundleIdentifier",
                                                 "kMDItemCFBundleIdentifier == 'com.v.id41'c"}));
    // Every run's lines, batch after batch.
    ASSERT_EQ(hits.size(), 2u);
    // Two hits, one per run, each from the A.app line.
    EXPECT_EQ(hits[0], (apps::SpotlightHit{"/Applications/A.app", "com.v.id1"}));
}

TEST(SpotlightBundleHits, MissingOrSlowSearchAddsNothing) {
    IsolatedEnv env;
    std::vector<CandidateGroup> groups;
    for (int i = 1; i <= 41; ++i)
        groups.push_back(group_of({item_of(named("x"), {})}, "com.v.id" + std::to_string(i)));
    // No tool was written, so the search cannot run and adds nothing; with no groups there is
    // nothing to ask.
    EXPECT_TRUE(apps::spotlight_bundle_hits(groups).empty());
    EXPECT_TRUE(apps::spotlight_bundle_hits({}).empty());
    // The first batch runs past its limit and is skipped; the second still answers.
    env.link_host_tool("sleep");
    // The third argument is the query; only the first batch contains id40, so that run sleeps past
    // the time limit and is skipped, while the second batch still answers id41.
    write_mdfind(env, "/Applications/A.app kMDItemCFBundleIdentifier = com.v.id41\n",
                 "case \"$3\" in *id40*) sleep 30;; esac\n");
    const auto hits = apps::spotlight_bundle_hits(groups);
    EXPECT_EQ(hits, (std::vector<apps::SpotlightHit>{{"/Applications/A.app", "com.v.id41"}}));
}

TEST(PruneGroupsFoundBySpotlight, WhereAHitCounts) {
    IsolatedEnv env;
    const std::string home = env.home();
    // own is the group's own folder; a hit inside it does not count.
    const std::string own = home + "/Library/Application Support/com.foo.app";
    const auto group = [&]() {
        // The missing-program agent stays whatever the hit; a counting hit removes only the other
        // item.
        std::vector<LeftoverCandidate> items{
            item_of(entry_at(own, "com.foo.app"), {}),
            item_of(named("com.foo.app.agent", LeftoverKind::LaunchAgent), {}, "/gone/foo")};
        items[0].identifier = "com.foo.app";
        // An identifier the search is never asked about; another of the group's still counts.
        CandidateGroup g = group_of(items, "com.foo.it's");
        g.items[1].identifier = "com.foo.app";
        return g;
    };
    // Hits under /Applications or an unlisted folder such as /tmpdata count; hits in the Trash,
    // inside the group's own folder or under the temporary folders listed do not.
    const std::vector<std::pair<std::string, bool>> cases{
        {"/Applications/Foo.app", true},
        {"/tmpdata/Foo.app", true},
        {home + "/.local/share/Trash/files/Foo.app", false},
        {own + "/Foo.app", false},
        {"/private/var/folders/xy/Foo.app", false},
        {"/var/folders/xy/Foo.app", false},
        {"/private/tmp/Foo.app", false},
        {"/tmp/Foo.app", false},
    };
    for (const auto& [path, proves] : cases) {
        std::vector<CandidateGroup> groups{group()};
        const std::vector<apps::SpotlightHit> hits{{"/Applications/Other.app", "com.other"},
                                                   {path, "COM.FOO.APP"}};
        apps::prune_groups_found_by_spotlight(groups, hits, home);
        ASSERT_EQ(groups.size(), 1u) << path;
        EXPECT_EQ(groups[0].items.size(), proves ? 1u : 2u) << path;
    }
    // A group left with no items goes.
    std::vector<CandidateGroup> groups{group()};
    // Without the missing-program item, one item is left, which the hit removes, so the group
    // itself goes.
    groups[0].items.pop_back();
    const std::vector<apps::SpotlightHit> installed_hit{{"/Applications/Foo.app", "com.foo.app"}};
    apps::prune_groups_found_by_spotlight(groups, installed_hit, home);
    EXPECT_TRUE(groups.empty());
    // An XDG data folder moves the Trash.
    env.set("XDG_DATA_HOME", env.dir().str() + "/data");
    std::vector<CandidateGroup> moved{group()};
    const std::vector<apps::SpotlightHit> trashed{
        {env.dir().str() + "/data/Trash/files/Foo.app", "com.foo.app"}};
    apps::prune_groups_found_by_spotlight(moved, trashed, home);
    EXPECT_EQ(moved[0].items.size(), 2u);
}

// ---------------------------------------------------------------------------------------
// Whole scans

apps::LeftoverScanInputs inputs_for(const IsolatedEnv& env, std::vector<LibraryApp> installed) {
    // Both Libraries sit inside the isolated environment, and now is kNow so ages are fixed.
    apps::LeftoverScanInputs inputs;
    inputs.home = env.home();
    inputs.user_library = env.home() + "/Library";
    inputs.system_library = env.system_root() + "/Library";
    inputs.installed = std::move(installed);
    inputs.context = fsutil::SafetyContext::for_home(env.home());
    inputs.now = kNow;
    return inputs;
}

TEST(ScanLeftovers, NoLeftovers) {
    IsolatedEnv env;
    // The installed app has this identifier, so its folder is claimed and nothing is found.
    env.dir().write("home/Library/Application Support/com.example.editor/data", "x");
    auto sink = std::make_shared<RecordingSink>();
    const ProgressHandle progress(new_cancel_flag(), sink);
    const auto scan = apps::scan_leftovers(
        inputs_for(env, {app_of("Editor", "com.example.editor"), app_of("Other", "org.o")}),
        progress);
    ASSERT_TRUE(scan) << scan.error().message;
    EXPECT_TRUE(scan->groups.empty());
    EXPECT_EQ(scan->total_bytes, 0u);
    EXPECT_EQ(scan->item_count, 0u);
    EXPECT_EQ(scan->installed_apps, 2u);
    // The number of Library folders looked in; those under home are shown with ~.
    ASSERT_EQ(scan->checked_folders.size(), 19u);
    EXPECT_EQ(scan->checked_folders.front(), "~/Library/Application Support");
    // The final report is phase done with every count zero and no current item.
    const ProgressUpdate& last = sink->updates.back();
    EXPECT_EQ(last.phase, "done");
    EXPECT_EQ(last.done, 0u);
    EXPECT_EQ(last.total, 0u);
    EXPECT_EQ(last.bytes, 0u);
    EXPECT_EQ(last.current, std::nullopt);
}

TEST(ScanLeftovers, FindsMeasuresDatesAndPrunes) {
    IsolatedEnv env;
    const testing::TempDir& d = env.dir();
    const std::string lib = env.home() + "/Library/";
    // gone has a support folder, preferences and caches; cacheonly has caches alone and is dropped
    // as regenerable; recent has a file changed a day ago; the daemon starts a program that does
    // not exist; installed is claimed by the installed app and found by the search.
    d.write("home/Library/Application Support/com.gone.app/data", std::string(20000, 'x'));
    d.write("home/Library/Preferences/com.gone.app.plist", "p");
    d.write("home/Library/Caches/com.gone.app/c", "c");
    d.write("home/Library/Caches/com.cacheonly.app/c", "c");
    d.write("home/Library/Application Support/com.recent.app/data", "r");
    d.write("system/Library/LaunchDaemons/com.acme.backupd.plist",
            launch_plist("/Library/PrivilegedHelperTools/com.acme.backupd"));
    d.write("home/Library/Application Support/com.installed.app/data", "i");
    d.write("home/Library/Application Support/com.found.app/data", "f");
    // The item's own time is older than a file inside it; the newer one dates the item.
    const std::int64_t old = kNow - 30 * kDay;
    // Everything is dated 30 days back before the newer files are set.
    for (const char* path :
         {"Application Support/com.gone.app", "Preferences/com.gone.app.plist",
          "Caches/com.gone.app/c", "Caches/com.gone.app", "Caches/com.cacheonly.app/c",
          "Caches/com.cacheonly.app", "Application Support/com.installed.app/data",
          "Application Support/com.found.app/data", "Application Support/com.found.app"})
        set_mtime(lib + path, old);
    set_mtime(lib + "Application Support/com.gone.app/data", old + kDay);
    // recent's folder is old, but the day-old file inside dates the item, so the group counts as
    // in use and goes.
    set_mtime(lib + "Application Support/com.recent.app/data", kNow - kDay);
    set_mtime(lib + "Application Support/com.recent.app", old);
    // The search answers com.found.app in /Applications, which prunes that group.
    write_mdfind(env, "/Applications/Found.app kMDItemCFBundleIdentifier = com.found.app\n");

    auto sink = std::make_shared<RecordingSink>();
    const ProgressHandle progress(new_cancel_flag(), sink);
    const auto scan =
        apps::scan_leftovers(inputs_for(env, {app_of("Installed", "com.installed.app")}), progress);
    ASSERT_TRUE(scan) << scan.error().message;
    // Only Gone and the daemon group remain, in that order.
    ASSERT_EQ(scan->groups.size(), 2u);
    const apps::LeftoverGroup& gone = scan->groups[0];
    EXPECT_EQ(gone.app_name, "Gone");
    ASSERT_EQ(gone.items.size(), 3u);
    EXPECT_EQ(gone.items[0].path, lib + "Application Support/com.gone.app");
    // The size is the allocated space of the folder and its file, not the 20000 bytes written.
    EXPECT_EQ(gone.items[0].bytes,
              testing::allocated_bytes(lib + "Application Support/com.gone.app") +
                  testing::allocated_bytes(lib + "Application Support/com.gone.app/data"));
    // Dated by the newer file inside, 29 days back.
    EXPECT_EQ(gone.items[0].modified_at, fsutil::unix_to_rfc3339(old + kDay));
    const apps::LeftoverGroup& daemon = scan->groups[1];
    EXPECT_EQ(daemon.items[0].reason,
              "Starts /Library/PrivilegedHelperTools/com.acme.backupd, which no longer exists");
    // The daemon lives in the system Library, so removing it needs admin rights.
    EXPECT_TRUE(daemon.items[0].needs_admin);
    // Three Gone items plus the daemon.
    EXPECT_EQ(scan->item_count, 4u);
    EXPECT_EQ(scan->total_bytes, gone.bytes + daemon.bytes);
    const auto phases = sink->phases();
    // The search phase runs, and done is reported last with the final count and bytes.
    EXPECT_NE(std::find(phases.begin(), phases.end(), "checking Spotlight"), phases.end());
    EXPECT_EQ(phases.back(), "done");
    EXPECT_EQ(sink->updates.back().done, 4u);
    EXPECT_EQ(sink->updates.back().bytes, scan->total_bytes);
}

TEST(ScanLeftovers, HomeWithoutLibraryAndCancelWhileMeasuring) {
    IsolatedEnv env;
    env.dir().write("system/Library/Application Support/com.gone.app/data", "x");
    auto inputs = inputs_for(env, {});
    // A home with no Library under it; the scan still lists all 19 folders and finds the system
    // Library item.
    inputs.home = "/var/empty";
    inputs.user_library = "/var/empty/Library";
    inputs.context = fsutil::SafetyContext::for_home("/var/empty");
    const auto scan = apps::scan_leftovers(inputs, ProgressHandle::silent());
    ASSERT_TRUE(scan) << scan.error().message;
    ASSERT_EQ(scan->groups.size(), 1u);
    EXPECT_TRUE(scan->groups[0].items[0].needs_admin);
    EXPECT_EQ(scan->checked_folders.size(), 19u);

    auto sink = std::make_shared<RecordingSink>();
    const auto flag = new_cancel_flag();
    // Sets the cancel flag on the first measuring report, so the scan stops while measuring.
    sink->on_report = [flag](const ProgressUpdate& update) {
        if (update.phase == "measuring") flag->store(true);
    };
    const auto cancelled = apps::scan_leftovers(inputs, ProgressHandle(flag, sink));
    // Cancellation returns an error of kind Cancelled rather than a partial result.
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, CommandErrorKind::Cancelled);
    EXPECT_EQ(cancelled.error().message, "Cancelled");
}

TEST(CollectItemPaths, GroupThenItemOrder) {
    const std::vector<CandidateGroup> groups{
        group_of({item_of(named("a"), {}), item_of(named("b"), {})}),
        group_of({item_of(named("c"), {})})};
    // Paths come group by group, with each group's items in order.
    EXPECT_EQ(apps::collect_item_paths(groups), (std::vector<std::string>{"/L/a", "/L/b", "/L/c"}));
}

}  // namespace
}  // namespace vantorel
