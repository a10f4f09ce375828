// Unused folders: which folders of a fixture home each month threshold offers, the last-used
// dates of the metadata tool (a stand-in answering from a table), the desktop's user folders,
// refused access, cancellation and the progress the job sends.

#include "stale/stale.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fsutil/dates.h"
#include "platform/env.h"
#include "platform/file_times.h"
#include "support/deep_chain.h"
#include "support/files.h"
#include "support/isolated_env.h"
#include "support/rerun.h"

namespace vantorel::stale {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedEnv;
using testing::RecordingSink;

constexpr std::int64_t kDay = 86'400;
// Large enough for a folder holding one fixture file, too large for an empty folder.
constexpr std::uint64_t kMinBytes = 100'000;
constexpr std::size_t kLarge = 300'000;

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

const std::int64_t kNow = now_seconds();
const std::int64_t kOld = kNow - 800 * kDay;       // in every group up to 24 months
const std::int64_t kHalfYear = kNow - 200 * kDay;  // in the 3 and 6 month groups only
const std::int64_t kRecent = kNow - 1 * kDay;

void set_mtime(const fs::path& path, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Every entry at or below `root` gets the time `seconds`, deepest first, so that no folder's
// own time moves afterwards.
void age_tree(const fs::path& root, std::int64_t seconds) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
        return a.string().size() > b.string().size();
    });
    for (const auto& path : entries) set_mtime(path, seconds);
    set_mtime(root, seconds);
}

// A temporary home: folders are filled first, then aged, then single entries made recent.
class StaleHome {
public:
    StaleHome() { fs::permissions(env.dir().path(), fs::perms(0755)); }

    /// A folder holding one file of `kLarge` bytes (real data, so it takes blocks).
    void large(std::string_view folder) const {
        env.dir().write("home/" + std::string(folder) + "/data.bin", std::string(kLarge, 'x'));
    }
    void small(std::string_view file) const { env.dir().write("home/" + std::string(file), "x"); }
    fs::path at(std::string_view relative) const { return fs::path(home()) / relative; }
    void age(std::string_view relative, std::int64_t seconds) const {
        age_tree(at(relative), seconds);
    }
    std::string home() const { return env.home(); }

    IsolatedEnv env;
};

using Groups = std::map<std::uint32_t, std::set<std::string>>;

// The folders of each group, home-relative.
Groups listed(const StaleScanResult& result, const std::string& home) {
    Groups groups;
    for (const StaleGroup& group : result.groups) {
        auto& paths = groups[group.months];
        for (const StaleFolder& folder : group.folders)
            paths.insert(folder.path.substr(home.size() + 1));
    }
    return groups;
}

const StaleFolder* find_folder(const StaleScanResult& result, std::uint32_t months,
                               const std::string& path) {
    for (const StaleGroup& group : result.groups)
        if (group.months == months)
            for (const StaleFolder& folder : group.folders)
                if (folder.path == path) return &folder;
    return nullptr;
}

bool uses_access_times(const std::string& home) {
    return platform::folder_use_from_access_times() && platform::access_times_kept(home);
}

// Sets the access time of `path` alone, its modification time untouched.
void set_atime(const fs::path& path, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::int64_t atime_of(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_atim.tv_sec : 0;
}

Result<StaleScanResult> scan(const std::string& home, std::uint32_t months = 6,
                             std::uint64_t min_bytes = kMinBytes) {
    return stale_scan_at(home, StaleOptions{months, min_bytes}, ProgressHandle::silent());
}

TEST(StaleThresholds, TheFourAndTheChosenAscendingOnce) {
    const std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> cases{
        {6, {3, 6, 12, 24}},  {1, {1, 3, 6, 12, 24}}, {36, {3, 6, 12, 24, 36}},
        {24, {3, 6, 12, 24}}, {7, {3, 6, 7, 12, 24}},
    };
    for (const auto& [months, expected] : cases) EXPECT_EQ(thresholds(months), expected) << months;
}

// By the depth of the folder listing the name: 0 is the home folder itself.
TEST(StaleExclusion, LibraryAndHiddenAtTheRootLeftOutPhotosLibrariesClosed) {
    using V = scanner::ExclusionVerdict;
    const std::vector<std::tuple<std::uint32_t, std::string, V>> cases{
        {0, "Library", V::Skip},
        {0, ".local", V::Skip},
        {1, ".git", V::Include},
        {1, "Library", V::Include},
        {0, "library", V::Include},
        {0, "Trip.photoslibrary", V::Exclude},
        {1, "Old.PhotosLibrary", V::Exclude},
        {0, "Work", V::Include},
    };
    for (const auto& [depth, name, verdict] : cases)
        EXPECT_EQ(stale_exclusion(depth, name), verdict) << depth << " " << name;
}

// One fixture home read by every threshold: what each group lists, and nothing else.
TEST(StaleScan, EachGroupListsTheLargestUntouchedFolders) {
    StaleHome h;
    h.large("Archive");
    h.large("Halfyear");
    h.large("Big/OldA");
    h.large("Big/OldB");
    h.small("Big/Deep/a/b/recent.txt");
    h.large("Holder/Old1");
    h.large("Holder/Trip.photoslibrary/originals");
    h.large("Projects.app/Inner");
    h.large("Old.APP");
    h.large("Edit.fcpbundle/Media");
    h.large("Cut.fcpbundle/Media");
    h.small("Cut.fcpbundle/recent.txt");
    h.large("Trip.PHOTOSLIBRARY");
    h.small("Code/recent.txt");
    h.large("Code/node_modules/left-pad");
    h.small("Code/Cargo.toml");
    h.large("Code/target/debug");
    h.large("Code/.venv/lib");
    h.small("Code/.venv/pyvenv.cfg");
    h.large("Code/venv/lib");
    h.small("Code/venv/pyvenv.cfg");
    h.large("CodeOld/node_modules/left-pad");
    h.large("Zero/Inner");
    h.large(".hidden");
    h.large("Library/Stuff");
    h.small("Mixed/recent.txt");
    h.large("Mixed/.inner");
    h.large("Whole/.stash");
    h.large("Videos/Trip2019");
    h.large("Documents/Thesis");

    for (const char* top : {"Archive", "Big", "Holder", "Projects.app", "Old.APP", "Edit.fcpbundle",
                            "Cut.fcpbundle", "Trip.PHOTOSLIBRARY", "Code", "CodeOld", ".hidden",
                            "Library", "Mixed", "Whole", "Videos", "Documents"})
        h.age(top, kOld);
    h.age("Halfyear", kHalfYear);
    h.age("Zero", 0);
    for (const char* recent : {"Big/Deep/a/b/recent.txt", "Cut.fcpbundle/recent.txt",
                               "Code/recent.txt", "Mixed/recent.txt"})
        set_mtime(h.at(recent), kRecent);

    const auto result = scan(h.home());
    ASSERT_TRUE(result) << result.error().message;
    const std::set<std::string> always{
        "Archive",        "Big/OldA", "Big/OldB", "Holder/Old1",     "Old.APP",
        "Edit.fcpbundle", "CodeOld",  "Whole",    "Videos/Trip2019", "Documents/Thesis",
    };
    std::set<std::string> with_half = always;
    with_half.insert("Halfyear");
    EXPECT_EQ(listed(*result, h.home()),
              (Groups{{3, with_half}, {6, with_half}, {12, always}, {24, always}}));

    EXPECT_EQ(result->root, h.home());
    EXPECT_EQ(result->months, 6u);
    EXPECT_EQ(result->min_bytes, kMinBytes);
    for (const StaleGroup& group : result->groups) {
        std::uint64_t total = 0;
        for (std::size_t k = 0; k < group.folders.size(); ++k) {
            total += group.folders[k].bytes;
            if (k > 0) {
                EXPECT_GE(group.folders[k - 1].bytes, group.folders[k].bytes);
            }
        }
        EXPECT_EQ(group.total_bytes, total);
    }

    const StaleFolder* bundle = find_folder(*result, 24, h.home() + "/Old.APP");
    ASSERT_NE(bundle, nullptr);
    EXPECT_TRUE(bundle->is_bundle);
    EXPECT_EQ(bundle->name, "Old.APP");
    EXPECT_EQ(bundle->removal, RemovalMethod::Trash);
    const StaleFolder* edit = find_folder(*result, 24, h.home() + "/Edit.fcpbundle");
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->is_bundle);
    const StaleFolder* archive = find_folder(*result, 24, h.home() + "/Archive");
    ASSERT_NE(archive, nullptr);
    EXPECT_FALSE(archive->is_bundle);
    EXPECT_EQ(archive->files, 1u);
    EXPECT_GE(archive->bytes, kLarge);
    EXPECT_EQ(archive->last_modified, fsutil::unix_to_rfc3339(kOld));
    EXPECT_EQ(archive->last_touched, archive->last_modified);
    // Where access times stand in for the last use, the fixture's files were last read when
    // they were last changed.
    EXPECT_EQ(archive->last_used,
              uses_access_times(h.home()) ? fsutil::unix_to_rfc3339(kOld) : std::nullopt);
    EXPECT_EQ(archive->idle_days, 800u);
    // A hidden folder deeper down goes with its parent and counts in its size.
    const StaleFolder* whole = find_folder(*result, 3, h.home() + "/Whole");
    ASSERT_NE(whole, nullptr);
    EXPECT_GE(whole->bytes, kLarge);
    EXPECT_EQ(whole->files, 1u);
}

// The contents of a Photos library are neither walked nor counted in any folder's size.
TEST(StaleScan, PhotosLibraryContentsAreNotCounted) {
    StaleHome h;
    h.large("Album/Trip.photoslibrary/originals");
    h.small("Album/note.txt");
    h.age("Album", kOld);
    // The folder would reach the minimum only through the library's contents.
    const auto result = scan(h.home(), 6, 200'000);
    ASSERT_TRUE(result) << result.error().message;
    for (const StaleGroup& group : result->groups) EXPECT_TRUE(group.folders.empty());

    const auto tree =
        scanner::scan_folder(h.home(), stale_scan_options(false), ProgressHandle::silent());
    ASSERT_TRUE(tree);
    EXPECT_LT(tree->nodes[0].bytes, kLarge);
}

// A home holding one chain 100,000 folders deep beside an old folder: every level of the chain
// is judged (each is large enough and recently changed) without one call per level, and the
// old folder is still listed.
TEST(StaleScan, AChainOneHundredThousandDeepIsJudgedAtEveryLevel) {
    StaleHome h;
    h.large("Old");
    h.age("Old", kOld);
    testing::make_bare_chain(h.at("chain"), testing::kDeepChainLevels);
    const auto result = scan(h.home(), 6, 1);
    EXPECT_TRUE(testing::remove_chain(h.at("chain")));
    ASSERT_TRUE(result) << result.error().message;
    const std::set<std::string> old{"Old"};
    EXPECT_EQ(listed(*result, h.home()), (Groups{{3, old}, {6, old}, {12, old}, {24, old}}));
}

TEST(StaleScan, ZeroMonthsIsRefusedBeforeAnyScan) {
    StaleHome h;
    auto sink = std::make_shared<RecordingSink>();
    const auto result = stale_scan_at(h.home(), StaleOptions{0, kMinBytes},
                                      ProgressHandle(new_cancel_flag(), sink));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, CommandErrorKind::Invalid);
    EXPECT_EQ(result.error().message, "Pick at least one month");
    EXPECT_EQ(sink->count(), 0u);
}

TEST(StaleScan, TheDoneUpdateCarriesTheRequestedGroup) {
    StaleHome h;
    h.large("Archive");
    h.large("Halfyear");
    h.age("Archive", kOld);
    h.age("Halfyear", kHalfYear);
    auto sink = std::make_shared<RecordingSink>();
    const auto result = stale_scan_at(h.home(), StaleOptions{12, kMinBytes},
                                      ProgressHandle(new_cancel_flag(), sink));
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->groups.size(), 4u);
    ASSERT_EQ(result->groups[0].folders.size(), 2u);  // 3 months: both
    const StaleGroup& twelve = result->groups[2];
    ASSERT_EQ(twelve.months, 12u);
    ASSERT_EQ(twelve.folders.size(), 1u);

    std::lock_guard lock(sink->lock);
    ASSERT_FALSE(sink->updates.empty());
    const ProgressUpdate& done = sink->updates.back();
    EXPECT_EQ(done.phase, "done");
    EXPECT_EQ(done.done, 1u);
    EXPECT_EQ(done.total, 1u);
    EXPECT_EQ(done.bytes, twelve.total_bytes);
    EXPECT_EQ(done.current, std::nullopt);
    std::vector<std::string> phases;
    for (const auto& update : sink->updates)
        if (phases.empty() || phases.back() != update.phase) phases.push_back(update.phase);
    EXPECT_EQ(phases, (std::vector<std::string>{"scanning", "checking", "done"}));
}

TEST(StaleScan, CancelledDuringTheScanGivesNoResult) {
    StaleHome h;
    h.large("Archive");
    h.age("Archive", kOld);
    auto sink = std::make_shared<RecordingSink>();
    const CancelFlag flag = new_cancel_flag();
    sink->on_report = [flag](const ProgressUpdate& update) {
        if (update.phase == "scanning") flag->store(true);
    };
    const auto result = stale_scan_at(h.home(), StaleOptions{}, ProgressHandle(flag, sink));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, CommandErrorKind::Cancelled);
    EXPECT_EQ(result.error().message, "Cancelled");
    EXPECT_EQ(sink->phases(), std::vector<std::string>{"scanning"});
}

TEST(StaleScan, ScanErrorsPassUnchanged) {
    StaleHome h;
    const auto missing = scan(h.home() + "/missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, CommandErrorKind::NotFound);
    h.small("file.txt");
    const auto file = scan(h.home() + "/file.txt");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, h.home() + "/file.txt is not a folder");
}

// The desktop's user folders named in user-dirs.dirs are never offered whole, nor is a folder
// holding one; what lies inside them can be. Without the file, Videos and Templates are kept.
TEST(StaleScan, DesktopUserFoldersAreKept) {
    StaleHome h;
    h.large("Media/Films/Old");
    h.large("Media/Extra");
    h.large("Tpl/Letters");
    h.large("Videos/Clip");
    h.large("Templates/Forms");
    for (const char* top : {"Media", "Tpl", "Videos", "Templates"}) h.age(top, kOld);

    const auto without = scan(h.home());
    ASSERT_TRUE(without) << without.error().message;
    EXPECT_EQ(listed(*without, h.home())[24],
              (std::set<std::string>{"Media", "Tpl", "Videos/Clip", "Templates/Forms"}));

    h.env.dir().write("home/.config/user-dirs.dirs",
                      "# written by the desktop\n"
                      "XDG_VIDEOS_DIR=\"$HOME/Media/Films\"\n"
                      "XDG_TEMPLATES_DIR=\"$HOME/Tpl\"\n");
    const auto with = scan(h.home());
    ASSERT_TRUE(with) << with.error().message;
    EXPECT_EQ(listed(*with, h.home())[24],
              (std::set<std::string>{"Media/Films/Old", "Media/Extra", "Tpl/Letters", "Videos",
                                     "Templates"}));
}

// Old folders, of which "Opened" is then marked used a week ago and "UsedLong" 400 days ago.
void recent_use_home(const StaleHome& h) {
    h.large("Opened/Child");
    h.small("Opened/note.txt");
    h.large("Plain");
    h.large("UsedLong");
    for (const char* top : {"Opened", "Plain", "UsedLong"}) h.age(top, kOld);
}

// The folder used recently is kept, its old child is checked and listed; the one used long ago
// is listed up to 12 months, with that use as its last touch.
void expect_recent_use_kept(const StaleHome& h, const StaleScanResult& result) {
    const std::set<std::string> old_ones{"Opened/Child", "Plain", "UsedLong"};
    EXPECT_EQ(
        listed(result, h.home()),
        (Groups{{3, old_ones}, {6, old_ones}, {12, old_ones}, {24, {"Opened/Child", "Plain"}}}));
    const StaleFolder* long_ago = find_folder(result, 12, h.home() + "/UsedLong");
    ASSERT_NE(long_ago, nullptr);
    EXPECT_EQ(long_ago->last_used, fsutil::unix_to_rfc3339(kNow - 400 * kDay));
    EXPECT_EQ(long_ago->last_touched, long_ago->last_used);
    EXPECT_EQ(long_ago->last_modified, fsutil::unix_to_rfc3339(kOld));
    EXPECT_EQ(long_ago->idle_days, 400u);
}

#if defined(__APPLE__)
// A stand-in metadata tool answering last-used dates from a table ("path|value" lines) and
// logging each run's size and each path asked; it fails without output while a flag file
// exists.
class StaleLastUsed : public ::testing::Test {
protected:
    void SetUp() override {
        table = h.env.dir().str() + "/last-used.txt";
        log = h.env.dir().str() + "/mdls.log";
        fail_flag = h.env.dir().str() + "/fail";
        h.env.dir().write("last-used.txt", "");
        h.env.write_system_tool(platform::SystemTool::Mdls, R"(#!/bin/sh
[ -e ")" + fail_flag + R"(" ] && exit 1
shift 3
echo "run $#" >> ")" + log + R"("
for p in "$@"; do
  echo "ask $p" >> ")" + log + R"("
  v=""
  while IFS='|' read -r key value; do
    [ "$key" = "$p" ] && v="$value"
  done < ")" + table + R"("
  printf '%s\0' "$v"
done
)");
    }

    void used(std::string_view relative, std::int64_t seconds) const {
        const time_t t = static_cast<time_t>(seconds);
        tm parts{};
        ::gmtime_r(&t, &parts);
        char printed[64];
        ::strftime(printed, sizeof printed, "%Y-%m-%d %H:%M:%S +0000", &parts);
        std::string text = testing::read_file(table);
        text += h.home() + "/" + std::string(relative) + "|" + printed + "\n";
        h.env.dir().write("last-used.txt", text);
    }

    std::vector<std::string> log_lines(std::string_view prefix) const {
        std::vector<std::string> lines;
        const std::string text = testing::read_file(log);
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            const std::string line = text.substr(start, end - start);
            if (line.starts_with(prefix)) lines.push_back(line.substr(prefix.size()));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

    StaleHome h;
    std::string table;
    std::string log;
    std::string fail_flag;
};

TEST_F(StaleLastUsed, ARecentUseKeepsTheFolderAndItsChildrenAreCheckedNext) {
    recent_use_home(h);
    used("Opened", kNow - 7 * kDay);
    used("UsedLong", kNow - 400 * kDay);

    const auto result = scan(h.home());
    ASSERT_TRUE(result) << result.error().message;
    expect_recent_use_kept(h, *result);
    const StaleFolder* plain = find_folder(*result, 24, h.home() + "/Plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->last_used, std::nullopt);

    // Each folder asked once for all five thresholds; the child only after its parent.
    std::vector<std::string> asked = log_lines("ask ");
    std::multiset<std::string> counted(asked.begin(), asked.end());
    for (const auto& path : counted) EXPECT_EQ(counted.count(path), 1u) << path;
    EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()),
              (std::set<std::string>{h.home() + "/Opened", h.home() + "/Plain",
                                     h.home() + "/UsedLong", h.home() + "/Opened/Child"}));
    EXPECT_EQ(asked.back(), h.home() + "/Opened/Child");
}

TEST_F(StaleLastUsed, ManyFoldersAreAskedInRunsOfAtMostTwoHundred) {
    for (int i = 0; i < 250; ++i) h.env.dir().mkdir("home/Many" + std::to_string(i));
    h.age(".", kOld);
    const auto result = scan(h.home(), 6, 1);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->groups.back().folders.size(), 250u);
    EXPECT_EQ(log_lines("run "), (std::vector<std::string>{"200", "50"}));
    EXPECT_EQ(log_lines("ask ").size(), 250u);
}

TEST_F(StaleLastUsed, AFailingRunLeavesLastUsedEmpty) {
    h.large("Plain");
    h.age("Plain", kOld);
    used("Plain", kRecent);
    h.env.dir().write("fail", "");
    const auto result = scan(h.home());
    ASSERT_TRUE(result) << result.error().message;
    const StaleFolder* plain = find_folder(*result, 24, h.home() + "/Plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->last_used, std::nullopt);
    EXPECT_EQ(plain->last_touched, fsutil::unix_to_rfc3339(kOld));
}

#else
// Linux keeps no record of when a folder was used: the newest access time of the files below
// stands in for it. Reading a file moves it; listing a folder moves only the folder's own.
TEST(StaleLastUsed, OnlyAFolderWithAFileReadSinceTheCutoffIsKept) {
    StaleHome h;
    if (!uses_access_times(h.home())) GTEST_SKIP() << "the volume keeps no access times";
    const std::int64_t three_years = kNow - 1095 * kDay;
    for (const char* top : {"Read", "Listed", "Untouched"}) {
        h.large(top);
        h.age(top, three_years);
    }
    {
        std::ifstream in(h.at("Read/data.bin"), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        ASSERT_EQ(content.size(), kLarge);
    }
    if (atime_of(h.at("Read/data.bin")) < kRecent)
        GTEST_SKIP() << "reading a file did not move its access time here";
    for (const auto& entry : fs::directory_iterator(h.at("Listed"))) (void)entry;

    const auto result = scan(h.home());
    ASSERT_TRUE(result) << result.error().message;
    const std::set<std::string> unused{"Listed", "Untouched"};
    EXPECT_EQ(listed(*result, h.home()),
              (Groups{{3, unused}, {6, unused}, {12, unused}, {24, unused}}));
    const StaleFolder* untouched = find_folder(*result, 24, h.home() + "/Untouched");
    ASSERT_NE(untouched, nullptr);
    EXPECT_EQ(untouched->last_used, fsutil::unix_to_rfc3339(three_years));
    EXPECT_EQ(untouched->idle_days, 1095u);
    // The scan itself reads no file.
    EXPECT_EQ(atime_of(h.at("Untouched/data.bin")), three_years);
}

// A file with two links, read yesterday, was used in both folders holding a link, whichever
// the walk met first (its size still counts once). "Shelf" holds no file of its own but the
// link, so its use can only come from a link counted elsewhere; its old subfolder may go.
TEST(StaleLastUsed, AReadCountsInEveryFolderHoldingALink) {
    StaleHome h;
    if (!uses_access_times(h.home())) GTEST_SKIP() << "the volume keeps no access times";
    h.large("Desk");
    h.large("Shelf/Box");
    h.small("Desk/notes.txt");
    fs::create_hard_link(h.at("Desk/notes.txt"), h.at("Shelf/notes.txt"));
    h.age("Desk", kOld);
    h.age("Shelf", kOld);
    set_atime(h.at("Desk/notes.txt"), kRecent);

    const auto result = scan(h.home());
    ASSERT_TRUE(result) << result.error().message;
    const std::set<std::string> box{"Shelf/Box"};
    EXPECT_EQ(listed(*result, h.home()), (Groups{{3, box}, {6, box}, {12, box}, {24, box}}));

    const auto tree =
        scanner::scan_folder(h.home(), stale_scan_options(true), ProgressHandle::silent());
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->nodes[0].files, 3u);
}

TEST(StaleLastUsed, ARecentUseKeepsTheFolderAndItsChildrenMayGo) {
    StaleHome h;
    if (!uses_access_times(h.home())) GTEST_SKIP() << "the volume keeps no access times";
    recent_use_home(h);
    set_atime(h.at("Opened/note.txt"), kNow - 7 * kDay);
    set_atime(h.at("UsedLong/data.bin"), kNow - 400 * kDay);

    const auto result = scan(h.home());
    ASSERT_TRUE(result) << result.error().message;
    expect_recent_use_kept(h, *result);
}
#endif

// On a volume mounted noatime, access times say nothing of use: the last use stays unknown and
// a folder whose file carries a recent access time is still listed by its last change.
TEST(StaleNoAccessTimes, LastUseStaysUnknown) {
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only in the mount namespace's child";
    const std::string home = std::getenv("FIXTURE");
    EXPECT_FALSE(platform::access_times_kept(home));
    const fs::path folder = fs::path(home) / "Read";
    fs::create_directories(folder);
    {
        std::ofstream out(folder / "data.bin", std::ios::binary);
        out << std::string(kLarge, 'x');
    }
    age_tree(folder, kOld);
    set_atime(folder / "data.bin", kRecent);
    const auto result = scan(home);
    ASSERT_TRUE(result) << result.error().message;
    const StaleFolder* read = find_folder(*result, 24, folder.string());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->last_used, std::nullopt);
}

TEST(StaleScan, NoatimeVolumeLeavesTheLastUseUnknown) {
    std::vector<std::string> prefix = testing::in_private_mounts();
    if (prefix.empty()) GTEST_SKIP() << "no mount namespace here";
    StaleHome h;
    prefix.insert(prefix.end(),
                  {"/bin/sh", "-c",
                   "mount -t tmpfs -o noatime tmpfs \"$FIXTURE\" || exit 0; exec \"$@\"", "sh"});
    const auto run = testing::rerun_self(prefix, "StaleNoAccessTimes.*", {{"FIXTURE", h.home()}});
    if (run.status == 0 && run.output.find("[ RUN") == std::string::npos)
        GTEST_SKIP() << "tmpfs mount refused in the namespace";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.skipped()) << run.output;
}

// Run as an unprivileged user: a folder holding an unreadable folder is not offered whole,
// its other large folders are, and nothing of the unreadable one is counted.
TEST(StaleScanAsUser, UnreadableFolderKeepsItsAncestors) {
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    const std::string home = std::getenv("FIXTURE");
    const auto result = stale_scan_at(home, StaleOptions{6, kMinBytes}, ProgressHandle::silent());
    ASSERT_TRUE(result) << result.error().message;
    for (const StaleGroup& group : result->groups) {
        ASSERT_EQ(group.folders.size(), 1u) << group.months;
        EXPECT_EQ(group.folders[0].path, home + "/Outer/Kept");
    }
}

TEST(StaleScan, UnreadableFolderKeepsItsAncestorsAsUnprivilegedUser) {
    StaleHome h;
    fs::permissions(h.home(), fs::perms(0755));
    h.large("Outer/Kept");
    h.large("Outer/Locked/Secret");
    h.age("Outer", kOld);
    fs::permissions(h.at("Outer/Locked"), fs::perms::none);
    const auto prefix = ::geteuid() == 0 ? testing::as_nobody() : std::vector<std::string>{};
    const auto run = testing::rerun_self(prefix, "StaleScanAsUser.*", {{"FIXTURE", h.home()}});
    fs::permissions(h.at("Outer/Locked"), fs::perms(0755));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.skipped()) << run.output;
}

}  // namespace
}  // namespace vantorel::stale
